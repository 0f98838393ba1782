#pragma once

// The register stream to pack: a raw file, or one register's stream taken
// from a YM file.
//
// The layouts are rows of ym_format.hpp's ym_layouts; a YM4, YM5 or YM6 file must end with
// "End!" right after its streams, and a file written with tonvex -debug
// is refused, since its streams are not where the layout says.
// Either may come as an LHA archive (as tonvex -c writes it): its first
// entry is the YM file.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ym_format.hpp"

enum class input_status {
    ok,
    unreadable,          // cannot be opened or read, or an archive's data fail their CRC
    not_ym,              // not a YM file of register frames, nor an archive of one
    bad_length,          // a YM file whose length does not fit its streams (and a YM5 trailer)
    written_with_debug,  // a YM file with tonvex -debug's channel markers before its streams
    no_archive_support,  // an archive, and this build has no liblhasa to read it
    not_raw,             // given as a raw stream, but a YM file, an archive or a PSG log
    too_long,            // an archive whose entry is larger than any YM file whose streams fit a track
};

// The largest YM file whose streams a track can hold: a YM5 file of
// max_track_length frames in 16 streams, with the fixed header, extra data
// and three texts of up to 64 KiB each, and End!. An archive's entry that
// says it is larger is refused before it is unpacked, so that a small
// archive of gigabytes of zeros costs neither the memory nor the time.
constexpr uint64_t max_ym_entry_size = 34 + 0xFFFF + 3 * 0x10000 + 16 * uint64_t{0xFFFF} + 4;  // bytes

// The largest input file read for a register: such a YM file, or an archive
// of one with room for its headers and for data that packing made larger. A
// larger input (/dev/zero, a sparse file of gigabytes) is refused once this
// much is read, never read whole.
constexpr uint64_t max_ym_input_size = 2 * max_ym_entry_size;  // bytes

// The file at `path` ("-" is a file of that name), read up to the first
// chunk that reaches `limit` bytes: the caller needs no more to know that a
// raw stream is too long.
input_status read_input(const std::string& path, std::size_t limit, std::vector<uint8_t>& data, std::string& why);

// A YM file's 14 register streams and what its layout says of them.
struct ym_tune {
    std::array<std::vector<uint8_t>, chip_register_count> streams;
    unsigned frame_rate = 0;            // frames a second: the header's, or 50 where the layout has none or it says 0
    const ym_layout* layout = nullptr;  // the row of ym_layouts read
    uint32_t chip_clock = 0;            // Hz, the header's; 0 where the layout has none
    bool has_loop_frame = false;        // the layout has one (YM3b, YM4, YM5, YM6)
    uint32_t loop_frame = 0;            // as the file gives it, which may be at or past the end
    ym_texts texts;                     // empty where the layout has none
};

// The frame to go on from after the last: the file's loop frame, or the
// start where it has none or it is at or past the end.
std::size_t resolved_loop_frame(const ym_tune& tune);

// The frames of a YM file's bytes, which may be an archive.
input_status read_tune(const std::vector<uint8_t>& file, ym_tune& tune, std::string& why);

// Register r's stream from a YM file's bytes, which may be an archive.
input_status register_stream(const std::vector<uint8_t>& file, int r, std::vector<uint8_t>& stream, std::string& why);

// ok when `file` may be a raw stream; not_raw when it begins as a YM file
// (the ID of any row of ym_layouts), an LHA archive (level 0, 1 or 2) or a PSG log
// ("PSG", 0x1A) does, which a user meant to give with -r or to convert first.
input_status check_raw_stream(const std::vector<uint8_t>& file, std::string& why);
