#include "ym_writer.hpp"

#include <gtest/gtest.h>

#include "driver.hpp"
#include "exit_status.hpp"
#include "memory_streams.hpp"

namespace {

struct conversion {
    int status;
    bytes file;
    std::string console;
};

conversion convert(const bytes& log, conversion_settings settings) {
    if (settings.interrupt_freq == 0) settings.interrupt_freq = 50;
    memory_input in(log);
    memory_output out;
    tune_analysis analysis;
    testing::internal::CaptureStdout();
    const psg_event_layout layout{psg_header_size, settings.run_frames};
    const int status = convert_log(in.get(), out.get(), settings, layout, "t.psg", analysis);
    std::fflush(stdout);
    std::string console = testing::internal::GetCapturedStdout();
    return {status, out.take(), console};
}

conversion_settings ym5() {
    conversion_settings s;
    s.ym5_format = true;
    return s;
}

bytes concat(std::initializer_list<bytes> parts) {
    bytes all;
    for (const bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The YM5 header bytes for a frame count, a chip clock, a frequency and the
// three texts (78 bytes with the default texts).
bytes ym5_header(uint32_t frames, uint32_t clock = 1832727, uint16_t freq = 50, const ym5_texts& texts = {}) {
    bytes h = {'Y', 'M', '5', '!', 'L', 'e', 'O', 'n', 'A', 'r', 'D', '!'};
    auto be = [&](uint32_t v, int width) {
        for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) h.push_back(static_cast<uint8_t>(v >> shift));
    };
    be(frames, 4);
    be(1, 4);  // interleaved
    be(0, 2);  // digidrums
    be(clock, 4);
    be(freq, 2);
    be(0, 4);  // loop frame
    be(0, 2);  // extra data
    for (const std::string* text : {&texts.song_name, &texts.author_name, &texts.comment}) {
        h.insert(h.end(), text->begin(), text->end());
        h.push_back(0);
    }
    return h;
}

// Three VBLs: tone A fine 0x11, then 0x22 (written twice in VBL 2), mixer 0x38
// from VBL 1, volume A 0x1F (bit 4: envelope) from VBL 2, envelope shape 0x0E
// in VBL 2, and a write after the last end that reaches no frame.
const bytes three_vbls = psg_log({
    0x00, 0x11, 0x07, 0x38, 0xFF,                          // VBL 1
    0x00, 0x99, 0x00, 0x22, 0x08, 0x1F, 0x0D, 0x0E, 0xFF,  // VBL 2
    0xFF,                                                  // VBL 3
    0x00, 0x33,                                            // after the last end
});

TEST(YmWriter, Ym3ThreeVbls) {
    const conversion c = convert(three_vbls, {});
    ASSERT_EQ(c.status, status_ok);
    const bytes expected = {
        'Y',  'M',  '3',  '!', 0x11, 0x22, 0x22,  // 0 TNF-A: the later write of VBL 2 wins
        0,    0,    0,                            // 1
        0,    0,    0,                            // 2
        0,    0,    0,                            // 3
        0,    0,    0,                            // 4
        0,    0,    0,                            // 5
        0,    0,    0,                            // 6
        0x38, 0x38, 0x38,                         // 7 MIXER keeps its value
        0x00, 0x1F, 0x1F,                         // 8 VOL-A
        0,    0,    0,                            // 9
        0,    0,    0,                            // 10
        0,    0,    0,                            // 11
        0,    0,    0,                            // 12
        0xFF, 0x0E, 0xFF,                         // 13 ENV-T: written in VBL 2 only
    };
    EXPECT_EQ(c.file, expected);
    EXPECT_EQ(c.console,
              "Recorded in 50 Hz.\n"
              "Analyzing PSG data... Length: 0 sec (3 VBLs)\n\n"
              "Writing YM3 Header...\n"
              "Writing REG #00 (TNF-A)... (4)\n"  // the write after the last end counts
              "Writing REG #01 (TNF-B)... (0)\n"
              "Writing REG #02 (TNF-C)... (0)\n"
              "Writing REG #03 (TNC-A)... (0)\n"
              "Writing REG #04 (TNC-B)... (0)\n"
              "Writing REG #05 (TNC-C)... (0)\n"
              "Writing REG #06 (NOISE)... (0)\n"
              "Writing REG #07 (MIXER)... (1)\n"
              "Writing REG #08 (VOL-A)... (1)\n"
              "Writing REG #09 (VOL-B)... (0)\n"
              "Writing REG #10 (VOL-C)... (0)\n"
              "Writing REG #11 (ENS-1)... (0)\n"
              "Writing REG #12 (ENS-2)... (0)\n"
              "Writing REG #13 (ENV-T)... (1)\n");
}

TEST(YmWriter, Ym5ThreeVblsFromVbl2) {
    conversion_settings s = ym5();
    s.offset_vbl = 1;
    s.chip_freq = 2000000;
    s.interrupt_freq = 0x10032;  // only the low 16 bits reach the header
    const conversion c = convert(three_vbls, s);
    ASSERT_EQ(c.status, status_ok);
    EXPECT_EQ(c.file, concat({
                          ym5_header(2, 2000000, 0x32),
                          {0x22, 0x22},  // 0: VBLs 2 and 3
                          {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                          {0x38, 0x38},  // 7: set before the start, still there
                          {0x1F, 0x1F},  // 8
                          {0, 0, 0, 0, 0, 0, 0, 0},
                          {0x0E, 0xFF},  // 13
                          {0, 0, 0, 0},  // streams 14 and 15: no effects
                          {'E', 'n', 'd', '!'},
                      }));
}

TEST(YmWriter, Ym5ClockAndFrequencyFields) {
    const struct {
        uint32_t chip_freq;
        int32_t interrupt_freq;
        bytes clock;      // offset 22
        bytes frequency;  // offset 26
    } cases[] = {
        {1832727, 50, {0x00, 0x1B, 0xF7, 0x17}, {0x00, 0x32}},  // the defaults
        {2000000, 60, {0x00, 0x1E, 0x84, 0x80}, {0x00, 0x3C}},
        {0xFFFFFFFF, -50, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xCE}},  // the low 16 bits of -50
    };
    for (const auto& c : cases) {
        conversion_settings s = ym5();
        s.chip_freq = c.chip_freq;
        s.interrupt_freq = c.interrupt_freq;
        const bytes file = convert(psg_log({0xFF}), s).file;
        ASSERT_EQ(file.size(), 78u + 16u + 4u);
        EXPECT_EQ(bytes(file.begin() + 22, file.begin() + 26), c.clock);
        EXPECT_EQ(bytes(file.begin() + 26, file.begin() + 28), c.frequency);
    }
}

TEST(YmWriter, EmptyLogs) {
    EXPECT_EQ(convert(psg_log({}), {}).file, (bytes{'Y', 'M', '3', '!'}));
    EXPECT_EQ(convert(psg_log({}), ym5()).file, concat({ym5_header(0), {'E', 'n', 'd', '!'}}));
}

TEST(YmWriter, OffsetBeyondTheEndGivesEmptyStreamsAndFrameCount0) {
    conversion_settings s = ym5();
    s.offset_vbl = 120;
    const conversion c = convert(psg_log({0xFE, 25, 0x00, 0x01}), s);  // 100 VBLs
    EXPECT_EQ(c.file, concat({ym5_header(0), {'E', 'n', 'd', '!'}}));
    EXPECT_NE(c.console.find("Analyzing PSG data... Length: 2 sec (100 VBLs)\n"
                             " Start: 2 sec (120 VBLs) New Length: 0 sec (0 VBLs)\n\n"),
              std::string::npos)
        << c.console;
}

// An offset past the end gives 0 frames; the report says 0 too, never a
// negative length.
TEST(YmWriter, NewLengthNeverGoesNegative) {
    conversion_settings s;
    s.offset_vbl = 5444;
    const conversion c = convert(psg_log({0xFE, 0xFF, 0xFE, 0xFF, 0xFE, 0xFF}), s);  // 3060 VBLs
    EXPECT_NE(c.console.find(" Start: 108 sec (5444 VBLs) New Length: 0 sec (0 VBLs)\n"), std::string::npos)
        << c.console;
}

TEST(YmWriter, NegativeFrequencyGivesZeroSeconds) {
    conversion_settings s;
    s.interrupt_freq = -50;
    s.offset_vbl = 10;
    const conversion c = convert(psg_log({0xFE, 50}), s);  // 200 VBLs
    EXPECT_NE(c.console.find("Recorded in -50 Hz.\n"
                             "Analyzing PSG data... Length: 0 sec (200 VBLs)\n"
                             " Start: 0 sec (10 VBLs) New Length: 0 sec (190 VBLs)\n\n"),
              std::string::npos)
        << c.console;
}

TEST(YmWriter, DefaultTextsMakeThe78ByteHeader) {
    const bytes file = convert(psg_log({}), ym5()).file;
    ASSERT_EQ(file.size(), 78u + 4u);
    EXPECT_EQ(std::string(file.begin() + 34, file.begin() + 78),
              std::string("PSG Tune\0Unknown\0Converted with TONVEX ", 39) + tonvex_version + std::string(1, '\0'));
    EXPECT_EQ(ym5_header_size(ym5_texts{}), 78);
}

TEST(YmWriter, Ym5HeaderTexts) {
    const auto texts = [](const char* name, const char* author, const char* comment) {
        ym5_texts t;
        if (name) t.song_name = name;
        if (author) t.author_name = author;
        if (comment) t.comment = comment;
        return t;
    };
    const std::string long_text(5000, 'x');
    const struct {
        const char* what;
        ym5_texts texts;
        int64_t header_size;
    } cases[] = {
        {"all three empty: three NUL bytes", texts("", "", ""), 37},
        {"the name alone", texts("Axel", nullptr, nullptr), 78 - 8 + 4},
        {"the author alone", texts(nullptr, "A. Composer", nullptr), 78 - 7 + 11},
        {"the comment alone", texts(nullptr, nullptr, "ripped live"), 78 - 26 + 11},
        {"blanks and UTF-8 pass as they are", texts("Nöel  Song", "Jörg", "½ speed"), 34 + 11 + 5 + 8 + 3},
        {"no length limit", texts(long_text.c_str(), long_text.c_str(), long_text.c_str()), 34 + 15000 + 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        conversion_settings s = ym5();
        s.texts = c.texts;
        // Two frames of tone A = 0x21: the streams follow the header directly.
        const conversion conv = convert(psg_log({0x00, 0x21, 0xFF, 0xFF}), s);
        ASSERT_EQ(conv.status, status_ok);
        EXPECT_EQ(ym5_header_size(c.texts), c.header_size);
        bytes expected = ym5_header(2, 1832727, 50, c.texts);
        ASSERT_EQ(static_cast<int64_t>(expected.size()), c.header_size);
        const bytes streams = {0x21, 0x21};  // stream 0; the rest are zeros but stream 13
        expected.insert(expected.end(), streams.begin(), streams.end());
        expected.insert(expected.end(), 2 * 12, 0);
        expected.insert(expected.end(), {0xFF, 0xFF, 0, 0, 0, 0, 'E', 'n', 'd', '!'});
        EXPECT_EQ(conv.file, expected);
        // YM3 has no place for the texts: the same settings write the same file.
        s.ym5_format = false;
        conversion_settings plain;
        EXPECT_EQ(convert(psg_log({0x00, 0x21, 0xFF, 0xFF}), s).file,
                  convert(psg_log({0x00, 0x21, 0xFF, 0xFF}), plain).file);
    }
}

TEST(YmWriter, DebugMarkersAndTrace) {
    conversion_settings s = ym5();
    s.debug = true;
    const conversion c = convert(psg_log({0x0A, 0x05, 0xFF, 0x0A, 0xFE, 0xFF, 0x0A, 0x07}), s);
    // 2 frames; each of the 14 chip streams is preceded by "CHN" and 0x30 + r.
    ASSERT_EQ(c.file.size(), 78u + 16u * 2 + 4u + 14u * 4);
    std::size_t at = 78;
    for (int r = 0; r < 14; ++r) {
        EXPECT_EQ(bytes(c.file.begin() + at, c.file.begin() + at + 4),
                  (bytes{'C', 'H', 'N', static_cast<uint8_t>(0x30 + r)}))
            << r;
        at += 4 + 2;
    }
    EXPECT_EQ(bytes(c.file.begin() + 78 + 10 * 6, c.file.begin() + 78 + 10 * 6 + 6),
              (bytes{'C', 'H', 'N', ':', 0x05, 0xFE}));
    EXPECT_NE(c.console.find("Writing REG #10 (VOL-C)...5,254,7, (3)\n"), std::string::npos) << c.console;
    EXPECT_NE(c.console.find("Writing REG #09 (VOL-B)... (0)\n"), std::string::npos);
}

TEST(YmWriter, WriteCutOffByTheEndOfTheLog) {
    conversion_settings s;
    s.debug = true;
    const conversion c = convert(psg_log({0xFF, 0x05, 0x01, 0x05}), s);
    EXPECT_NE(c.console.find("Writing REG #05 (TNC-C)...1,-1, (2)\n"), std::string::npos) << c.console;
    EXPECT_EQ(c.file.size(), 4u + 14u * 4u + 14u);  // one frame, no byte for the cut-off write
}

struct stream_case {
    const char* what;
    bytes events;
    int register_number;
    int32_t start_vbl;
    bytes stream;
    int32_t count;
};

const stream_case stream_cases[] = {
    {"never written: zeros", {0xFF, 0xFF}, 3, 0, {0, 0}, 0},
    {"written only before the start keeps the last of those",
     {0x02, 0x05, 0xFF, 0x02, 0x06, 0xFF, 0xFF, 0xFF},
     2,
     2,
     {6, 6},
     2},
    {"all 8 bits of a value", {0x06, 0xFF, 0xFF}, 6, 0, {0xFF}, 1},
    {"start 2 of 5 VBLs",
     {0x01, 0x01, 0xFF, 0x01, 0x02, 0xFF, 0x01, 0x03, 0xFF, 0x01, 0x04, 0xFF, 0x01, 0x05, 0xFF},
     1,
     2,
     {3, 4, 5},
     5},
    {"a run of three groups of four repeats the current value", {0x04, 0x09, 0xFE, 0x03}, 4, 0, bytes(12, 9), 1},
    {"a run inside the skipped start", {0x04, 0x09, 0xFE, 0x03, 0xFF}, 4, 2, bytes(11, 9), 1},
    {"envelope: marks only the frames that write it",
     {0x0D, 0x0A, 0xFF, 0xFF, 0x0D, 0x1C, 0xFF},
     13,
     0,
     {0x0A, 0xFF, 0x0C},
     2},
    {"envelope: a shape set before the start is set up in the first frame",
     {0x0D, 0x08, 0xFF, 0xFF, 0xFF},
     13,
     1,
     {0x08, 0xFF},
     1},
    {"envelope: a write 0x0F stays distinct from the mark", {0x0D, 0x0F, 0xFF, 0xFF}, 13, 0, {0x0F, 0xFF}, 1},
    {"envelope: never written", {0xFF, 0xFF}, 13, 0, {0xFF, 0xFF}, 0},
    {"envelope: a run after a write marks its first VBL", {0x0D, 0x04, 0xFE, 0x01}, 13, 0, {0x04, 0xFF, 0xFF, 0xFF}, 1},
};

TEST(RegisterStream, TableOfStreams) {
    for (const stream_case& c : stream_cases) {
        SCOPED_TRACE(c.what);
        memory_input in(psg_log(c.events));
        memory_output out;
        const stream_pass_result pass =
            write_register_stream(c.register_number, in.get(), out.get(), c.start_vbl, false, psg_event_layout{});
        EXPECT_TRUE(pass.read_ok);
        EXPECT_EQ(pass.count, c.count);
        EXPECT_EQ(out.take(), c.stream);
    }
}

TEST(RegisterStream, RunsCountInGroupsOfFourUnlessFe1) {
    const bytes log = psg_log({0x03, 0x07, 0xFE, 0x02, 0xFF});
    {
        memory_input in(log);
        memory_output out;
        write_register_stream(3, in.get(), out.get(), 6, false, psg_event_layout{});
        EXPECT_EQ(out.take(), (bytes{7, 7, 7}));  // VBLs 7, 8 and 9 of 9
    }
    {
        memory_input in(log);
        memory_output out;
        write_register_stream(3, in.get(), out.get(), 1, false, psg_event_layout{psg_header_size, vbl_run_frames_fe1});
        EXPECT_EQ(out.take(), (bytes{7, 7}));  // VBLs 2 and 3 of 3
    }
}

TEST(RegisterStream, ShortHeaderEventsStartAtOffset4) {
    // The 0xFF at offset 4 is the first VBL end; bytes 5 on are events.
    const bytes log = {'P', 'S', 'G', 0x1A, 0xFF, 0x02, 0x05, 0xFF, 0x02, 0x06, 0xFE, 0x01};
    memory_input in(log);
    memory_output out;
    const stream_pass_result pass =
        write_register_stream(2, in.get(), out.get(), 0, false, psg_event_layout{short_psg_header_size, 4});
    EXPECT_EQ(pass.count, 2);
    EXPECT_EQ(out.take(), (bytes{0, 5, 6, 6, 6, 6}));
}

TEST(RegisterNames, InTableOrder) {
    const char* const expected[] = {"TNF-A", "TNF-B", "TNF-C", "TNC-A", "TNC-B", "TNC-C", "NOISE",
                                    "MIXER", "VOL-A", "VOL-B", "VOL-C", "ENS-1", "ENS-2", "ENV-T"};
    for (int r = 0; r < 14; ++r) EXPECT_STREQ(register_names[r], expected[r]);
}

}  // namespace

#ifdef TONVEX_HAVE_FAILING_INPUT
namespace {

conversion convert_failing(const bytes& log, std::size_t good_bytes, bool seekable) {
    conversion_settings settings;
    settings.interrupt_freq = 50;
    settings.debug = true;
    failing_input in(log, good_bytes, seekable);
    memory_output out;
    tune_analysis analysis;
    testing::internal::CaptureStdout();
    read_psg_header(in.get());
    const psg_event_layout layout{psg_header_size, settings.run_frames};
    const int status = convert_log(in.get(), out.get(), settings, layout, "t.psg", analysis);
    std::fflush(stdout);
    std::string console = testing::internal::GetCapturedStdout();
    return {status, out.take(), console};
}

TEST(ReadErrors, EndThePassWithStatus6) {
    const bytes log = psg_log({0x00, 0x01, 0xFF, 0x00, 0x02, 0xFF});
    // Fails in the scan, after the header.
    conversion c = convert_failing(log, 18, true);
    EXPECT_EQ(c.status, status_read_error);
    EXPECT_EQ(c.console, "Recorded in 50 Hz.\nAnalyzing PSG data...\nCannot read t.psg\n");

    // The failure point lies beyond the data, so every pass reaches the end
    // cleanly: no error at all.
    c = convert_failing(log, 1000, true);
    EXPECT_EQ(c.status, status_ok);

    // A log that cannot be positioned again (a pipe) fails at the scan.
    c = convert_failing(log, 1000, false);
    EXPECT_EQ(c.status, status_read_error);
    EXPECT_NE(c.console.find("Analyzing PSG data...\nCannot read t.psg\n"), std::string::npos) << c.console;
}

// A conversion in memory of a log that changes between its passes.
struct changing_log_run {
    int status;
    tune_analysis analysis;
    bytes file;
    std::string console;
};

changing_log_run convert_changing(growing_input& in, bool ym5) {
    conversion_settings settings;
    settings.interrupt_freq = 50;
    settings.ym5_format = ym5;
    memory_output out;
    changing_log_run run{};
    testing::internal::CaptureStdout();
    read_psg_header(in.get());
    run.status = convert_log(in.get(), out.get(), settings, psg_event_layout{}, "t.psg", run.analysis);
    run.console = testing::internal::GetCapturedStdout();
    run.file = out.take();
    return run;
}

// Every pass after the scan stops where the scan did: a log that grows
// while it is converted still gives a file whose streams are as long as its
// header says, and a trailing write the scan saw is counted in every pass.
TEST(GrowingLog, StreamsHoldTheFramesTheScanCounted) {
    const bytes log = psg_log({0x00, 0x01, 0xFF, 0x00, 0x02, 0xFF, 0x00, 0x03});
    for (const bool ym5 : {false, true}) {
        SCOPED_TRACE(ym5 ? "YM5" : "YM3");
        growing_input in(log, {0xFF, 0x00, 0x09, 0xFF});
        const changing_log_run run = convert_changing(in, ym5);
        ASSERT_EQ(run.status, status_ok);
        EXPECT_EQ(run.analysis.tune_length, 2);
        const bytes& file = run.file;
        const std::string& console = run.console;
        const std::size_t header = ym5 ? 78 : 4;
        ASSERT_EQ(file.size(), ym5 ? header + 16 * 2 + 4 : header + 14 * 2);
        EXPECT_EQ(file[header], 1);
        EXPECT_EQ(file[header + 1], 2);
        EXPECT_NE(console.find("Writing REG #00 (TNF-A)... (3)\n"), std::string::npos) << console;
    }
}

// A log that shrinks after the scan: the passes cannot reach the scan's end,
// and the streams would hold fewer frames than the header says. That is a
// failed read, not a finished conversion.
TEST(ShrinkingLog, IsAReadErrorNotASuccess) {
    const bytes log = psg_log({0x00, 0x01, 0xFF, 0x00, 0x02, 0xFF, 0x00, 0x03, 0xFF});
    growing_input in(log, {}, log.size() - 3);
    const changing_log_run run = convert_changing(in, false);
    EXPECT_EQ(run.status, status_read_error);
    EXPECT_EQ(run.analysis.tune_length, 3);
    EXPECT_NE(run.console.find("Writing REG #00 (TNF-A)...\nCannot read t.psg\n"), std::string::npos) << run.console;
}

TEST(ReadErrors, InAStreamPassKeepTheTraceWithoutTheCount) {
    // The error comes after the first write's value byte, in every pass; the
    // scan sees it as well, so use a stream over a log whose scan is clean
    // and a second stream for the pass.
    const bytes log = psg_log({0x00, 0x01, 0xFF, 0x00, 0x02, 0xFF});
    failing_input in(log, 18, true);
    memory_output out;
    testing::internal::CaptureStdout();
    const stream_pass_result pass = write_register_stream(0, in.get(), out.get(), 0, true, psg_event_layout{});
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1,");
    EXPECT_FALSE(pass.read_ok);
}

}  // namespace
#else
TEST(ReadErrors, NeedAFailingStream) {
    GTEST_SKIP() << "not on Windows: a stream that fails part way needs fopencookie";
}
#endif

namespace {

// The stream pass reads the log in chunks of 65536 bytes from the first
// event on; an event that a chunk boundary cuts in two must read as one.
// `head_end` ends exactly at the boundary, `tail` follows it. Filler before
// them: one frame, writes to no register, and one more frame when the
// boundary falls on an odd byte.
struct boundary_log {
    bytes events;
    std::size_t filler_frames;
};

boundary_log across_the_boundary(const bytes& head_end, const bytes& tail) {
    constexpr std::size_t chunk = 65536;
    boundary_log log{{0xFF}, 1};
    while (log.events.size() + 2 <= chunk - head_end.size()) log.events.insert(log.events.end(), {0x0E, 0x00});
    if (log.events.size() < chunk - head_end.size()) {
        log.events.push_back(0xFF);
        ++log.filler_frames;
    }
    log.events.insert(log.events.end(), head_end.begin(), head_end.end());
    log.events.insert(log.events.end(), tail.begin(), tail.end());
    return log;
}

TEST(YmWriter, EventsCutByTheReadChunk) {
    const struct {
        const char* what;
        bytes head_end;      // the last bytes before the boundary
        bytes tail;          // the first bytes after it
        std::size_t frames;  // after the filler
        uint8_t last_value;  // register 0 in the last frame
        int32_t count;       // writes to register 0
    } cases[] = {
        {"a write's value after the boundary", {0x00}, {0x42, 0xFF}, 1, 0x42, 1},
        {"a run's count after the boundary", {0x00, 0x42, 0xFE}, {0x03}, 12, 0x42, 1},
        {"a VBL end just before the boundary", {0x00, 0x42, 0xFF}, {}, 1, 0x42, 1},
        {"a write cut off by the end, at the boundary", {0x00, 0x42, 0xFF, 0x00}, {}, 1, 0x42, 2},
        {"a write cut off by the end, after it", {0x00, 0x42, 0xFF}, {0x00}, 1, 0x42, 2},
        {"a run cut off by the end, after it", {0x00, 0x42, 0xFF}, {0xFE}, 1, 0x42, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const boundary_log log = across_the_boundary(c.head_end, c.tail);
        conversion_settings s;
        s.debug = c.count > 1;  // also the debug pass, which traces the lost value as -1
        const conversion conv = convert(psg_log(log.events), s);
        ASSERT_EQ(conv.status, status_ok);
        const std::size_t marker = s.debug ? 4 : 0;
        const std::size_t frames = log.filler_frames + c.frames;
        ASSERT_EQ(conv.file.size(), 4 + 14 * (frames + marker));
        // Stream 0: frame 1 before any write, then the value.
        EXPECT_EQ(conv.file[4 + marker], 0);
        EXPECT_EQ(conv.file[4 + marker + frames - 1], c.last_value);
        const std::string line = "Writing REG #00 (TNF-A)..." + std::string(c.count > 1 ? "66,-1," : "") + " (" +
                                 std::to_string(c.count) + ")\n";
        EXPECT_NE(conv.console.find(line), std::string::npos) << conv.console.substr(0, 400);
    }
}

}  // namespace
