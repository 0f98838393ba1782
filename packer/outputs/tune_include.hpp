#pragma once

// The two include files that trackpack -tune writes beside a tune's 14
// tracks (r0.trk to r13.trk): tune.asm for pasmo and tune.s for GNU as on
// the 68000. Each pulls the tracks in by name (INCBIN, .incbin: both
// assemblers look for them in the current directory and on the include
// path, -I) and gives the table a player reads, for each register from 0 to
// 13 the track's address and its size in bytes, with the frame count and
// the frame rate.
//
//   tune.asm   TUNE_FRAMES, TUNE_RATE, TUNE_LOOP (EQU); tune_table: DEFW
//              address, size per register, as player128.asm's tune_tracks
//              takes them; TUNE_LOOP is 65535 (0FFFFh) for a tune played
//              once, the value player128.asm's tune_loop takes for it
//   tune.s     the same names, global; tune_table: .long address, size per
//              register, a0 and d0.l for trk_init; the table and each track
//              start on an even address; TUNE_LOOP is -1 for a tune played
//              once, as d0.l for the frame routine's frame_init
// TUNE_LOOP is otherwise the frame to go on from after the last: the YM
// file's loop frame, or 0.
//
// Its row in the output table is "-tune": the tracks and the two files,
// written into a directory.

#include <array>
#include <cstddef>
#include <string>

#include "output_table.hpp"
#include "output_tune.hpp"

struct tune_summary {
    std::string source;  // the YM file's name, for the files' opening comment
    std::size_t frames = 0;
    unsigned frame_rate = 0;  // frames a second
    std::array<std::size_t, chip_register_count> track_sizes{};
    std::size_t loop_frame = 0;  // where the tune goes on after its last frame
    bool play_once = false;      // -once: it ends after its last frame
};

constexpr const char* pasmo_include_name = "tune.asm";
constexpr const char* gas_include_name = "tune.s";

// `text` as a file made for a machine may name it (a comment in an include
// file, a tape's block name): anything outside printable ASCII, a line
// break above all, as '?'.
std::string printable_ascii(std::string text);

// The track file of register r: "r0.trk" to "r13.trk".
std::string track_file_name(int r);

std::string pasmo_include(const tune_summary& tune);
std::string gas_include(const tune_summary& tune);

// The row's writer: the 14 tracks and the two include files.
bool write_tune_include(const output_tune& tune, output_made& made, std::string& why);
