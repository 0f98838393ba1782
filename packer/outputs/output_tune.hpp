#pragma once

// What every output of trackpack gets from the command line: the tune,
// read from its YM file and packed into 14 tracks, with the facts an output
// program needs to play it where it belongs; and what an output gives
// back, the files to write and the line to print.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ym_format.hpp"

// The packed tracks of registers 0 to 13.
using tune_track_bytes = std::array<std::vector<uint8_t>, chip_register_count>;

// Whether the tone, noise and envelope periods were rescaled from the
// clock the YM file was made for to the clock of the output's machine.
struct period_rescale {
    bool rescaled = false;
    uint32_t from_hz = 0;  // the source's chip clock
    uint32_t to_hz = 0;    // the target's chip clock
};

// The YM file's texts; empty for the layouts that have none.
using tune_texts = ym_texts;

struct output_tune {
    std::string source;  // the YM file's name as the command line gave it
    tune_track_bytes tracks;
    std::size_t frames = 0;   // each register's stream is this long
    unsigned frame_rate = 0;  // frames a second
    // The frame to go on from after the last: the file's loop frame, or 0
    // where the layout has none or it is at or past the end.
    std::size_t loop_frame = 0;
    bool play_once = false;  // -once: the program ends after the last frame
    tune_texts texts;
    period_rescale rescale;
};

// One file an output writes: `name` is empty for the output itself (a tape,
// a program), or the name of a file in the output directory (-tune).
struct output_file {
    std::string name;
    std::string bytes;
};

struct output_made {
    std::vector<output_file> files;
    // What the output line says after "<output>: ", without its line break,
    // e.g. "a tape of 1200 frames at 50 Hz: ...".
    std::string line;
};
