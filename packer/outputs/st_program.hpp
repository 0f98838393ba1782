#pragma once

// The Atari ST program that trackpack -prg writes: players/m68k/st_player.s
// with the unpacker (assembled and linked at build time), then the tune.
// Its row in the output table is "-prg".
//
// A TOS program file: a 28-byte header (big-endian), the text, the data,
// the symbols, then the relocation table:
//   0   2   0x601A
//   2   4   the text's size         6   4   the data's size
//   10  4   the BSS's size          14  4   the symbols' size
//   18  4   0                       22  4   the program's flags
//   26  2   0: the relocation table follows
// The program is position independent, so its table is a long of 0: no
// address to relocate. The text is the player, then from st_tune on
// whether the VBL may be the clock, timer A's two bytes, 1 where the tune
// plays once (else it goes on from its loop frame until a key), the loop
// frame (long), the 14 tracks' offsets (from st_tune) and sizes, and the
// tracks. The BSS holds the
// player's variables and the frame routine's state space (the 14 streams'
// blocks among it).

#include <cstdint>
#include <string>
#include <vector>

#include "output_table.hpp"
#include "output_tune.hpp"

// How the program times its frames: MFP timer A with a prescaler (its
// control byte, 1 to 7) and a count (1 to 256), or for a tune of 50 Hz
// the VBL, where the display runs at 50 Hz (colour); the program looks at
// the display when it starts.
struct st_clock {
    bool vbl = false;  // the tune's rate is the VBL's on a 50 Hz display
    uint8_t control = 0;
    unsigned count = 0;
    double rate = 0;  // frames a second that timer A gives
};

// The clock for `rate` frames a second; false where timer A cannot come
// within 1 % of it (below 48 Hz).
bool st_clock_for(unsigned rate, st_clock& clock);

bool have_st_player();

// The program for the tracks at the clock.
std::vector<uint8_t> st_program_of(const tune_track_bytes& tracks, const st_clock& clock, std::size_t loop_frame,
                                   bool play_once);

// The rates the program plays, in frames a second: timer A's slowest (a
// count of 256 at its largest prescaler), and the most at which the
// player's frame and the check for a key fit between two ticks. A tick at
// 200 frames a second is 40,064 cycles of the ST's 8,012,800 Hz; the
// player's worst frame on real tunes is under 19,000 cycles, and the key's
// check (a GEMDOS call) a few thousand.
constexpr unsigned st_slowest_rate = 48, st_fastest_rate = 200;

// The row's functions: the player built in; whether timer A gives the
// rate; the program.
player_image st_player();
bool st_plays_at(unsigned frame_rate, std::string& why);
bool write_st_program(const output_tune& tune, output_made& made, std::string& why);
