#pragma once

// The YM register dumps that tonvex writes and trackpack reads, one byte per
// frame (one VBL of the log) and register.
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
//   16          4       song attributes: bit 0 set when interleaved (stream after stream)
//   20          2       digidrum count D
//   22          4       chip clock in Hz
//   26          2       player frequency in Hz
//   28          4       loop frame
//   32          2       size X of extra data, which follows at 34
//   then D digidrums (a 4-byte size, then the samples), the song name, the
//   author name and the comment, each ending in NUL; then 16 streams of F
//   bytes each, registers 0 to 13 and the two effect streams; then "End!".
//
// In both layouts a byte of 0xFF in stream 13 means "envelope shape not written
// in this frame": players restart the envelope on any other value, as the chip
// does on every write to register 13.
//
// tonvex -debug puts "CHN" and 0x30 + r before each of the streams 0 to 13;
// those markers belong to neither layout.

#include <cstddef>

constexpr int chip_register_count = 14;  // registers 0 to 13

// One layout of the format, as data: what a writer writes around the
// streams and a reader expects there. Adding a layout is a row here and a
// header function in the writer (ym_writer.cpp).
struct ym_layout {
    const char* name;          // "YM3", as the progress line says it
    const char* file_id;       // the 4 bytes at offset 0
    const char* check_string;  // what follows the ID, or ""
    int stream_count;          // streams of F bytes: the chip's registers, then the effect streams
    int fixed_header_size;     // bytes before the digidrums and texts (YM5) or the streams (YM3)
    bool has_texts;            // song name, author and comment after the digidrums, each ending in NUL
    const char* trailer;       // after the streams, or ""
};

inline constexpr ym_layout ym3_layout = {"YM3", "YM3!", "", chip_register_count, 4, false, ""};
inline constexpr ym_layout ym5_layout = {"YM5", "YM5!", "LeOnArD!", 16, 34, true, "End!"};

constexpr int id_size = 4;  // bytes of a file ID and of "End!"

// The numbers of the YM5 header after its ID and check string, in the
// order they stand, each big-endian. The writer writes them in this order
// and the reader reads each at its offset, both from this one table.
enum ym5_field {
    ym5_frame_count,
    ym5_attributes,
    ym5_digidrums,
    ym5_chip_clock,
    ym5_player_freq,
    ym5_loop_frame,
    ym5_extra_data,
    ym5_field_count
};
struct ym5_field_shape {
    ym5_field field;
    int width;  // bytes
};
inline constexpr ym5_field_shape ym5_fields[ym5_field_count] = {
    {ym5_frame_count, 4}, {ym5_attributes, 4}, {ym5_digidrums, 2},  {ym5_chip_clock, 4},
    {ym5_player_freq, 2}, {ym5_loop_frame, 4}, {ym5_extra_data, 2},  // the size of the extra data after the header
};

// Where a field stands: after the ID, the check string and the fields before it.
constexpr int ym5_offset(ym5_field field) {
    int at = 2 * id_size + 4;  // "YM5!" and "LeOnArD!"
    for (int f = 0; f < field; ++f) at += ym5_fields[f].width;
    return at;
}
constexpr int ym3_header_size = ym3_layout.fixed_header_size;
constexpr int ym5_fixed_header_size = ym5_layout.fixed_header_size;
static_assert(ym5_offset(ym5_field_count) == ym5_fixed_header_size, "the fields fill the fixed header");
static_assert(ym5_offset(ym5_frame_count) == 12 && ym5_offset(ym5_extra_data) == 32, "the format's offsets");
constexpr int ym5_trailer_size = id_size;
constexpr int ym5_stream_count = ym5_layout.stream_count;
constexpr unsigned ym5_interleaved = 1;  // bit 0 of the song attributes
constexpr int debug_marker_size = 4;     // bytes: "CHN" and 0x30 + r
constexpr const char* debug_marker = "CHN";
constexpr int debug_marker_digit = 0x30;  // '0', plus the register number
constexpr int envelope_shape_register = 13;
constexpr int envelope_not_written = 0xFF;
// YM2, YM3 and YM4 carry no frame rate: they were dumped from the Atari ST's
// VBL, 50 a second.
constexpr unsigned ym_default_frame_rate = 50;
