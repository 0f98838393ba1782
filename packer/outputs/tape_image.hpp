#pragma once

// The ZX Spectrum tape that trackpack -tap writes: a BASIC loader and a
// code block that plays a tune, from its loop frame again until a key, or
// once (players/z80/tape128.asm, assembled at build time, with the tune's
// 14 tracks after it). Its row in the output table is "-tap".
//
// A .tap file is its blocks one after the other, each a 2-byte length
// (little-endian, of what follows), a flag byte (0 a header, 0FFh data),
// the bytes, and the XOR of the flag and the bytes. A header's 17 bytes:
// the type (0 a BASIC program, 3 code), a name of 10 characters padded
// with blanks, the data's length, then for a program its autostart line
// and its length, for code its load address and 32768.
//
// The tape holds four blocks: the header and the bytes of the loader
//   10 CLEAR 32767: LOAD "" CODE: RANDOMIZE USR 32768
// then the header and the bytes of the code block, loaded at 32768.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "output_table.hpp"
#include "output_tune.hpp"

// What a track's block holds besides the state, as the unpackers lay it
// out: a record for each phrase of the mapper, and a node of the decoding
// tree for each distinct proper prefix of the mapper's codes (at least the
// root).
struct track_tables {
    std::size_t phrases = 0;
    std::size_t nodes = 0;
};
track_tables track_tables_of(const std::vector<uint8_t>& track);

// The most bytes trkstream.asm's trk_init can take for a track's block:
// the state, up to 3 bytes of alignment, 4 bytes a phrase record plus 4,
// and 4 a node of the decoding tree, which has at most one node for each
// distinct proper prefix of the mapper's codes. A track that the end cuts
// inside its phrase records adds a copy of the last one (100 bytes at
// most); a track that trackpack writes is never cut.
std::size_t z80_block_bound(const std::vector<uint8_t>& track, std::size_t state_size);

// Where the code block and what it needs go in the Spectrum's memory, in
// bytes, from 32768 up to the interrupt handler.
struct tape_layout {
    std::size_t player = 0;  // the assembled player, from 32768
    std::size_t tracks = 0;  // the tracks after it
    std::size_t blocks = 0;  // the streams' blocks after the tracks, at most, each with its state at the loop frame
    std::size_t room = 0;    // from 32768 to the interrupt handler
    bool fits() const { return player + tracks + blocks <= room; }
};

// Whether this trackpack carries the tape's player (it is assembled with
// pasmo when trackpack is built).
bool have_tape_player();

// The tape for the tracks, named `name` on the tape (its first 10
// characters, anything outside printable ASCII as '?'); empty where the
// tune does not fit, and `layout` says the sizes either way. It plays the
// tune, then from `loop_frame` on again and again until a key is pressed
// (a loop frame at or past the end is the start), or with `once` plays it
// once; a key ends it either way.
std::vector<uint8_t> tape_of(const tune_track_bytes& tracks, const std::string& name, std::size_t loop_frame, bool once,
                             tape_layout& layout);

// The row's functions: the player built in; whether the tracks, the player
// and the streams' blocks fit below the interrupt table; the tape, named
// after the YM file (its name without the directory and the extension).
player_image tape_player();
bool tape_fits(const output_tune& tune, std::string& why);
bool write_tape(const output_tune& tune, output_made& made, std::string& why);
