#pragma once

// The KSS file that trackpack -kss writes: an image of an MSX's memory
// that KSS players (libgme among them) load and play, with the tune's 14
// tracks and msx_kss.asm around the player.
//
// The header, 32 bytes, little-endian:
//   0000  4 bytes   "KSSX"
//   0004  2 bytes   the load address: 4000h
//   0006  2 bytes   the data's length, copied to the load address
//   0008  2 bytes   the init address (called once, A = the song: 0)
//   000A  2 bytes   the play address (called at 60 Hz, or 50 Hz with the PAL flag)
//   000C  1 byte    the first bank: 0
//   000D  1 byte    the banks after the data: 0 (none)
//   000E  1 byte    the extra header's size: 10h
//   000F  1 byte    the devices: 04h (all of memory is RAM: no SCC at
//                   8000h-BFFFh), with 40h (PAL: play at 50 Hz) where the
//                   tune's rate is not a multiple of 60
//   0010  4 bytes   the bytes after the headers (the data's length)
//   0014  4 bytes   0
//   0018  2 bytes   the first song: 0
//   001A  2 bytes   the last song: 0
//   001C  4 bytes   the volumes of the PSG, SCC, MSX-MUSIC and MSX-AUDIO: 0 (as they are)
//   0020            the data: msx_kss.asm's image, then the tracks
//
// In the Z80's memory: the data from 4000h, then the streams' blocks,
// below a stack of kss stack room bytes under 0F380h, where KSS players
// keep the stack. A tune that does not fit is refused (the layout says
// why).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "msx_rom.hpp"

constexpr std::size_t kss_header_size = 0x20;  // bytes: the header and the extra header

struct kss_layout {
    std::size_t data = 0;    // msx_kss.asm's image and the tracks, from the load address
    std::size_t blocks = 0;  // the streams' blocks after them, at most
    std::size_t room = 0;    // from the load address to the stack
    bool fits() const { return data + blocks <= room; }
};

// The ticks a second a KSS player calls play at for a tune of `rate`
// frames a second: 60 where the rate is a multiple of 60, else 50 (PAL).
unsigned kss_play_rate(unsigned rate);

// The KSS file for the tracks; empty where the tune does not fit, and
// `layout` says the sizes either way.
std::vector<uint8_t> kss_of(const tune_track_bytes& tracks, const msx_tune_play& play, kss_layout& layout);

// The row's functions for -kss (output_table.hpp), the rate as for
// -msx-rom (msx_plays_at).
player_image kss_player();
bool kss_fits(const output_tune& tune, std::string& why);
bool write_kss(const output_tune& tune, output_made& made, std::string& why);
