// The KSS file that trackpack -kss writes, played two ways: in the
// project's Z80 runner as the format places it (the data at the load
// address, init once with A = the song, then play at the header's rate),
// where the chip's registers after each call must be the YM3 file's
// frames, masked, then the loop (register 13 written exactly where its
// byte is not 0xFF), and nothing is written outside the player's own bytes and
// its blocks; and in libgme, which must load it without a warning and
// render the tune, sounding while it plays and silent once a tune played
// once has ended.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "example_tunes.hpp"
#include "kss_file.hpp"
#include "msx_kss.hpp"
#include "msx_test_support.hpp"

#ifdef TONVEX_HAVE_Z80
#include "z80_machine.hpp"
#endif
#ifdef TONVEX_HAVE_LIBGME
#include <gme/gme.h>
#endif

namespace {

using namespace msx_test;

constexpr uint8_t select_port = 0xA0, write_port = 0xA1;

#if defined(TONVEX_HAVE_Z80) || defined(TONVEX_HAVE_LIBGME)
bytes kss_for(const bytes& ym, const msx_tune_play& play) {
    kss_layout layout;
    const bytes kss = kss_of(packed_tracks(ym), play, layout);
    EXPECT_FALSE(kss.empty()) << "data " << layout.data << " blocks " << layout.blocks << " room " << layout.room;
    return kss;
}
#endif

#ifdef TONVEX_HAVE_Z80

// The chip's writes of each call of play, from a KSS file in the runner.
struct kss_run {
    std::vector<std::vector<chip_write>> calls;
    std::string fault;
};

kss_run run_kss(const bytes& kss, std::size_t calls) {
    kss_run run;
    z80_machine machine;
    const unsigned load = le16(kss, 4), size = le16(kss, 6);
    EXPECT_EQ(kss.size(), kss_header_size + size);
    machine.load(static_cast<uint16_t>(load), kss.data() + kss_header_size, size);
    // The player writes its own code and variables, and the blocks from
    // tune_block_space to the stack's room; never its tracks.
    const unsigned blocks = le16(kss, kss_header_size + msx_kss_tune_block_space - load);
    machine.allow_writes(load, msx_kss_kss_end);
    machine.allow_writes(blocks, msx_kss_KSS_STACK_TOP - msx_kss_KSS_STACK_ROOM);
    z80_registers init;
    init.af = 0x0000;  // A = song 0
    EXPECT_TRUE(machine.call(static_cast<uint16_t>(le16(kss, 8)), init, 100000000ull));
    machine.port_writes().clear();
    for (std::size_t c = 0; c < calls; ++c) {
        z80_registers regs;
        EXPECT_TRUE(machine.call(static_cast<uint16_t>(le16(kss, 10)), regs, 10000000ull)) << "call " << c;
        std::vector<chip_write> writes;
        unsigned reg = 0x100;
        for (const port_write& w : machine.port_writes()) {
            if ((w.port & 0xFF) == select_port) reg = w.value;
            if ((w.port & 0xFF) == write_port) writes.push_back({reg, w.value});
        }
        machine.port_writes().clear();
        run.calls.push_back(writes);
    }
    run.fault = machine.fault();
    return run;
}

// Every example, as a looping tune: each call of play at 50 Hz writes one
// frame, the tune's frames in order, then from the loop frame again.
TEST(KssInRunner, PlaysEveryExampleThenTheLoop) {
    scoped_temp_dir dir;
    for (const char* example : {"arpeggio", "envelope", "pauses"}) {
        SCOPED_TRACE(example);
        const bytes ym = converted_example(dir, example);
        const std::size_t frames = ym3_frames(ym);
        const std::size_t loop = frames / 3;
        const kss_run run = run_kss(kss_for(ym, {frames, 50, static_cast<unsigned>(loop), false}), 2 * frames + 5);
        ASSERT_EQ(run.fault, "");
        chip_model chip;
        for (std::size_t c = 0; c < run.calls.size(); ++c)
            ASSERT_TRUE(plays_frames(chip, run.calls[c], ym, {played_frame(c, frames, loop)})) << "call " << c;
    }
}

// The pace: at other rates than the calls', frames are spread evenly over
// the calls, the total a second exactly the tune's rate; a tune played
// once sets the three volumes to 0 where the frame after its last is due,
// and writes nothing more.
TEST(KssInRunner, PlaysAtTheTunesRateFromTheCallsRate) {
    scoped_temp_dir dir;
    const bytes ym = converted_example(dir, "envelope");
    const std::size_t frames = ym3_frames(ym);
    const struct {
        unsigned rate;
        bool once;
    } rows[] = {
        {100, false},  // two frames a call at 50 Hz
        {25, false},   // one every other call
        {60, false},   // one a call at 60 Hz (no PAL flag)
        {90, false},   // three every two calls at 60 Hz
        {50, true},    // played once: silence after the last frame, then no more writes
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rate);
        const bytes kss = kss_for(ym, {frames, row.rate, 0, row.once});
        const unsigned ticks = kss_play_rate(row.rate);
        const std::size_t calls = 2 * frames * ticks / row.rate + 4;
        const kss_run run = run_kss(kss, calls);
        ASSERT_EQ(run.fault, "");
        std::size_t played = 0;
        bool silenced = false;
        chip_model chip;
        for (std::size_t c = 0; c < calls; ++c) {
            SCOPED_TRACE(c);
            // The frames due by the end of call c: floor((ticks - 1 + (c + 1) * rate) / ticks).
            const std::size_t due = (ticks - 1 + (c + 1) * row.rate) / ticks;
            std::vector<std::size_t> now;
            for (; played < due && !(row.once && played == frames); ++played)
                now.push_back(played_frame(played, frames, 0));
            if (row.once && played == frames && due > frames && !silenced) {
                // The frame after the last is due: the three volumes to 0
                // (a tune played once has one frame a call), then nothing more.
                ASSERT_TRUE(now.empty());
                ASSERT_EQ(run.calls[c], (std::vector<chip_write>{{8, 0}, {9, 0}, {10, 0}}));
                silenced = true;
                continue;
            }
            ASSERT_TRUE(plays_frames(chip, run.calls[c], ym, now));
        }
        EXPECT_EQ(silenced, row.once);
    }
}

#endif

#ifdef TONVEX_HAVE_LIBGME

// The peak of each 20 ms of libgme's rendering of song 0, for `seconds`.
std::vector<int> gme_peaks(const bytes& kss, double seconds, std::string& warning) {
    constexpr int sample_rate = 44100, window = sample_rate / 50;
    Music_Emu* emu = nullptr;
    EXPECT_EQ(gme_open_data(kss.data(), static_cast<long>(kss.size()), &emu, sample_rate), nullptr);
    if (!emu) return {};
    // libgme skips up to 2 seconds of silence at a track's start, and ends
    // a track after 6 seconds of it; neither, so that each window is its
    // frame of the tune.
    gme_ignore_silence(emu, 1);
    EXPECT_EQ(gme_start_track(emu, 0), nullptr);
    gme_info_t* info = nullptr;
    EXPECT_EQ(gme_track_info(emu, &info, 0), nullptr);
    if (info) {
        EXPECT_STREQ(info->system, "MSX");
    }
    gme_free_info(info);
    warning = gme_warning(emu) ? gme_warning(emu) : "";
    std::vector<int> peaks;
    std::vector<short> samples(2 * window);
    for (int w = 0; w < seconds * 50; ++w) {
        EXPECT_EQ(gme_play(emu, 2 * window, samples.data()), nullptr);
        int peak = 0;
        for (short s : samples) peak = std::max(peak, std::abs(int{s}));
        peaks.push_back(peak);
    }
    gme_delete(emu);
    return peaks;
}

// libgme plays the file as a KSS player: it sounds where the tune does,
// and a tune played once is silent from its end on, while a looping one
// plays on. Init (tune_start reads every stream's first run) takes a few
// of the player's frames before it calls play, which delays the whole tune
// by as many; the windows next to a change from sound to silence are left
// out, since the frames do not start on the windows' bounds.
TEST(KssInLibgme, SoundsForTheTunesLengthThenStopsOrLoops) {
    constexpr std::size_t most_delay = 5;  // frames
    scoped_temp_dir dir;
    const bytes ym = converted_example(dir, "arpeggio");
    const std::size_t frames = ym3_frames(ym);
    const double seconds = 2.0 * frames / 50;
    auto volume_up = [&](std::size_t f) {
        return ym[4 + 8 * frames + f] || ym[4 + 9 * frames + f] || ym[4 + 10 * frames + f];
    };
    std::size_t first_up = 0;
    while (first_up < frames && !volume_up(first_up)) ++first_up;
    for (bool once : {true, false}) {
        SCOPED_TRACE(once ? "played once" : "looping");
        std::string warning;
        const std::vector<int> peaks = gme_peaks(kss_for(ym, {frames, 50, 0, once}), seconds, warning);
        ASSERT_EQ(warning, "");
        ASSERT_EQ(peaks.size(), static_cast<std::size_t>(seconds * 50));
        std::size_t first_heard = 0;
        while (first_heard < peaks.size() && peaks[first_heard] == 0) ++first_heard;
        ASSERT_GE(first_heard, first_up);
        const std::size_t delay = first_heard - first_up;
        ASSERT_LE(delay, most_delay);
        // The tune's own frames where any of the three volumes is up.
        std::size_t sounding = 0, heard = 0;
        for (std::size_t f = 2; f + 2 < frames; ++f) {
            if (!volume_up(f)) continue;
            ++sounding;
            if (peaks[f + delay] > 0) ++heard;
        }
        EXPECT_GT(sounding, frames / 2);
        EXPECT_EQ(heard, sounding);
        const int after = *std::max_element(peaks.begin() + static_cast<long>(frames + delay + 2),
                                            peaks.begin() + static_cast<long>(frames + delay + first_up - 2));
        if (once) {
            EXPECT_EQ(after, 0) << "silent after the end";
        } else {
            EXPECT_EQ(after, 0) << "the loop's start is as silent as the tune's";
            EXPECT_GT(*std::max_element(peaks.begin() + static_cast<long>(frames + delay + first_up), peaks.end()), 0)
                << "the loop plays on";
        }
    }
}

#endif

}  // namespace
