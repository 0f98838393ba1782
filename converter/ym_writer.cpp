#include "ym_writer.hpp"

#include "psg_log.hpp"

const char* const register_names[14] = {
    "TNF-A", "TNF-B", "TNF-C", "TNC-A", "TNC-B", "TNC-C", "NOISE",
    "MIXER", "VOL-A", "VOL-B", "VOL-C", "ENS-1", "ENS-2", "ENV-T",
};

namespace {

void put_text(FILE* out, const char* text, bool with_nul) {
    std::fputs(text, out);
    if (with_nul) putc_unlocked(0, out);
}

void put_string(FILE* out, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out);
    putc_unlocked(0, out);
}

constexpr int effect_stream_count = ym5_stream_count - chip_register_count;

}  // namespace

void put_be16(FILE* out, uint16_t value) {
    putc_unlocked((value >> 8) & 0xFF, out);
    putc_unlocked(value & 0xFF, out);
}

void put_be32(FILE* out, uint32_t value) {
    putc_unlocked((value >> 24) & 0xFF, out);
    putc_unlocked((value >> 16) & 0xFF, out);
    putc_unlocked((value >> 8) & 0xFF, out);
    putc_unlocked(value & 0xFF, out);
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

// One pass over the events for register r, the hot loop of the converter:
// specialised for register 13, whose stream marks the frames that write it.
template <bool envelope>
uint32_t stream_pass(int r, FILE* psg, FILE* out, int32_t start_vbl, bool debug, int run_scale) {
    uint32_t count = 0;
    int reg_value = 0;
    bool written_this_vbl = false;  // register 13 only
    bool ever_written = false;      // register 13 only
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
            putc_unlocked(byte, out);
        }
        if (envelope) written_this_vbl = false;
    };

    int c;
    while ((c = getc_unlocked(psg)) != EOF) {
        if (c == vbl_end_code) {
            end_vbl();
        } else if (c == vbl_run_code) {
            const int n = getc_unlocked(psg);
            if (n == EOF) break;
            for (int k = n * run_scale; k > 0; --k) end_vbl();
        } else {
            const int v = getc_unlocked(psg);
            if (c != r) {
                if (v == EOF) break;
                continue;
            }
            ++count;
            reg_value = v;  // -1 when the log ends right after the register number
            if (envelope) written_this_vbl = ever_written = true;
            if (debug) std::printf("%d,", v);
            if (v == EOF) break;
        }
    }
    return count;
}

}  // namespace

stream_pass_result write_register_stream(int r, FILE* psg, FILE* out, int32_t start_vbl, bool debug, bool fe4) {
    stream_pass_result result;
    if (!rewind_to_events(psg)) {
        result.read_ok = false;
        return result;
    }
    if (debug) {
        put_text(out, "CHN", false);
        putc_unlocked(0x30 + r, out);
    }
    const int run_scale = fe4 ? 4 : 1;
    const uint32_t count = r == envelope_shape_register ? stream_pass<true>(r, psg, out, start_vbl, debug, run_scale)
                                                        : stream_pass<false>(r, psg, out, start_vbl, debug, run_scale);
    result.count = static_cast<int32_t>(count);
    result.read_ok = !std::ferror(psg);
    return result;
}

void write_ym5_trailer(FILE* out, int32_t frame_count) {
    for (int s = 0; s < effect_stream_count; ++s) {
        for (int32_t f = 0; f < frame_count; ++f) putc_unlocked(0, out);
    }
    put_text(out, "End!", false);
}
