#pragma once

// The outputs trackpack makes of a tune, one row each. The command line
// takes its options from this table, and runs every output the same way:
//
//   0. -once is refused (the usage line) where the row has no `takes_once`,
//      and -clock-to where it has a `clock_hz` of its own; the usage line
//      lists each row with the options it takes;
//   1. where the row has a player, it must be built in (else status 9,
//      naming the output and what was missing when trackpack was built);
//   2. the output is checked: a regular file or a name (a directory for a
//      row with `directory` set), never the input nor a system name;
//   3. the YM file is read, and where the row has `plays_at`, the tune's
//      frame rate must be one the machine's program can keep (else 9);
//   4. the 14 streams are packed, the tone, noise and envelope periods
//      first rescaled from the source's clock (-clock, or the header's) to
//      `clock_hz` (or -clock-to's) where they differ by more than 0.5 %
//      (period_rescale.hpp), and the record says so;
//   5. where the row has `fits`, the tracks with the player must fit the
//      machine's memory (else 9, saying the sizes);
//   6. `write` makes the files and the output line, which the command line
//      writes and prints after one line per register (adding what was
//      rescaled at the end of the output line).
//
// Adding an output is a file of its own in packer/outputs/ (its format
// documented at the top of its header), giving the functions of its row,
// and one row in output_table.cpp. The messages of the refusals in steps 3
// and 5 go after "trackpack: <YM file>: " and are the row's own words.

#include <cstddef>
#include <cstdint>
#include <string>

#include "output_tune.hpp"

// The machine code an output builds in, as assembled when trackpack was
// built; `code` is null where the assembler was missing then, and
// `missing` says what, after "this trackpack was built without ".
struct player_image {
    const uint8_t* code = nullptr;
    std::size_t size = 0;  // bytes
    const char* missing = "";
};

struct output_row {
    const char* option;        // on the command line, "-tap"
    const char* usage;         // the output's operand in the usage line, "<tape>"
    const char* machine;       // what it plays on, "ZX Spectrum 128"; "" for files of no one machine
    uint32_t clock_hz;         // the machine's chip clock, the periods' target; 0: none of its own
    bool directory;            // the output is a directory of files, not one file
    bool takes_once;           // -once is an option of it: the program loops unless given
    player_image (*player)();  // the player built in, or null where the output has none
    // Whether the machine's program can play `frame_rate` frames a second;
    // null where any rate is played. Called before the packing.
    bool (*plays_at)(unsigned frame_rate, std::string& why);
    // Whether the tracks fit the machine's memory with the player; null
    // where there is no limit but a track's own.
    bool (*fits)(const output_tune& tune, std::string& why);
    // The files and the output line; false (with why) where the output
    // cannot be made after all.
    bool (*write)(const output_tune& tune, output_made& made, std::string& why);
};

// The rows, in the order the usage line gives them.
const output_row* output_rows_begin();
const output_row* output_rows_end();

// The row of an option such as "-tap", or null.
const output_row* output_for_option(const char* option);
