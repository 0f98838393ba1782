#include "ym_writer.hpp"
#include "platform.hpp"

#include "psg_events.hpp"
#include "psg_log.hpp"

const char* const register_names[14] = {
    "TNF-A", "TNF-B", "TNF-C", "TNC-A", "TNC-B", "TNC-C", "NOISE",
    "MIXER", "VOL-A", "VOL-B", "VOL-C", "ENS-1", "ENS-2", "ENV-T",
};

namespace {

void put_text(FILE* out, const char* text) {
    std::fputs(text, out);
}

void put_string(FILE* out, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out);
    platform::write_byte(0, out);
}

}  // namespace

void put_be16(FILE* out, uint16_t value) {
    platform::write_byte((value >> 8) & 0xFF, out);
    platform::write_byte(value & 0xFF, out);
}

void put_be32(FILE* out, uint32_t value) {
    platform::write_byte((value >> 24) & 0xFF, out);
    platform::write_byte((value >> 16) & 0xFF, out);
    platform::write_byte((value >> 8) & 0xFF, out);
    platform::write_byte(value & 0xFF, out);
}

void write_ym3_header(FILE* out) {
    put_text(out, ym3_layout.file_id);
}

int64_t ym5_header_size(const ym5_texts& texts) {
    const auto with_nul = [](const std::string& text) { return static_cast<int64_t>(text.size()) + 1; };
    return ym5_fixed_header_size + with_nul(texts.song_name) + with_nul(texts.author_name) + with_nul(texts.comment);
}

void write_ym5_header(FILE* out, int32_t frame_count, uint32_t chip_freq, int32_t interrupt_freq,
                      const ym5_texts& texts) {
    uint32_t value[ym5_field_count] = {};  // no digidrums, no loop frame, no extra data
    value[ym5_frame_count] = static_cast<uint32_t>(frame_count);
    value[ym5_attributes] = ym5_song_attributes;
    value[ym5_chip_clock] = chip_freq;
    value[ym5_player_freq] = static_cast<uint32_t>(interrupt_freq) & 0xFFFF;
    put_text(out, ym5_layout.file_id);
    put_text(out, ym5_layout.check_string);
    for (const ym5_field_shape& f : ym5_fields) {
        if (f.width == 4) {
            put_be32(out, value[f.field]);
        } else {
            put_be16(out, static_cast<uint16_t>(value[f.field]));
        }
    }
    put_string(out, texts.song_name);
    put_string(out, texts.author_name);
    put_string(out, texts.comment);
}

namespace {

// One pass over the events for register r, the hot loop of the converter.
// A write's register number decides only which value the register holds, by
// a conditional move rather than a branch: in a dense log the number is as
// good as random, and a branch on it is mispredicted half the time. The
// envelope shape register also marks the frames that write it, and debug
// mode traces every value, each in an instantiation of its own.
template <bool envelope, bool debug>
struct stream_visitor {
    int r;
    FILE* out;
    int64_t first_frame;  // the first VBL in the output, counted from 1
    bool trace;           // debug only: print the values
    uint32_t count = 0;
    int reg_value = 0;
    bool written_this_vbl = false;  // envelope only
    bool ever_written = false;      // envelope only
    int64_t i = 0;                  // VBL ends read so far

    // One VBL end: the frame of VBL i, if it is in the output.
    bool vbl_end() {
        ++i;
        if (i >= first_frame) {
            int byte = reg_value;
            if (envelope) {
                const bool mark = written_this_vbl || (i == first_frame && ever_written);
                byte = mark ? (reg_value & envelope_shape_mask) : envelope_not_written;
            }
            platform::write_byte(byte, out);
        }
        if (envelope) written_this_vbl = false;
        return true;
    }
    bool vbl_run(int, int64_t ends) {
        for (int64_t k = ends; k > 0; --k) vbl_end();
        return true;
    }
    bool write(int c, int v) {
        const bool hit = c == r;
        count += hit ? 1U : 0U;
        reg_value = hit ? v : reg_value;
        if (envelope) {
            written_this_vbl = written_this_vbl || hit;
            ever_written = ever_written || hit;
        }
        if (debug && hit && trace) std::printf("%d,", v);
        return true;
    }
    // A run that lost its count does nothing; a write that lost its value
    // still counts, and leaves -1 (the end-of-file code), which no frame shows.
    void cut(int c, int64_t) {
        if (c != vbl_run_code) write(c, EOF);
    }
};

// Returns the writes to r, and in `end` the offset at which reading ended.
template <bool envelope, bool debug>
uint32_t stream_pass(int r, FILE* psg, FILE* out, int32_t start_vbl, const psg_event_layout& layout, bool trace,
                     int64_t& end) {
    stream_visitor<envelope, debug> visit{r, out, static_cast<int64_t>(start_vbl) + 1, trace};
    end = read_psg_events(psg, layout, visit);
    return visit.count;
}

using pass_function = uint32_t (*)(int, FILE*, FILE*, int32_t, const psg_event_layout&, bool, int64_t&);

}  // namespace

stream_pass_result write_register_stream(int r, FILE* psg, FILE* out, int32_t start_vbl, bool debug,
                                         const psg_event_layout& layout, bool trace) {
    stream_pass_result result;
    if (!rewind_to_events(psg, layout.events_offset)) {
        result.read_ok = false;
        return result;
    }
    if (debug) {
        put_text(out, debug_marker);
        platform::write_byte(debug_marker_digit + r, out);
    }
    const bool envelope = r == envelope_shape_register;
    const pass_function pass = envelope ? (debug ? stream_pass<true, true> : stream_pass<true, false>)
                                        : (debug ? stream_pass<false, true> : stream_pass<false, false>);
    int64_t end = 0;
    const uint32_t count = pass(r, psg, out, start_vbl, layout, trace, end);
    result.count = static_cast<int32_t>(count);
    // A log that shrank since the scan ends this pass early: its stream
    // would hold fewer frames than the header says.
    const bool reached_scan_end = layout.events_end < 0 || end >= layout.events_end;
    result.read_ok = !std::ferror(psg) && reached_scan_end;
    return result;
}

void write_ym_header(FILE* out, const ym_layout& layout, int32_t frame_count, const conversion_settings& settings) {
    if (&layout == &ym5_layout) {
        write_ym5_header(out, frame_count, settings.chip_freq, settings.interrupt_freq, settings.texts);
    } else {
        write_ym3_header(out);
    }
}

void write_ym_trailer(FILE* out, const ym_layout& layout, int32_t frame_count) {
    // The effect streams hold no effect: a zero byte a frame.
    for (int s = chip_register_count; s < layout.stream_count; ++s) {
        for (int32_t f = 0; f < frame_count; ++f) platform::write_byte(0, out);
    }
    put_text(out, layout.trailer);
}
