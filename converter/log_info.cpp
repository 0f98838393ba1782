#include "log_info.hpp"

#include <cinttypes>
#include <string>

#include "exit_status.hpp"
#include "log_header.hpp"
#include "platform.hpp"
#include "psg_events.hpp"
#include "ym_format.hpp"

namespace {

constexpr const char* channel_names = "ABC";

// A bit for each volume register, by register number; 0 for the others.
struct volume_bits {
    uint8_t bit[256] = {};
    constexpr volume_bits() {
        for (int ch = 0; ch < volume_register_count; ++ch)
            bit[first_volume_register + ch] = static_cast<uint8_t>(1 << ch);
    }
};
constexpr volume_bits volume_bit;

// The scan of a conversion, and beside it what -info tells besides. A write
// costs no branch on its register number, which in a dense log is as good
// as random: it is counted and stored by number, and what the frame means is
// worked out when the frame ends.
struct info_visitor {
    psg_scan scan;
    log_facts& facts;
    // VBL ends seen so far. The scan stops counting at the most a YM file
    // holds; -info reads on, and tells the facts of a longer log too.
    int64_t k = 0;
    int64_t vbl_end_events = 0;    // 0xFF
    int64_t pause_counts = 0;      // the n of every 0xFE n
    int64_t tail = -1;             // 0xFF in a row since the last pause; -1: no pause open
    int64_t writes_since_end = 0;  // register writes since the last VBL end
    int64_t writes_by_code[256] = {};
    int value_of[256] = {};            // the last value written, by register number
    uint32_t shapes_this_frame = 0;    // envelope shapes written since the last VBL end
    uint32_t sounding_this_frame = 0;  // volume bits written above 0 since the last VBL end

    // A pause's tail ends at anything but a VBL end.
    void close_tail() {
        if (tail >= one_frame_pause_tail) ++facts.one_frame_pauses;
        tail = -1;
    }
    // The first sounds of the frame after `frames_before` VBL ends, among
    // the frames that -o keeps.
    void note_first_sounds(int64_t frames_before) {
        if (sounding_this_frame != 0 && frames_before >= scan.offset_vbl) {
            for (int ch = 0; ch < volume_register_count; ++ch) {
                int64_t& first = facts.first_sound_frame[ch];
                if ((sounding_this_frame >> ch & 1U) != 0 && first == 0) first = frames_before + 1;
            }
        }
        sounding_this_frame = 0;
    }
    void frames_ended(int64_t ends) {
        k += ends;
        note_first_sounds(k - ends);
        facts.envelope_shapes |= shapes_this_frame;
        shapes_this_frame = 0;
        writes_since_end = 0;
        const int* volume = value_of + first_volume_register;
        if ((volume[0] | volume[1] | volume[2]) != 0) facts.last_sound_frame = k;
    }
    bool vbl_end() {
        if (!scan.too_long) scan.vbl_end();
        ++vbl_end_events;
        if (tail >= 0) ++tail;
        frames_ended(1);
        return true;
    }
    bool vbl_run(int n, int64_t ends) {
        if (!scan.too_long) scan.vbl_run(n, ends);
        close_tail();
        tail = 0;
        ++facts.pauses;
        facts.pause_frames += ends;
        pause_counts += n;
        frames_ended(ends);
        return true;
    }
    bool write(int code, int value) {
        if (!scan.too_long) scan.write(code, value);
        close_tail();
        ++writes_since_end;
        ++writes_by_code[code];
        value_of[code] = value;
        sounding_this_frame |= value != 0 ? volume_bit.bit[code] : 0U;
        shapes_this_frame |= code == envelope_shape_register ? 1U << (value & 0x0F) : 0U;
        return true;
    }
    void cut(int code, int64_t offset) {
        scan.cut(code, offset);
        facts.cut_code = code;
        facts.cut_offset = offset;
    }
    // The end of the log: writes after the last VBL end belong to a frame
    // that never ends, which no player plays, and whose shapes are none; a
    // sound there still counts, as the scan counts it.
    void finish() {
        close_tail();
        facts.writes_after_last_end = writes_since_end;
        note_first_sounds(k);
        facts.frames = k;
        facts.too_long = scan.too_long;
        for (int code = 0; code < 256; ++code) {
            if (code < chip_register_count) {
                facts.writes += writes_by_code[code];
                if (writes_by_code[code] != 0) facts.registers_written |= 1U << code;
            } else {
                facts.writes_to_no_register += writes_by_code[code];
            }
        }
    }
};

// Seconds with two decimals, rounded, by the conversion's divisor.
std::string seconds_text(int64_t frames, int32_t interrupt_freq) {
    const uint64_t freq = seconds_divisor(interrupt_freq);
    const uint64_t hundredths = (static_cast<uint64_t>(frames) * 100 + freq / 2) / freq;
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIu64 ".%02" PRIu64, hundredths / 100, hundredths % 100);
    return text;
}

// The numbers of the set bits, "none" when there are none.
std::string bit_list(uint32_t bits) {
    std::string text;
    for (int b = 0; b < 32; ++b) {
        if ((bits >> b & 1U) == 0) continue;
        if (!text.empty()) text += ' ';
        text += std::to_string(b);
    }
    return text.empty() ? "none" : text;
}

std::string frame_or_never(int64_t frame) {
    return frame == 0 ? "never" : std::to_string(frame);
}

// The pauses' form as the tails after them show it, and what the reading in
// force does to their length when it does not fit that form.
std::string pause_form(const log_facts& facts) {
    if (facts.pauses == 0) return "none";
    const bool fe1 = facts.run_frames == vbl_run_frames_fe1;
    const int64_t counts = facts.pause_frames / facts.run_frames;
    const std::string in_force = std::to_string(facts.pause_frames);
    const std::string other = std::to_string(counts * (fe1 ? vbl_run_frames : vbl_run_frames_fe1));
    if (facts.one_frame_pauses == 0) {
        if (!fe1) return "four-frame";
        return "four-frame, against -fe1: it makes the pauses " + in_force + " frames, where -fe4 makes them " + other;
    }
    std::string text = "one-frame? " + std::to_string(facts.one_frame_pauses) + " of " + std::to_string(facts.pauses) +
                       " pauses followed by four or more 0xFF";
    if (!fe1) text += ": try -fe1, which makes the pauses " + other + " frames, not " + in_force;
    return text;
}

// What -as leaves out, and why it leaves nothing out when a channel never
// sounds after the offset.
std::string start_text(const conversion_settings& settings, const log_facts& facts) {
    const int32_t start = derive_start_vbl(true, facts.analysis.first_sound_vbl, settings.offset_vbl);
    std::string silent;
    int silent_count = 0;
    for (int ch = 0; ch < volume_register_count; ++ch) {
        if (facts.first_sound_frame[ch] != 0) continue;
        if (silent_count > 0) silent += ", ";
        silent += channel_names[ch];
        ++silent_count;
    }
    std::string text = std::to_string(start);
    if (silent_count == 0) return text;
    text += settings.offset_vbl > 0 ? " (-as leaves out no more than -o: " : " (-as leaves nothing out: ";
    text += (silent_count == 1 ? "channel " : "channels ") + silent +
            (silent_count == 1 ? " never sounds)" : " never sound)");
    return text;
}

std::string count_of(int64_t count, const char* one, const char* many) {
    return std::to_string(count) + (count == 1 ? one : many);
}

std::string end_text(const log_facts& facts) {
    std::string text;
    const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
    if (facts.header.length < facts.header.events_offset()) {
        add("cut inside the header (" + std::to_string(facts.header.length) + " of " +
            std::to_string(facts.header.events_offset()) + " bytes)");
    }
    if (facts.end_mark_offset >= 0) {
        add("end mark (0xFD) at offset " + std::to_string(facts.end_mark_offset));
        const int64_t after = facts.size - facts.end_mark_offset - 1;
        if (after > 0) add(count_of(after, " byte", " bytes") + " written after the mark");
    }
    // A lone 0xFD at the very end is a mark, not a damaged write.
    if (facts.cut_offset >= 0 && facts.cut_code != end_mark_code) {
        add("cut inside an event at offset " + std::to_string(facts.cut_offset) +
            (facts.cut_code == vbl_run_code ? " (0xFE without its count)"
                                            : " (register " + std::to_string(facts.cut_code) + " without its value)"));
    }
    if (facts.writes_after_last_end > 0) {
        add(count_of(facts.writes_after_last_end, " write", " writes") + " after the last frame end");
    }
    return text.empty() ? "clean" : text;
}

std::string clock_text(const conversion_settings& settings) {
    const uint32_t default_clock = conversion_settings{}.chip_freq;
    const std::string clock = std::to_string(settings.chip_freq);
    return "not in the log (YM5 writes -cfreq, " +
           (settings.chip_freq == default_clock ? "default " + clock : "given " + clock) + ")";
}

// Stops at the first 0xFD that stands as a code; its value, if any, is the
// last byte read.
struct end_mark_finder {
    bool vbl_end() { return true; }
    bool vbl_run(int, int64_t) { return true; }
    bool write(int code, int) { return code != end_mark_code; }
    void cut(int, int64_t) {}
};

// The first end mark: a second reading up to it, made only when the first
// saw one, since a visitor does not learn the offset of a write.
bool find_end_mark(FILE* psg, const psg_event_layout& layout, log_facts& facts, bool written) {
    if (!written) {
        if (facts.cut_offset >= 0 && facts.cut_code == end_mark_code) facts.end_mark_offset = facts.cut_offset;
        return true;
    }
    if (!rewind_to_events(psg, layout.events_offset)) return false;
    end_mark_finder finder;
    facts.end_mark_offset = read_psg_events(psg, layout, finder) - 2;
    return !std::ferror(psg);
}

void print_fact(const char* key, const std::string& value) {
    std::printf("%s: %s\n", key, value.c_str());
}

}  // namespace

scan_status gather_log_facts(FILE* psg, const conversion_settings& settings, log_facts& facts) {
    const psg_header& header = facts.header;
    facts.frequency = choose_interrupt_freq(settings.interrupt_freq, header);
    // Out of its range the field gives way to the default, which lies inside it.
    facts.frequency_from = settings.interrupt_freq != 0                                         ? "-ifreq"
                           : header.has_freq_field() && facts.frequency == header.header_freq() ? "header"
                                                                                                : "default";
    facts.run_frames = settings.run_frames;
    const psg_event_layout layout{header.events_offset(), settings.run_frames};
    if (!rewind_to_events(psg, layout.events_offset)) return scan_status::read_error;

    info_visitor visit{psg_scan{facts.analysis, settings.offset_vbl}, facts};
    const int64_t end = read_psg_events(psg, layout, visit);
    if (std::ferror(psg)) return scan_status::read_error;
    visit.finish();
    facts.size = header.length < layout.events_offset ? header.length : end;
    visit.scan.finish();
    if (!find_end_mark(psg, layout, facts, visit.writes_by_code[end_mark_code] > 0)) return scan_status::read_error;
    facts.analysis.start_vbl =
        derive_start_vbl(settings.analyze_start, facts.analysis.first_sound_vbl, settings.offset_vbl);
    const int64_t other_scale = settings.run_frames == vbl_run_frames ? vbl_run_frames_fe1 : vbl_run_frames;
    facts.frames_other_reading = visit.vbl_end_events + visit.pause_counts * other_scale;
    return scan_status::ok;
}

void print_log_facts(const char* psg_name, const conversion_settings& settings, const log_facts& facts) {
    const psg_header& header = facts.header;
    const int64_t frames = facts.frames;
    print_fact("file", psg_name);
    print_fact("size", std::to_string(facts.size));
    print_fact("header", header.is_short() ? "short" : "full");
    print_fact("version", header.is_short() ? "none" : std::to_string(header.version()));
    print_fact("header frequency", header.has_freq_field() ? std::to_string(header.header_freq()) : "none");
    print_fact("frequency", std::to_string(facts.frequency));
    print_fact("frequency from", facts.frequency_from);
    print_fact("clock", clock_text(settings));
    print_fact("frames", std::to_string(frames));
    print_fact(facts.run_frames == vbl_run_frames ? "frames if -fe1" : "frames if -fe4",
               std::to_string(facts.frames_other_reading));
    print_fact("length", seconds_text(frames, facts.frequency));
    print_fact("pauses", std::to_string(facts.pauses) + " (" + std::to_string(facts.pause_frames) + " frames)");
    print_fact("pause form", pause_form(facts));
    print_fact("first sound A", frame_or_never(facts.first_sound_frame[0]));
    print_fact("first sound B", frame_or_never(facts.first_sound_frame[1]));
    print_fact("first sound C", frame_or_never(facts.first_sound_frame[2]));
    print_fact("start", start_text(settings, facts));
    if (facts.too_long) {
        print_fact("output frames", "none: more than " + std::to_string(psg_scan::max_vbls) +
                                        " frames, more than a YM file counts (a conversion ends with status " +
                                        std::to_string(status_psg_too_long) + ")");
        print_fact("output length", "none");
    } else {
        const int64_t written = output_frames(facts.analysis.tune_length, facts.analysis.start_vbl);
        print_fact("output frames", std::to_string(written));
        print_fact("output length", seconds_text(written, facts.frequency));
    }
    print_fact("registers written", bit_list(facts.registers_written));
    print_fact("writes", std::to_string(facts.writes));
    print_fact("writes to no register", std::to_string(facts.writes_to_no_register));
    print_fact("end", end_text(facts));
    print_fact("envelope", bit_list(facts.envelope_shapes));
    print_fact("last sound", frame_or_never(facts.last_sound_frame));
    print_fact("trailing silence", std::to_string(frames - facts.last_sound_frame));
}

int run_info(const conversion_settings& settings) {
    const std::string& psg_name = *settings.psg_file;
    FILE* psg = platform::open_file(psg_name, "rb");
    if (!psg) {
        print_header_failure(status_psg_unreadable, psg_name.c_str());
        return status_psg_unreadable;
    }
    log_facts facts;
    const int header_status = read_log_header(psg, facts.header);
    if (header_status != status_ok) {
        std::fclose(psg);
        print_header_failure(header_status, psg_name.c_str());
        return header_status;
    }
    const scan_status scan = gather_log_facts(psg, settings, facts);
    std::fclose(psg);
    if (scan == scan_status::read_error) {
        std::printf("Cannot read %s\n", psg_name.c_str());
        return status_read_error;
    }
    print_log_facts(psg_name.c_str(), settings, facts);
    return status_ok;
}
