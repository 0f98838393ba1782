/*
 * Reads and checks a log's header, settles the frequency, and scans the events for the tune's
 * length and first sounds. The scan rewinds to the first event and lets a psg_scan visitor do the
 * counting. derive_start_vbl and output_frames then turn its counts into the first VBL kept and
 * the number of frames left.
 */
#include "psg_log.hpp"
#include "platform.hpp"
#include "psg_events.hpp"

#include <cstdint>

psg_header read_psg_header(FILE* psg) {
    psg_header header;
    for (auto& byte : header.bytes) {
        const int c = getc(psg);
        if (c == EOF) break;  // the rest stays 0
        byte = static_cast<uint8_t>(c);
        ++header.length;
    }
    return header;
}

psg_header_status check_psg_header(const psg_header& header) {
    if (header.bytes[0] != 'P' || header.bytes[1] != 'S' || header.bytes[2] != 'G') return psg_not_psg;
    // Must come before the version test, which would refuse the 0xFF of a short header as version
    // 255.
    if (header.is_short()) return psg_ok;
    if (header.version() > psg_max_version) return psg_version_unsupported;
    return psg_ok;
}

int32_t choose_interrupt_freq(int32_t command_line_freq, const psg_header& header) {
    if (command_line_freq != 0) return command_line_freq;
    const int32_t candidate = header.has_freq_field() ? header.header_freq() : 0;
    // A header without a frequency field arrives here as 0 and so falls to the default too.
    if (candidate < min_header_freq || candidate > max_header_freq) return default_interrupt_freq;
    return candidate;
}

bool rewind_to_events(FILE* psg, long events_offset) {
    // Read past the header rather than seek to the first event, which not
    // every stream allows when the log is shorter than its header.
    if (std::fseek(psg, 0, SEEK_SET) != 0) return false;
    for (long i = 0; i < events_offset && platform::read_byte(psg) != EOF; ++i) {
    }
    return true;
}

scan_status analyze_psg_log(FILE* psg, const psg_event_layout& layout, int32_t offset_vbl, tune_analysis& analysis,
                            int64_t* events_end) {
    // Cleared first, because a failed rewind or a too_long scan returns before finish() fills
    // them.
    analysis.tune_length = 0;
    for (auto& entry : analysis.first_sound_vbl) entry = 0;
    if (!rewind_to_events(psg, layout.events_offset)) return scan_status::read_error;
    psg_scan scan{analysis, offset_vbl};
    const int64_t end = read_psg_events(psg, layout, scan);
    if (events_end) *events_end = end;
    if (scan.too_long) return scan_status::too_long;
    scan.finish();
    return std::ferror(psg) ? scan_status::read_error : scan_status::ok;
}

int32_t derive_start_vbl(bool analyze_start, const int32_t (&first_sound_vbl)[volume_register_count],
                         int32_t offset_vbl) {
    int32_t start = 0;
    if (analyze_start) {
        start = first_sound_vbl[0];
        for (int32_t entry : first_sound_vbl) {
            // A silent channel's 0 wins: 120, 0 and 300 give 0, so nothing is trimmed.
            if (entry < start) start = entry;
        }
    }
    // Recorded sounds lie beyond the offset, so it wins only over a start of 0.
    return start < offset_vbl ? offset_vbl : start;
}

int32_t output_frames(int32_t tune_length, int32_t start_vbl) {
    const int32_t frames = tune_length - start_vbl;  // both are >= 0, so this cannot overflow
    // A tune of 100 VBLs started at 150 gives 0, not -50.
    return frames > 0 ? frames : 0;
}
