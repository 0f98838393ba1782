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
//   34          n + 1   song name NUL (by default "PSG Tune")
//   35 + n      a + 1   author name NUL (by default "Unknown")
//   36 + n + a  c + 1   comment NUL (by default "Converted with TONVEX " and the version)
//   H           16 x F  streams of registers 0 to 13, then streams 14 and 15 (the
//                       format's effect registers: all 0, no effect)
//   H + 16 F    4       end marker "End!"
// The header's size H is 34 + n + a + c + 3: 78 bytes with the default texts.
//
// In both layouts a byte of 0xFF in stream 13 means "envelope shape not written
// in this frame": players restart the envelope on any other value, as the chip
// does on every write to register 13.
//
// Debug mode puts "CHN" and 0x30 + r before each of the streams 0 to 13; those
// markers belong to neither layout.

#include <cstdint>
#include <cstdio>

#include "conversion_settings.hpp"
#include "psg_log.hpp"

constexpr int ym3_header_size = 4;         // bytes
constexpr int ym5_fixed_header_size = 34;  // bytes before the three texts
constexpr int ym5_trailer_size = 4;        // bytes of "End!"
constexpr int ym5_stream_count = 16;       // chip registers plus two effect streams
constexpr int envelope_shape_register = 13;
constexpr int envelope_not_written = 0xFF;
constexpr int envelope_shape_mask = 0x0F;    // the chip keeps 4 bits of register 13
constexpr uint32_t ym5_song_attributes = 1;  // interleaved

extern const char* const register_names[14];

void put_be16(FILE* out, uint16_t value);
void put_be32(FILE* out, uint32_t value);

// Bytes of a YM5 header that holds these texts; the streams follow it.
int64_t ym5_header_size(const ym5_texts& texts);

void write_ym3_header(FILE* out);
// frame_count is the number of frames the streams hold, never negative.
void write_ym5_header(FILE* out, int32_t frame_count, uint32_t chip_freq, int32_t interrupt_freq,
                      const ym5_texts& texts);

struct stream_pass_result {
    int32_t count = 0;    // writes to the register in the whole log
    bool read_ok = true;  // false: the log could not be positioned or read
};

// Reads the whole log once and writes register r's value for each VBL after
// start_vbl. In debug mode it first writes the channel marker and traces every
// value written to r as "%d," on standard output.
stream_pass_result write_register_stream(int r, FILE* psg, FILE* out, int32_t start_vbl, bool debug,
                                         const psg_event_layout& layout);

// The two effect streams of frame_count zero bytes each, then "End!".
void write_ym5_trailer(FILE* out, int32_t frame_count);
