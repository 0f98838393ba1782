#pragma once

// YM register dumps, one byte per frame (one VBL of the log) and register.
//
// YM3:
//   offset      width   field
//   0           4       file ID "YM3!"
//   4           14 x F  streams of registers 0 to 13, F bytes each
//
// YM5 (numbers big-endian):
//   0           4       file ID "YM5!"
//   4           8       check string "LeOnArD!"
//   12          4       frame count F
//   16          4       song attributes: 1 (interleaved, stream after stream)
//   20          2       digidrum count: 0
//   22          4       chip clock in Hz
//   26          2       player frequency in Hz (low 16 bits of interrupt_freq)
//   28          4       loop frame: 0
//   32          2       extra data size: 0
//   34          9       song name "PSG Tune" NUL
//   43          8       author name "Unknown" NUL
//   51          27      comment "Converted with TONVEX 0.40" NUL
//   78          16 x F  streams of registers 0 to 13, then streams 14 and 15 (the
//                       format's effect registers: all 0, no effect)
//   78 + 16 F   4       end marker "End!"
//
// In both layouts a byte of 0xFF in stream 13 means "envelope shape not written
// in this frame": players restart the envelope on any other value, as the chip
// does on every write to register 13.
//
// Debug mode puts "CHN" and 0x30 + r before each of the streams 0 to 13; those
// markers belong to neither layout.

#include <cstdint>
#include <cstdio>

constexpr int ym3_header_size = 4;    // bytes
constexpr int ym5_header_size = 78;   // bytes
constexpr int ym5_stream_count = 16;  // chip registers plus two effect streams
constexpr int envelope_shape_register = 13;
constexpr int envelope_not_written = 0xFF;
constexpr int envelope_shape_mask = 0x0F;    // the chip keeps 4 bits of register 13
constexpr uint32_t ym5_song_attributes = 1;  // interleaved

extern const char* const register_names[14];

void put_be16(FILE* out, uint16_t value);
void put_be32(FILE* out, uint32_t value);

void write_ym3_header(FILE* out);
// frame_count is the number of frames the streams hold, never negative.
void write_ym5_header(FILE* out, int32_t frame_count, uint32_t chip_freq, int32_t interrupt_freq);

struct stream_pass_result {
    int32_t count = 0;    // writes to the register in the whole log
    bool read_ok = true;  // false: the log could not be positioned or read
};

// Reads the whole log once and writes register r's value for each VBL after
// start_vbl. In debug mode it first writes the channel marker and traces every
// value written to r as "%d," on standard output.
stream_pass_result write_register_stream(int r, FILE* psg, FILE* out, int32_t start_vbl, bool debug, bool fe4);

// The two effect streams of frame_count zero bytes each, then "End!".
void write_ym5_trailer(FILE* out, int32_t frame_count);
