#include "ym_writer.hpp"
#include "platform.hpp"

#include "psg_log.hpp"

const char* const register_names[14] = {
    "TNF-A", "TNF-B", "TNF-C", "TNC-A", "TNC-B", "TNC-C", "NOISE",
    "MIXER", "VOL-A", "VOL-B", "VOL-C", "ENS-1", "ENS-2", "ENV-T",
};

namespace {

void put_text(FILE* out, const char* text, bool with_nul) {
    std::fputs(text, out);
    if (with_nul) platform::write_byte(0, out);
}

void put_string(FILE* out, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out);
    platform::write_byte(0, out);
}

constexpr int effect_stream_count = ym5_stream_count - chip_register_count;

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
    put_text(out, "YM3!", false);
}

int64_t ym5_header_size(const ym5_texts& texts) {
    const auto with_nul = [](const std::string& text) { return static_cast<int64_t>(text.size()) + 1; };
    return ym5_fixed_header_size + with_nul(texts.song_name) + with_nul(texts.author_name) + with_nul(texts.comment);
}

void write_ym5_header(FILE* out, int32_t frame_count, uint32_t chip_freq, int32_t interrupt_freq,
                      const ym5_texts& texts) {
    put_text(out, "YM5!", false);
    put_text(out, "LeOnArD!", false);
    put_be32(out, static_cast<uint32_t>(frame_count));
    put_be32(out, ym5_song_attributes);
    put_be16(out, 0);  // digidrums
    put_be32(out, chip_freq);
    put_be16(out, static_cast<uint16_t>(static_cast<uint32_t>(interrupt_freq) & 0xFFFF));
    put_be32(out, 0);  // loop frame
    put_be16(out, 0);  // extra data
    put_string(out, texts.song_name);
    put_string(out, texts.author_name);
    put_string(out, texts.comment);
}

namespace {

// The pass reads the log in chunks of its own, straight from this buffer:
// fixed size, so memory does not grow with the log.
constexpr std::size_t pass_chunk_size = 1 << 16;  // bytes
unsigned char pass_chunk[pass_chunk_size];

// One pass over the events for register r, the hot loop of the converter.
// A write's register number decides only which value the register holds, by
// a conditional move rather than a branch: in a dense log the number is as
// good as random, and a branch on it is mispredicted half the time. The
// envelope shape register also marks the frames that write it, and debug
// mode traces every value, each in an instantiation of its own.
template <bool envelope, bool debug>
uint32_t stream_pass(int r, FILE* psg, FILE* out, int32_t start_vbl, int run_scale) {
    uint32_t count = 0;
    int reg_value = 0;
    bool written_this_vbl = false;  // envelope only
    bool ever_written = false;      // envelope only
    int64_t i = 0;                  // VBL ends read so far
    const int64_t first_frame = static_cast<int64_t>(start_vbl) + 1;

    // One VBL end: the frame of VBL i, if it is in the output.
    auto end_vbl = [&]() {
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
    };
    auto write = [&](int c, int v) {
        const bool hit = c == r;
        count += hit ? 1U : 0U;
        reg_value = hit ? v : reg_value;
        if (envelope) {
            written_this_vbl = written_this_vbl || hit;
            ever_written = ever_written || hit;
        }
        if (debug && hit) std::printf("%d,", v);
    };

    // Every event takes one or two bytes; one that the chunk cuts in two is
    // carried over to the start of the next.
    std::size_t carried = 0;
    for (;;) {
        const std::size_t wanted = pass_chunk_size - carried;
        const std::size_t got = std::fread(pass_chunk + carried, 1, wanted, psg);
        const std::size_t end = carried + got;
        std::size_t at = 0;
        while (at + 1 < end) {
            const int c = pass_chunk[at];
            if (c == vbl_end_code) {
                end_vbl();
                at += 1;
            } else if (c == vbl_run_code) {
                for (int k = pass_chunk[at + 1] * run_scale; k > 0; --k) end_vbl();
                at += 2;
            } else {
                write(c, pass_chunk[at + 1]);
                at += 2;
            }
        }
        carried = end - at;  // 0 or 1
        if (carried == 1) pass_chunk[0] = pass_chunk[at];
        if (got == wanted) continue;
        // The end of the log (or a read error, which the caller sees in
        // ferror). A last lone byte: a VBL end counts; a run has lost its
        // count and does nothing; a write has lost its value, still counts,
        // and leaves -1 (the end-of-file code), which no frame shows.
        if (carried == 1) {
            const int c = pass_chunk[0];
            if (c == vbl_end_code) {
                end_vbl();
            } else if (c != vbl_run_code) {
                write(c, EOF);
            }
        }
        return count;
    }
}

using pass_function = uint32_t (*)(int, FILE*, FILE*, int32_t, int);

}  // namespace

stream_pass_result write_register_stream(int r, FILE* psg, FILE* out, int32_t start_vbl, bool debug,
                                         const psg_event_layout& layout) {
    stream_pass_result result;
    if (!rewind_to_events(psg, layout.events_offset)) {
        result.read_ok = false;
        return result;
    }
    if (debug) {
        put_text(out, "CHN", false);
        platform::write_byte(0x30 + r, out);
    }
    const int run_scale = layout.run_frames;
    const bool envelope = r == envelope_shape_register;
    const pass_function pass = envelope ? (debug ? stream_pass<true, true> : stream_pass<true, false>)
                                        : (debug ? stream_pass<false, true> : stream_pass<false, false>);
    const uint32_t count = pass(r, psg, out, start_vbl, run_scale);
    result.count = static_cast<int32_t>(count);
    result.read_ok = !std::ferror(psg);
    return result;
}

void write_ym5_trailer(FILE* out, int32_t frame_count) {
    for (int s = 0; s < effect_stream_count; ++s) {
        for (int32_t f = 0; f < frame_count; ++f) platform::write_byte(0, out);
    }
    put_text(out, "End!", false);
}
