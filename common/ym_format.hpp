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

constexpr int chip_register_count = 14;    // registers 0 to 13
constexpr int ym3_header_size = 4;         // bytes
constexpr int ym5_fixed_header_size = 34;  // bytes before the digidrums and the texts
constexpr int ym5_trailer_size = 4;        // bytes of "End!"
constexpr int ym5_stream_count = 16;       // chip registers plus two effect streams
constexpr unsigned ym5_interleaved = 1;    // bit 0 of the song attributes
constexpr int debug_marker_size = 4;       // bytes: "CHN" and 0x30 + r
constexpr int envelope_shape_register = 13;
constexpr int envelope_not_written = 0xFF;
