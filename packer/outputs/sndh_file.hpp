#pragma once

// The SNDH file that trackpack -sndh writes: a 68000 routine that an Atari
// ST player (a demo, a music player) calls, with tags that say what it is.
//
// Numbers are big-endian. The layout as it is written here:
//   0   4   bra.w to init: d0.w = the tune (1), in supervisor mode
//   4   4   bra.w to exit: silences the chip
//   8   4   bra.w to play: one frame, called at the timer tag's rate
//   12  4   "SNDH"
//   16      "TITL", the title, 0
//           "COMM", the composer, 0
//           "##01", 0: one tune
//           the timer tag, 0: "TC50" for 50 calls a second (timer C's 200
//           Hz, every fourth tick), else "TA", "TB" or "TD" and the rate in
//           decimal for MFP timer A, B or D (this file names timer A)
//           0 bytes to an even offset
//           "FRMS", then a long: the tune's length in frames (one pass;
//           play goes on from the loop frame after it)
//           "HDNS": the tags end
//   then the routine, at an even offset; each bra.w's displacement is
//   its target less its own offset less 2.
// The texts are cut to sndh_text_limit bytes so that the branches reach
// the routine.

#include <cstdint>
#include <string>
#include <vector>

#include "output_table.hpp"
#include "tape_image.hpp"

constexpr std::size_t sndh_text_limit = 255;  // bytes of a title or a composer

struct sndh_song {
    std::string title, composer;
    std::string timer;  // the timer tag: "TC50", "TA60"
    uint32_t frames = 0;
    std::vector<uint8_t> routine;           // position independent, starts at an even offset
    uint32_t init = 0, exit = 0, play = 0;  // entry points: offsets in the routine
};

// The timer tag for a tune played `rate` times a second: "TC50" for 50, else
// "TA" and the rate, where MFP timer A (2457600 Hz, a prescaler of 4, 10,
// 16, 50, 64, 100 or 200 and a count of 1 to 256) comes within 1 % of it;
// false where none does (below 48 Hz).
bool sndh_timer_for(unsigned rate, std::string& tag);

// The file for the song; empty where an entry point is not in the routine or
// lies beyond a bra.w's reach.
std::vector<uint8_t> sndh_file_of(const sndh_song& song);

// The 68000 routine that plays a tune from an SNDH file: the image of
// players/m68k/sndh.s and psg_frame.s, linked at 0, up to sndh_tune, where
// the tune is appended (see sndh.s for its layout).
struct sndh_player_image {
    const uint8_t* code = nullptr;
    std::size_t size = 0;  // bytes: sndh_tune's offset
    uint32_t init = 0, exit = 0, play = 0;
    std::size_t state_size = 0;         // bytes of the state space before the streams' blocks
    std::size_t stream_state_size = 0;  // bytes of a stream's fixed state (P_SIZE + TRK_STATE_SIZE)
};

// The most bytes psg_frame.s takes for a track's block: the fixed state,
// then trkstream.s's tables (8 bytes a phrase record plus 8, 4 a node of
// the decoding tree, up to 4 of alignment; a track that trackpack writes
// is never cut, so no copy of a cut record is made), then the phrases'
// segments, at most 4 bytes a phrase byte and 4 a phrase record plus 4.
std::size_t m68k_block_bound(const std::vector<uint8_t>& track, std::size_t state_size);

struct sndh_texts {
    std::string title, composer;
};

// The SNDH file that plays the tracks forever at the timer tag's rate,
// going on from `loop` after the last of `frames` frames; the state space
// is in the file, as zeros after the tracks: the image's own, then each
// stream's block as m68k_block_bound counts it.
std::vector<uint8_t> sndh_program_of(const sndh_player_image& image, const tune_track_bytes& tracks, uint32_t frames,
                                     uint32_t loop, const std::string& timer, const sndh_texts& texts);

// The row of -sndh (output_table.hpp): the routine built in, the rates a
// timer gives, and the file with its output line.
player_image sndh_player();
bool sndh_plays_at(unsigned frame_rate, std::string& why);
bool write_sndh(const output_tune& tune, output_made& made, std::string& why);
