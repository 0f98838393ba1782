// Hostile input: every prefix and single-byte mutations of valid files, and
// inputs that never come (a FIFO without a writer).

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "decoder_fixtures.hpp"
#include "driver.hpp"
#include "exit_status.hpp"
#include "memory_streams.hpp"
#include "track_packer.hpp"
#include "ym_writer.hpp"

namespace {

// Converts a whole file in memory through the driver's own header check and
// conversion; returns the exit status and checks the length of the output
// against its layout.
int convert_file(const bytes& file, bool ym5, bool debug) {
    memory_input in(file);
    conversion_settings settings;
    settings.ym5_format = ym5;
    settings.debug = debug;
    settings.analyze_start = true;
    memory_output out;
    tune_analysis analysis;
    testing::internal::CaptureStdout();
    psg_event_layout layout;
    int status = check_log_header(in.get(), "m.psg", settings, layout);
    if (status == status_ok) status = convert_log(in.get(), out.get(), settings, layout, "m.psg", analysis);
    testing::internal::GetCapturedStdout();
    if (status != status_ok) return status;
    const int64_t frames = std::max<int64_t>(0, analysis.tune_length - analysis.start_vbl);
    const int64_t expected = (ym5 ? ym5_header_size(settings.texts) + ym5_stream_count * frames + ym5_trailer_size
                                  : ym3_header_size + chip_register_count * frames) +
                             (debug ? 56 : 0);
    EXPECT_EQ(static_cast<int64_t>(out.take().size()), expected);
    return status;
}

TEST(Robustness, EveryPrefixOfALog) {
    const bytes log = read_file(SOURCE_DIR "/examples/envelope.psg");
    ASSERT_GT(log.size(), 100u);
    for (std::size_t n = 0; n <= log.size(); ++n) {
        SCOPED_TRACE(n);
        const bytes prefix(log.begin(), log.begin() + static_cast<long>(n));
        const int status = convert_file(prefix, n % 2 == 0, n % 3 == 0);
        EXPECT_EQ(status, n < 3 ? status_not_psg : status_ok);
    }
}

TEST(Robustness, SingleByteMutationsOfALog) {
    const bytes log =
        psg_log({0x07, 0x38, 0x08, 0x1F, 0x0D, 0x0E, 0xFF, 0x00, 0x20, 0xFE, 0x02, 0x09, 0x0C, 0xFF}, 16, 50);
    for (std::size_t at = 0; at < log.size(); ++at) {
        for (uint8_t value : {0x00, 0x0D, 0x0E, 0x11, 0x7F, 0xFD, 0xFE, 0xFF}) {
            bytes mutated = log;
            mutated[at] = value;
            const int status = convert_file(mutated, value & 1, value & 2);
            EXPECT_TRUE(status == status_ok || status == status_not_psg || status == status_version_unsupported)
                << at << " " << int(value);
        }
    }
}

// Decodes with a small cap and checks that the counts agree.
void decode_cleanly(const bytes& track) {
    const decoded d = decode_bytes(track, 1 << 16);
    EXPECT_EQ(d.raw.size(), static_cast<std::size_t>(d.total));
    EXPECT_LE(d.total, 1 << 16);
}

TEST(Robustness, SingleByteMutationsOfTracks) {
    std::mt19937 rng(5);
    bytes stream(200);
    for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<uint8_t>(i / 9 % 5);
    const bytes tracks[] = {worked_example, pack_track(stream, rng)};
    for (const bytes& track : tracks) {
        for (std::size_t at = 0; at < track.size(); ++at) {
            for (uint8_t value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
                bytes mutated = track;
                mutated[at] = value;
                decode_cleanly(mutated);
            }
        }
    }
}

// A FIFO that nobody writes: the program waits, as a Unix tool does, and
// changes nothing while it waits. The test ends it after two seconds.
TEST(Robustness, InputFifoWithoutWriterWaits) {
    const struct {
        const char* program;
        std::vector<std::string> args;
    } cases[] = {
        {TONVEX_BINARY, {"pipe", "out.ym"}},
        {TONVEX_BINARY, {"-c", "pipe", "out.ym"}},
        {DECODE_BINARY, {"pipe"}},
    };
    SKIP_ON_WINDOWS("FIFOs are POSIX");
#ifndef _WIN32
    for (const auto& c : cases) {
        scoped_temp_dir dir;
        ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0644), 0);
        write_text(dir.file("out.ym"), "keep");
        const run_result r = run_program(c.program, c.args, dir.path(), {}, 2);
        EXPECT_EQ(r.status, 128 + SIGALRM);
        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"out.ym", "pipe"}));
        EXPECT_EQ(read_text(dir.file("out.ym")), "keep");
    }
#else
    (void)cases;
#endif
}

}  // namespace
