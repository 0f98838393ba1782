#pragma once

// The .ay file that trackpack -ay and -ay-cpc write: a Z80 program and its
// data, with what a player needs to run it on an emulated ZX Spectrum or
// Amstrad CPC (the ZXAYEMUL layout).
//
// Every number is big-endian, and every pointer a signed 16-bit offset
// from the pointer's own first byte to what it points at. Words sit at
// even offsets in the file. The layout as it is written here, one song:
//   0   8   "ZXAYEMUL"
//   8   1   the file's version: 0
//   9   1   the player version it needs: 3 (the first 256 bytes of
//           memory hold RET, 0038h an EI, and INIT and INTERRUPT as below)
//   10  2   the 68000 player: 0, none
//   12  2   -> the author, a string ending in 0
//   14  2   -> the comment, a string ending in 0
//   16  1   the songs less one: 0
//   17  1   the first song less one: 0
//   18  2   -> the songs' table, at 20
//   20  2   -> the song's name, a string ending in 0
//   22  2   -> the song's data, at 24
//   24  4   the chip's channels A, B, C and noise as the player's
//           channels 0, 1, 2, 3
//   28  2   the song's length, in frames of 1/50 s
//   30  2   the fade that follows it, in frames
//   32  1   the high byte of every register pair at the start (A, B, D,
//           H, IXh, IYh, and the other set's), 0
//   33  1   the low byte of each (F, C, E, L, IXl, IYl), 0
//   34  2   -> the points, at 38
//   36  2   -> the blocks, at 44
//   38  2   the stack pointer at the start
//   40  2   INIT: the routine called once, with interrupts off
//   42  2   INTERRUPT: the routine called after each interrupt (50 a
//           second), from the player's own loop of IM 1, EI, HALT
//   44  6n  each block: its address in memory, its length, -> its bytes
//   ..  2   0: no more blocks
//   then the three strings, and each block's bytes at an even offset.
//
// The player fills memory before it loads the blocks: 0000h to 00FFh with
// RET (0C9h), 0100h to 3FFFh with 0FFh, 4000h on with 0; 0038h holds EI,
// so that an IM 1 interrupt only returns. Its loop at 0000h is DI, CALL
// INIT, then IM 1, EI, HALT, CALL INTERRUPT, again.

#include <cstdint>
#include <string>
#include <vector>

#include "output_table.hpp"
#include "tape_image.hpp"

// One block of memory that the player loads.
struct ay_block {
    uint16_t address = 0;
    std::vector<uint8_t> bytes;
};

struct ay_song {
    std::string name, author, comment;
    uint16_t length = 0;  // frames of 1/50 s
    uint16_t fade = 0;    // frames of 1/50 s
    uint16_t stack = 0, init = 0, interrupt = 0;
    std::vector<ay_block> blocks;
};

constexpr std::size_t ay_header_size = 44;  // bytes up to the blocks' table
// The texts are cut to this many bytes each, so that the pointers reach
// past them to the blocks.
constexpr std::size_t ay_text_limit = 255;  // bytes

// The file for the song; empty where a block's bytes lie beyond what a
// pointer reaches (32767 bytes on from it), where a block runs past the top
// of memory, or where there is no block or one at address 0, which would
// end the table.
std::vector<uint8_t> ay_file_of(const ay_song& song);

// The Z80 program that plays a tune from an .ay file: a player's image,
// assembled at `load`, with its entry points and the variables trackpack
// fills (players/z80/ay_player.asm gives them for each machine).
struct ay_player_image {
    const uint8_t* code = nullptr;
    std::size_t size = 0;  // bytes
    uint16_t load = 0, init = 0, interrupt = 0;
    uint16_t tune_tracks = 0, tune_block_space = 0, tune_loop = 0;  // addresses of its variables
    std::size_t state_size = 0;                                     // bytes of a stream's state (TRK_STATE_SIZE)
    std::size_t save_size = 0;   // bytes after each block: its state at the loop frame (TUNE_SAVE_SIZE)
    std::size_t stack_room = 0;  // bytes of stack below the top of memory
};

// Where the program and what it needs go in memory, in bytes, from the
// load address up to the stack.
struct ay_layout {
    std::size_t player = 0;  // the player's image
    std::size_t tracks = 0;  // the tracks after it
    std::size_t blocks = 0;  // the streams' blocks after the tracks, at most
    std::size_t room = 0;    // from the load address to the stack
    bool fits() const { return player + tracks + blocks <= room; }
};

struct ay_texts {
    std::string name, author, comment;
};

constexpr uint16_t ay_fade_frames = 150;  // 3 s of the loop after the length, fading

// The .ay file that plays the tracks forever, going on from `loop` after
// the last of `frames` frames; its length is `frames` (at most 65535), then
// ay_fade_frames of fade. Empty where the tune does not fit, and `layout`
// says the sizes either way.
std::vector<uint8_t> ay_program_of(const ay_player_image& image, const tune_track_bytes& tracks, std::size_t frames,
                                   std::size_t loop, const ay_texts& texts, ay_layout& layout);

// The rows of -ay (ZX Spectrum 128) and -ay-cpc (Amstrad CPC) in
// output_table.hpp: the player built in for each machine, whether the tune
// fits its memory, and the file with its output line.
player_image ay_zx128_player();
player_image ay_cpc_player();
bool ay_zx128_fits(const output_tune& tune, std::string& why);
bool ay_cpc_fits(const output_tune& tune, std::string& why);
bool write_ay_zx128(const output_tune& tune, output_made& made, std::string& why);
bool write_ay_cpc(const output_tune& tune, output_made& made, std::string& why);
