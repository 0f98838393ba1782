// The converter's log handling on an in-memory log: header test (the full
// and the 4-byte header), frequency, scan, start, every stream pass, both
// layouts, debug on and off, pauses of four frames and of one (-fe1), and
// -info's facts against the conversion's counts, and -q, which must leave
// the file as it is.
// The first two input bytes choose the settings; the rest is the log.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "counting_sink.hpp"
#include "driver.hpp"
#include "exit_status.hpp"
#include "log_info.hpp"
#include "psg_log.hpp"
#include "ym_writer.hpp"

namespace {
constexpr int32_t max_fuzz_frames = 1 << 18;  // keeps one input's output small
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_stdout();
    if (size < 2) return 0;
    conversion_settings settings;
    const uint8_t flags = data[0];
    settings.ym5_format = flags & 1;
    settings.debug = flags & 2;
    settings.run_frames = flags & 4 ? vbl_run_frames_fe1 : vbl_run_frames;
    settings.analyze_start = flags & 8;
    settings.interrupt_freq = flags & 16 ? static_cast<int8_t>(data[1]) : 0;
    settings.offset_vbl = static_cast<int8_t>(data[1]) * (flags & 32 ? 1000 : 1);
    if (flags & 64) settings.texts = {"", "", ""};
    if (flags & 128) settings.texts.song_name.assign(static_cast<std::size_t>(data[1]) * 7, 'n');
    std::vector<uint8_t> log(data + 2, data + size);
    log.push_back(0);  // fmemopen wants a buffer even for an empty log

    FILE* psg = fmemopen(log.data(), log.size() - 1, "rb");
    if (!psg) return 0;
    psg_event_layout layout;
    if (check_log_header(psg, "fuzz.psg", settings, layout) != status_ok) {
        std::fclose(psg);
        return 0;
    }
    if (settings.interrupt_freq == 0) std::abort();

    tune_analysis probe;
    if (analyze_psg_log(psg, layout, settings.offset_vbl, probe) != scan_status::ok) std::abort();
    if (probe.tune_length > max_fuzz_frames) {
        std::fclose(psg);
        return 0;
    }

    char* out_data = nullptr;
    size_t out_size = 0;
    FILE* out = open_memstream(&out_data, &out_size);
    tune_analysis analysis;
    const int status = convert_log(psg, out, settings, layout, "fuzz.psg", analysis);
    std::fclose(out);
    if (status != status_ok) std::abort();

    // -info reads the log as the conversion did: the same frames and the
    // same start, and the other reading's frames as a scan in it counts them.
    log_facts facts;
    if (std::fseek(psg, 0, SEEK_SET) != 0 || read_log_header(psg, facts.header) != status_ok) std::abort();
    if (gather_log_facts(psg, settings, facts) != scan_status::ok) std::abort();
    if (facts.analysis.tune_length != analysis.tune_length || facts.analysis.start_vbl != analysis.start_vbl) {
        std::abort();
    }
    psg_event_layout other = layout;
    other.run_frames = layout.run_frames == vbl_run_frames ? vbl_run_frames_fe1 : vbl_run_frames;
    tune_analysis other_analysis;
    const scan_status other_scan = analyze_psg_log(psg, other, settings.offset_vbl, other_analysis);
    if (other_scan == scan_status::ok && other_analysis.tune_length != facts.frames_other_reading) std::abort();
    std::fclose(psg);

    // The file's length follows from the layout and the frame count.
    const int64_t frames = analysis.tune_length > analysis.start_vbl ? analysis.tune_length - analysis.start_vbl : 0;
    const int64_t markers = settings.debug ? 14 * 4 : 0;
    const int64_t header_size = settings.ym5_format ? ym5_header_size(settings.texts) : ym3_header_size;
    const int64_t expected = settings.ym5_format ? header_size + ym5_stream_count * frames + ym5_trailer_size + markers
                                                 : header_size + chip_register_count * frames + markers;
    if (static_cast<int64_t>(out_size) != expected) std::abort();
    if (analysis.start_vbl < 0) std::abort();

    // Stream 13 holds only envelope shapes (0x00-0x0F) and the "not written" mark.
    const int64_t marker = settings.debug ? 4 : 0;
    const int64_t stream13 = header_size + 13 * (frames + marker) + marker;
    for (int64_t i = 0; i < frames; ++i) {
        const uint8_t b = static_cast<uint8_t>(out_data[stream13 + i]);
        if (b > 0x0F && b != 0xFF) std::abort();
    }
    if (settings.ym5_format &&
        std::memcmp(out_data + out_size - ym5_trailer_size, ym5_layout.trailer, ym5_trailer_size) != 0)
        std::abort();

    // -q changes what is printed, never a byte of the file: every input is
    // converted again the other way (which also runs the debug trace with
    // and without its values).
    conversion_settings other_quiet = settings;
    other_quiet.quiet = !settings.quiet;
    char* quiet_data = nullptr;
    size_t quiet_size = 0;
    FILE* quiet_out = open_memstream(&quiet_data, &quiet_size);
    FILE* again = fmemopen(log.data(), log.size() - 1, "rb");
    if (!again || check_log_header(again, "fuzz.psg", other_quiet, layout) != status_ok) std::abort();
    tune_analysis quiet_analysis;
    if (convert_log(again, quiet_out, other_quiet, layout, "fuzz.psg", quiet_analysis) != status_ok) std::abort();
    std::fclose(again);
    std::fclose(quiet_out);
    if (quiet_size != out_size || std::memcmp(quiet_data, out_data, out_size) != 0) std::abort();
    std::free(quiet_data);
    std::free(out_data);
    return 0;
}
