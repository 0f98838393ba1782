#pragma once

// The MSX cartridge that trackpack -msx-rom writes: it plays a tune from
// power-on on the MSX's sound chip (ports 0A0h select, 0A1h write; clock
// 1,789,772.5 Hz), from the VDP's interrupt, and goes on from the loop
// frame at the end.
//
// The image, from cartridge address 4000h (offset 0):
//   0000  2 bytes   "AB"
//   0002  2 bytes   INIT, little-endian: msx_cart.asm's cart_init
//   0004  6 bytes   STATEMENT, DEVICE, TEXT: 0 (none)
//   000A  6 bytes   0
//   0010            cart_init: copies the RAM image to 0C000h and starts it;
//                   cart_image_size (2 bytes) holds the image's length
//   ....            the RAM image: msx_ram.asm (around the player) at
//                   0C000h, or for a mapped cartridge msx_bank.asm
//   ....            the 14 tracks, register 0 first, each where the image's
//                   table says
//   ....            0FFh up to the image's size
//
// Where the tracks fit 32 KB (4000h-BFFFh) the cartridge has no mapper and
// is 16 KB where all of it fits page 1, else 32 KB. A larger tune takes
// the ASCII16 mapper: banks of 16 KB, the image a power of two of 64 KB or
// more, up to 256 banks (4 MB). A track of up to two banks lies wholly
// within two banks in a row (one that would cross into a third starts at
// the next bank); a longer one goes on through as many banks as it needs,
// its length, mapper and phrase records within its first (it starts at
// the next bank where the rest of this one cannot hold them).
//
// In RAM: the image from 0C000h, then the streams' blocks (the image's
// block space points after it), below a stack of msx_stack_room bytes
// under 0F380h, where the system's work area starts; so the machine needs
// 16 KB of RAM or more. A tune whose blocks do not fit the RAM is refused
// (the layout says why).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "output_table.hpp"
#include "output_tune.hpp"
#include "tape_image.hpp"

constexpr std::size_t msx_stack_room = 256;       // bytes kept for the stack under 0F380h
constexpr std::size_t msx_plain_rom_max = 32768;  // 4000h-BFFFh without a mapper
constexpr std::size_t msx_bank_size = 16384;      // an ASCII16 bank
constexpr std::size_t msx_banks_max = 256;        // ASCII16's bank numbers are a byte

// The sizes that decide whether a tune fits, in bytes.
struct msx_rom_layout {
    bool mapped = false;        // ASCII16
    std::size_t cartridge = 0;  // the header, the start, the RAM image and the tracks (and any gaps before a bank)
    std::size_t cartridge_room = msx_plain_rom_max;  // msx_banks_max banks where mapped
    std::size_t image = 0;                           // the RAM image, from 0C000h
    std::size_t blocks = 0;                          // the streams' blocks after it, at most
    std::size_t ram_room = 0;                        // from 0C000h to the stack
    bool fits_cartridge() const { return cartridge <= cartridge_room; }
    bool fits_ram() const { return image + blocks <= ram_room; }
    bool fits() const { return fits_cartridge() && fits_ram(); }
};

// What the cartridge plays: the tune's frames (1 to 65535), its rate in
// frames a second (1 to 65535), and the frame to go on from after the
// last, or play_once.
struct msx_tune_play {
    std::size_t frames = 0;
    unsigned rate = 50;
    unsigned loop_frame = 0;
    bool play_once = false;
};

// What the cartridge or the KSS file plays of a tune as the output table
// gives it.
msx_tune_play msx_play_of(const output_tune& tune);

// Whether this trackpack carries the MSX players (assembled with pasmo
// when trackpack is built).
bool have_msx_player();

// The cartridge for the tracks; empty where the tune does not fit, and
// `layout` says the sizes either way.
std::vector<uint8_t> msx_rom_of(const tune_track_bytes& tracks, const msx_tune_play& play, msx_rom_layout& layout);

// The variables that the cartridge's RAM image and the KSS file's image
// share (player128.asm's and msx_pace.asm's), as addresses in the image.
struct msx_player_symbols {
    unsigned origin;  // where the image is assembled
    unsigned tune_tracks, tune_block_space, tune_loop, pace_tune, pace_machine;
};

// Fills those variables in `image`: each track's address (from
// `first_track` on, one after another) and size, where the blocks start,
// the loop frame (0FFFFh: once), the tune's rate and the ticks' rate.
void fill_msx_player(std::vector<uint8_t>& image, const msx_player_symbols& at, const tune_track_bytes& tracks,
                     unsigned first_track, unsigned block_space, const msx_tune_play& play, unsigned tick_rate);

// The rows' functions for -msx-rom (output_table.hpp): the player built in
// (the RAM image without a mapper); the tune's rate, which the MSX plays
// from its VDP's 50 or 60 interrupts a second, at most msx_rate_max; the
// tracks in the cartridge and the player and blocks in its RAM; the
// cartridge.
constexpr unsigned msx_rate_max = 200;  // frames a second: 4 at each of 50 interrupts
player_image msx_rom_player();
bool msx_plays_at(unsigned frame_rate, std::string& why);
bool msx_rom_fits(const output_tune& tune, std::string& why);
bool write_msx_rom(const output_tune& tune, output_made& made, std::string& why);
