#include "stream_input.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <algorithm>

#include "crc16.hpp"
#include "platform.hpp"
#include "ym_format.hpp"

#ifdef TONVEX_HAVE_LHASA
#include "lha_reading.hpp"
#endif

namespace {

uint32_t be16(const std::vector<uint8_t>& b, std::size_t at) {
    return uint32_t{b[at]} << 8 | b[at + 1];
}

uint32_t be32(const std::vector<uint8_t>& b, std::size_t at) {
    return be16(b, at) << 16 | be16(b, at + 2);
}

bool starts_with(const std::vector<uint8_t>& b, std::size_t at, const char* text) {
    const std::size_t n = std::strlen(text);
    return b.size() >= at + n && std::memcmp(b.data() + at, text, n) == 0;
}

// An LHA archive entry's header begins with its size, a checksum and a
// method such as "-lh5-".
bool looks_like_archive(const std::vector<uint8_t>& b) {
    return b.size() >= 7 && b[2] == '-' && b[3] == 'l' && (b[4] == 'h' || b[4] == 'z') && b[6] == '-';
}

// Levels 0, 1 and 2 keep the header level at offset 20.
constexpr std::size_t lha_level_offset = 20;
constexpr int highest_common_lha_level = 2;

bool looks_like_common_archive(const std::vector<uint8_t>& b) {
    return looks_like_archive(b) && b.size() > lha_level_offset && b[lha_level_offset] <= highest_common_lha_level;
}

// Debug mode's marker before stream r: "CHN" and 0x30 + r.
constexpr int debug_marked_streams = chip_register_count;

// Whether the 14 streams of `stride` bytes each, from `at` on, all begin
// with their debug marker.
bool has_debug_markers(const std::vector<uint8_t>& b, uint64_t at, uint64_t stride) {
    if (stride < debug_marker_size || at + debug_marked_streams * stride > b.size()) return false;
    for (int r = 0; r < debug_marked_streams; ++r) {
        const std::size_t m = static_cast<std::size_t>(at + static_cast<uint64_t>(r) * stride);
        if (!starts_with(b, m, debug_marker) || b[m + 3] != debug_marker_digit + r) return false;
    }
    return true;
}

constexpr char debug_advice[] = "written with -debug; convert it without -debug";

#ifdef TONVEX_HAVE_LHASA
input_status first_entry(const std::vector<uint8_t>& archive, std::vector<uint8_t>& data, std::string& why) {
    lha_entry_facts facts;
    lha_first_entry reader;
    if (!reader.open(archive.data(), archive.size(), facts)) {
        why = "an archive without an entry that can be read";
        return input_status::not_ym;
    }
    // Refused by its declared size before anything is unpacked.
    if (facts.length > max_ym_entry_size) {
        why = "an archive whose entry of " + std::to_string(facts.length) +
              " bytes is larger than any YM file whose streams fit a track (65535 frames)";
        return input_status::too_long;
    }
    std::vector<uint8_t> chunk(1 << 16);
    for (std::size_t n; (n = reader.read(chunk.data(), chunk.size())) > 0;) {
        if (data.size() + n > facts.length) break;  // more than the header said: a fault of the archive
        data.insert(data.end(), chunk.begin(), chunk.begin() + static_cast<long>(n));
    }
    // The header holds the CRC the data were packed with.
    if (data.size() != facts.length || crc16_update(0, data.data(), data.size()) != facts.crc) {
        why = "the archive's data fail their CRC";
        return input_status::unreadable;
    }
    return input_status::ok;
}
#endif

}  // namespace

input_status read_input(const std::string& path, std::size_t limit, std::vector<uint8_t>& data, std::string& why) {
    FILE* in = platform::open_file(path, "rb");
    if (!in) {
        why = std::strerror(errno);
        return input_status::unreadable;
    }
    std::vector<uint8_t> chunk(1 << 16);
    for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0;) {
        data.insert(data.end(), chunk.begin(), chunk.begin() + static_cast<long>(n));
        if (data.size() >= limit) break;
    }
    const bool failed = std::ferror(in) != 0;
    const int saved = errno;
    std::fclose(in);
    if (failed) {
        why = std::strerror(saved);
        return input_status::unreadable;
    }
    return input_status::ok;
}

namespace {

// A number of the header, where the layout has the field; 0 where not.
uint32_t header_field(const std::vector<uint8_t>& file, const ym_layout& layout, ym5_field field) {
    const int at = ym_field_offset(layout, field);
    if (at < 0) return 0;
    uint32_t value = 0;
    for (int i = 0; i < ym_field_width(layout, field); ++i)
        value = value << 8 | file[static_cast<std::size_t>(at) + static_cast<std::size_t>(i)];
    return value;
}

// The streams of a layout without header fields (YM2, YM3, YM3b): the ID,
// then 14 streams of equal length; in YM3b the loop frame follows them.
// These layouts carry no frame rate: they come from the Atari ST's 50 Hz
// VBL.
input_status ym3_tune(const std::vector<uint8_t>& file, const ym_layout& layout, ym_tune& tune, std::string& why) {
    const std::size_t header = static_cast<std::size_t>(layout.fixed_header_size);
    const std::size_t streams = static_cast<std::size_t>(layout.stream_count);
    const std::size_t trailer = layout.loop == ym_loop_place::after_streams ? ym3b_loop_frame_size : 0;
    if (file.size() < header + trailer || (file.size() - header - trailer) % streams != 0) {
        why = std::string("a ") + layout.name + " file whose streams are not all there";
        return input_status::bad_length;
    }
    const std::size_t frames = (file.size() - header - trailer) / streams;
    // Each marked stream is 4 bytes longer, so the length alone passes.
    if (has_debug_markers(file, header, frames)) {
        why = debug_advice;
        return input_status::written_with_debug;
    }
    for (std::size_t r = 0; r < chip_register_count; ++r) {
        const auto from = file.begin() + static_cast<long>(header + r * frames);
        tune.streams[r].assign(from, from + static_cast<long>(frames));
    }
    tune.frame_rate = ym_default_frame_rate;
    if (trailer) {
        const std::size_t at = file.size() - trailer;
        tune.has_loop_frame = true;
        tune.loop_frame = uint32_t{file[at]} | uint32_t{file[at + 1]} << 8 | uint32_t{file[at + 2]} << 16 |
                          uint32_t{file[at + 3]} << 24;
    }
    return input_status::ok;
}

// A text ending in NUL from `at`, which ends past the NUL (or past the
// file, where it has none).
std::string text_at(const std::vector<uint8_t>& file, uint64_t& at) {
    if (at >= file.size()) {
        ++at;
        return "";
    }
    const uint64_t from = at;
    while (at < file.size() && file[static_cast<std::size_t>(at)] != 0) ++at;
    std::string text(file.begin() + static_cast<long>(from), file.begin() + static_cast<long>(at));
    ++at;
    return text;
}

// The streams of a layout with header fields (YM4, YM5, YM6), past its
// extra data, digidrums and texts, which must end exactly in its 16
// streams and End!. Interleaved, the streams stand one after the other;
// otherwise frame after frame, 16 bytes each. The bytes are taken as the
// file holds them, effect bits included.
input_status ym5_tune(const std::vector<uint8_t>& file, const ym_layout& layout, ym_tune& tune, std::string& why) {
    const std::string name = layout.name;
    const std::size_t streams = static_cast<std::size_t>(layout.stream_count);
    const std::size_t trailer = std::strlen(layout.trailer);
    if (!starts_with(file, id_size, layout.check_string)) {
        why = "a " + name + " file without its check string";
        return input_status::not_ym;
    }
    if (file.size() < static_cast<std::size_t>(layout.fixed_header_size)) {
        why = "a " + name + " header cut short";
        return input_status::bad_length;
    }
    const bool interleaved =
        !layout.interleave_bit || (header_field(file, layout, ym5_attributes) & ym5_interleaved) != 0;
    const uint64_t frames = header_field(file, layout, ym5_frame_count);
    // A rate of 0 plays nothing: such a file plays at the default.
    const unsigned rate = header_field(file, layout, ym5_player_freq);
    tune.frame_rate = rate != 0 ? rate : ym_default_frame_rate;
    tune.chip_clock = header_field(file, layout, ym5_chip_clock);
    tune.has_loop_frame = layout.loop == ym_loop_place::header;
    tune.loop_frame = header_field(file, layout, ym5_loop_frame);
    uint64_t at = static_cast<uint64_t>(layout.fixed_header_size) + header_field(file, layout, ym5_extra_data);
    for (uint32_t d = header_field(file, layout, ym5_digidrums); d > 0; --d) {  // past the digidrums
        if (at + 4 > file.size()) {
            why = "a " + name + " file cut short in its digidrums";
            return input_status::bad_length;
        }
        at += 4 + uint64_t{be32(file, static_cast<std::size_t>(at))};
    }
    if (layout.has_texts && at <= file.size()) {
        tune.texts.name = text_at(file, at);
        tune.texts.author = text_at(file, at);
        tune.texts.comment = text_at(file, at);
    }
    const uint64_t end = at + streams * frames + trailer;
    if (interleaved && at <= file.size() && end + uint64_t{debug_marked_streams} * debug_marker_size == file.size() &&
        has_debug_markers(file, at, frames + debug_marker_size)) {
        why = debug_advice;
        return input_status::written_with_debug;
    }
    if (at > file.size() || end > file.size()) {
        why = "a " + name + " file shorter than its streams";
        return input_status::bad_length;
    }
    if (end < file.size()) {
        why = "a " + name + " file longer than its streams and " + layout.trailer;
        return input_status::bad_length;
    }
    if (!starts_with(file, static_cast<std::size_t>(end - trailer), layout.trailer)) {
        why = "a " + name + " file that does not end in " + layout.trailer;
        return input_status::bad_length;
    }
    for (std::size_t r = 0; r < chip_register_count; ++r) {
        std::vector<uint8_t>& stream = tune.streams[r];
        if (interleaved) {
            const auto from = file.begin() + static_cast<long>(at + r * frames);
            stream.assign(from, from + static_cast<long>(frames));
            continue;
        }
        stream.resize(static_cast<std::size_t>(frames));
        for (uint64_t f = 0; f < frames; ++f)
            stream[static_cast<std::size_t>(f)] = file[static_cast<std::size_t>(at + f * streams + r)];
    }
    return input_status::ok;
}

// The row of ym_layouts whose ID the file begins with, or null.
const ym_layout* layout_of(const std::vector<uint8_t>& file) {
    for (const ym_layout& layout : ym_layouts) {
        if (starts_with(file, 0, layout.file_id)) return &layout;
    }
    return nullptr;
}

// The YM files by their ID: those that hold register frames, how each is
// read, and why the others are refused.
input_status ym_file_tune(const std::vector<uint8_t>& file, ym_tune& tune, std::string& why) {
    const ym_layout* layout = layout_of(file);
    if (!layout) {
        why = "not a YM file of register frames (";
        for (const ym_layout& known : ym_layouts) {
            if (known.register_frames) why += std::string(why.back() == '(' ? "" : ", ") + known.name;
        }
        why += "), nor an archive of one";
        return input_status::not_ym;
    }
    if (!layout->register_frames) {
        why = std::string("a ") + layout->name + " file, which holds samples, not register frames";
        return input_status::not_ym;
    }
    tune.layout = layout;
    return layout->field_count == 0 ? ym3_tune(file, *layout, tune, why) : ym5_tune(file, *layout, tune, why);
}

}  // namespace

input_status read_tune(const std::vector<uint8_t>& file, ym_tune& tune, std::string& why) {
    if (looks_like_archive(file)) {
#ifdef TONVEX_HAVE_LHASA
        std::vector<uint8_t> inner;
        const input_status status = first_entry(file, inner, why);
        if (status != input_status::ok) return status;
        if (looks_like_archive(inner)) {
            why = "an archive inside an archive";
            return input_status::not_ym;
        }
        return read_tune(inner, tune, why);
#else
        why = "an LHA archive, and this trackpack was built without liblhasa, which reads them";
        return input_status::no_archive_support;
#endif
    }
    return ym_file_tune(file, tune, why);
}

std::size_t resolved_loop_frame(const ym_tune& tune) {
    const std::size_t frames = tune.streams[0].size();
    return tune.has_loop_frame && tune.loop_frame < frames ? tune.loop_frame : 0;
}

input_status register_stream(const std::vector<uint8_t>& file, int r, std::vector<uint8_t>& stream, std::string& why) {
    ym_tune tune;
    const input_status status = read_tune(file, tune, why);
    if (status == input_status::ok) stream = std::move(tune.streams[static_cast<std::size_t>(r)]);
    return status;
}

input_status check_raw_stream(const std::vector<uint8_t>& file, std::string& why) {
    if (layout_of(file)) {
        why = "a YM file, not a raw stream; give -r N to pack register N of it";
        return input_status::not_raw;
    }
    if (looks_like_common_archive(file)) {
        why = "an LHA archive, not a raw stream; give -r N to pack register N of the YM file in it";
        return input_status::not_raw;
    }
    if (starts_with(file, 0, "PSG\x1A")) {
        why = "a PSG register log, not a raw stream; convert it with tonvex first, then give -r N";
        return input_status::not_raw;
    }
    return input_status::ok;
}
