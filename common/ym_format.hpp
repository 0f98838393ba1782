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
// The layouts trackpack reads besides (the table ym_layouts below):
//   YM2     YM3's layout with its own ID
//   YM3b    YM3's, then the loop frame: 4 bytes, little-endian
//   YM4     YM5's without the chip clock, the player frequency and the extra
//           data (a 26-byte fixed header), the loop frame at 22
//   YM6     YM5's with its own ID
// Not interleaved (attribute bit 0 clear), YM4, YM5 and YM6 hold their
// frames one after the other, 16 bytes each.
//
// In every layout a byte of 0xFF in stream 13 means "envelope shape not written
// in this frame": players restart the envelope on any other value, as the chip
// does on every write to register 13.
//
// tonvex -debug puts "CHN" and 0x30 + r before each of the streams 0 to 13;
// those markers belong to neither layout.

#include <cstddef>
#include <string>

constexpr int chip_register_count = 14;  // registers 0 to 13

constexpr int id_size = 4;  // bytes of a file ID and of "End!"

// The numbers of the YM4, YM5 and YM6 headers after their ID and check
// string, each big-endian. Each layout lists those it has in the order they
// stand; the writer writes them in this order and the readers read each at
// its offset, from these tables alone.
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
// YM4's header is YM5's without the chip clock, the frame rate and the
// extra data: 12 frame count, 16 attributes, 20 digidrums, 22 loop frame.
constexpr int ym4_field_count = 4;
inline constexpr ym5_field_shape ym4_fields[ym4_field_count] = {
    {ym5_frame_count, 4}, {ym5_attributes, 4}, {ym5_digidrums, 2}, {ym5_loop_frame, 4}};

// Where a layout keeps the frame a player goes on from after the last.
enum class ym_loop_place {
    none,           // YM2, YM3: the tune starts again
    after_streams,  // YM3b: 4 bytes after the streams, little-endian (the one number of the format that is)
    header,         // YM4, YM5, YM6: the header's loop frame field
};

// One layout of the format, as data: what a writer writes around the
// streams and a reader expects there. tonvex writes YM3 and YM5 (adding a
// layout it writes is a row here and a header function in ym_writer.cpp);
// trackpack reads every row that holds register frames.
struct ym_layout {
    const char* name;          // "YM3", as the messages say it
    const char* file_id;       // the 4 bytes at offset 0
    const char* check_string;  // what follows the ID, or ""
    const char* trailer;       // after the streams, or ""
    // The numbers after the check string, in order; none where the frame
    // count comes from the file's length (stream_count bytes a frame).
    const ym5_field_shape* fields;
    int field_count;
    int stream_count;       // streams of F bytes: the chip's registers, then the effect streams
    int fixed_header_size;  // bytes before the digidrums and texts (YM5) or the streams (YM3)
    ym_loop_place loop;
    bool has_texts;  // song name, author and comment after the digidrums, each ending in NUL
    // Whether the attributes' bit 0 says if the streams stand one after the
    // other (set) or the frames do, stream_count bytes each (clear); without
    // it the streams always stand one after the other.
    bool interleave_bit;
    bool register_frames;  // false: the layout holds samples, not register frames
};

// What the layouts with header fields write after the ID, and after the streams.
constexpr const char* ym_check_string = "LeOnArD!";
constexpr const char* ym_end_mark = "End!";

// name, ID, check string, trailer, header fields, streams, fixed header
// size, loop frame, texts, interleave bit, register frames.
inline constexpr ym_layout ym3_layout = {
    "YM3", "YM3!", "", "", nullptr, 0, chip_register_count, 4, ym_loop_place::none, false, false, true};
inline constexpr ym_layout ym5_layout = {"YM5", "YM5!", ym_check_string,       ym_end_mark, ym5_fields, ym5_field_count,
                                         16,    34,     ym_loop_place::header, true,        true,       true};

// Every layout a reader knows by its ID. YM2 is YM3's layout (its
// digidrum effects are not played); YM6 is YM5's (with more effects in the
// bits above the chip's widths). MIX1 and YMT1 hold samples.
inline constexpr ym_layout ym_layouts[] = {
    {"YM2", "YM2!", "", "", nullptr, 0, chip_register_count, 4, ym_loop_place::none, false, false, true},
    ym3_layout,
    {"YM3b", "YM3b", "", "", nullptr, 0, chip_register_count, 4, ym_loop_place::after_streams, false, false, true},
    {"YM4", "YM4!", ym_check_string, ym_end_mark, ym4_fields, ym4_field_count, 16, 26, ym_loop_place::header, true,
     true, true},
    ym5_layout,
    {"YM6", "YM6!", ym_check_string, ym_end_mark, ym5_fields, ym5_field_count, 16, 34, ym_loop_place::header, true,
     true, true},
    {"MIX1", "MIX1", "", "", nullptr, 0, 0, 4, ym_loop_place::none, false, false, false},
    {"YMT1", "YMT1", "", "", nullptr, 0, 0, 4, ym_loop_place::none, false, false, false},
};
constexpr int ym3b_loop_frame_size = 4;  // bytes after YM3b's streams

// Where a layout's header holds `field`, or -1 where it has none.
constexpr int ym_field_offset(const ym_layout& layout, ym5_field field) {
    int at = id_size + static_cast<int>(std::char_traits<char>::length(layout.check_string));
    for (int f = 0; f < layout.field_count; ++f) {
        if (layout.fields[f].field == field) return at;
        at += layout.fields[f].width;
    }
    return -1;
}
constexpr int ym_field_width(const ym_layout& layout, ym5_field field) {
    for (int f = 0; f < layout.field_count; ++f) {
        if (layout.fields[f].field == field) return layout.fields[f].width;
    }
    return 0;
}

// Where the fields end.
constexpr int ym_fields_end(const ym_layout& layout) {
    int at = id_size + static_cast<int>(std::char_traits<char>::length(layout.check_string));
    for (int f = 0; f < layout.field_count; ++f) at += layout.fields[f].width;
    return at;
}

// Where a field of the YM5 header stands: after the ID, the check string and the fields before it.
constexpr int ym5_offset(ym5_field field) {
    return ym_field_offset(ym5_layout, field);
}
constexpr int ym3_header_size = ym3_layout.fixed_header_size;
constexpr int ym5_fixed_header_size = ym5_layout.fixed_header_size;
static_assert(ym_fields_end(ym5_layout) == ym5_fixed_header_size, "the fields fill the fixed header");
static_assert(ym_fields_end(ym_layouts[3]) == ym_layouts[3].fixed_header_size, "and YM4's");
static_assert(ym5_offset(ym5_frame_count) == 12 && ym5_offset(ym5_extra_data) == 32, "the format's offsets");
static_assert(ym_field_offset(ym_layouts[3], ym5_loop_frame) == 22 &&
                  ym_field_offset(ym_layouts[3], ym5_chip_clock) < 0,
              "YM4's loop frame, and no clock");
constexpr int ym5_trailer_size = id_size;
constexpr int ym5_stream_count = ym5_layout.stream_count;
constexpr unsigned ym5_interleaved = 1;  // bit 0 of the song attributes
constexpr int debug_marker_size = 4;     // bytes: "CHN" and 0x30 + r
constexpr const char* debug_marker = "CHN";
constexpr int debug_marker_digit = 0x30;  // '0', plus the register number
constexpr int envelope_shape_register = 13;
constexpr int envelope_not_written = 0xFF;
// The texts of the layouts that have them: song name, author and comment.
struct ym_texts {
    std::string name;
    std::string author;
    std::string comment;
};

// YM2, YM3 and YM4 carry no frame rate: they were dumped from the Atari ST's
// VBL, 50 a second.
constexpr unsigned ym_default_frame_rate = 50;
