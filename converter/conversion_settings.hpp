#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "psg_log.hpp"
#include "version.hpp"

// The three texts of a YM5 header, each written as given and followed by NUL.
struct ym5_texts {
    std::string song_name = "PSG Tune";
    std::string author_name = "Unknown";
    std::string comment = std::string("Converted with TONVEX ") + tonvex_version;
};

// Everything one run of the converter is asked to do, filled from the command
// line before any file is opened. Only interrupt_freq changes afterwards, once,
// when the log's header has settled the frequency.
struct conversion_settings {
    std::optional<std::string> psg_file;  // first file-name argument, as typed
    std::optional<std::string> ym_file;   // second file-name argument, as typed
    bool debug = false;                   // channel markers in the output, value trace
    bool ym5_format = false;              // set: YM5 layout; clear: YM3
    bool analyze_start = false;           // skip the silent start of the tune
    bool compress = false;                // hand the result to the LHA archiver
    int32_t run_frames = vbl_run_frames;  // VBL ends per count of 0xFE n: 4, or 1 with -fe1
    int32_t offset_vbl = 0;               // leave out at least this many VBLs
    int32_t interrupt_freq = 0;           // Hz; 0 until settled means "not given"
    uint32_t chip_freq = 1832727;         // Hz, goes into the YM5 header only
    ym5_texts texts;                      // YM5 header only; YM3 has no place for them
    bool info = false;                    // -info: tell what the log holds, convert nothing
    bool quiet = false;                   // -q: print only what a failure prints
};

bool operator==(const conversion_settings& a, const conversion_settings& b);
