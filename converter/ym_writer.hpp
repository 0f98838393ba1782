#pragma once

// Writes the YM3 and YM5 layouts (see ym_format.hpp).

#include <cstdint>
#include <cstdio>

#include "conversion_settings.hpp"
#include "psg_log.hpp"
#include "ym_format.hpp"

constexpr int envelope_shape_mask = 0x0F;                  // the chip keeps 4 bits of register 13
constexpr uint32_t ym5_song_attributes = ym5_interleaved;  // stream after stream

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
    bool read_ok = true;  // false: the log could not be positioned or read, or ended before the scan's end
};

// Reads the whole log once and writes register r's value for each VBL after
// start_vbl. In debug mode it first writes the channel marker and, with
// trace (left out by -q), prints every value written to r as "%d," on
// standard output.
stream_pass_result write_register_stream(int r, FILE* psg, FILE* out, int32_t start_vbl, bool debug,
                                         const psg_event_layout& layout, bool trace = true);

// The header and the trailer of a layout: its header function with the
// run's values, and after the streams its effect streams and trailer (none
// for YM3).
void write_ym_header(FILE* out, const ym_layout& layout, int32_t frame_count, const conversion_settings& settings);
void write_ym_trailer(FILE* out, const ym_layout& layout, int32_t frame_count);
