// The .ay files of trackpack -ay and -ay-cpc in a player of their own
// kind: libgme (Debian: libgme-dev) loads each, reports the song's name,
// author, comment and length as the YM file gave them, and renders audio
// whose loudness follows the tune's volumes frame by frame, at the pitch
// of the tune's periods on the machine's clock (which libgme takes from
// the ports the program writes: a CPC's are another chip's clock than a
// Spectrum's), through the loop and on.

#include <gme/gme.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "loop_tunes.hpp"
#include "test_support.hpp"

namespace {

constexpr long sample_rate = 44100;                 // Hz
constexpr long frame_samples = sample_rate / 50;    // per channel, a frame of 1/50 s
constexpr unsigned tone_period = 0x11C;             // channel A's, in the chip's clock / 16
constexpr uint8_t loud = 15, soft = 9, silent = 0;  // channel A's volumes
constexpr std::size_t segment = 10;                 // frames of one volume
constexpr std::size_t segments = 9;

struct machine_row {
    const char* option;
    uint32_t clock;  // the chip's, Hz
};
const machine_row machines[] = {{"-ay", 1773400}, {"-ay-cpc", 1000000}};

uint8_t volume_of_segment(std::size_t s) {
    static const uint8_t pattern[] = {loud, silent, soft, loud, silent, loud, soft, silent, loud};
    return pattern[s % (sizeof pattern)];
}

// A tone on channel A alone whose volume changes every `segment` frames,
// looping from the fourth segment.
loop_tune volume_tune() {
    loop_tune t;
    t.frames = segment * segments;
    t.loop = 3 * segment;
    t.name = "Volume steps";
    t.author = "Someone";
    t.comment = "Made for a test";
    for (std::size_t f = 0; f < t.frames; ++f) {
        const uint8_t regs[14] = {static_cast<uint8_t>(tone_period & 0xFF),
                                  static_cast<uint8_t>(tone_period >> 8),
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0x3E,  // tone A only
                                  volume_of_segment(f / segment),
                                  0,
                                  0,
                                  0,
                                  0,
                                  0xFF};
        for (int r = 0; r < 14; ++r) t.streams[static_cast<std::size_t>(r)].push_back(regs[r]);
    }
    return t;
}

struct rendered {
    std::vector<double> rms;     // a frame's
    std::vector<int> crossings;  // upward zero crossings in a frame
};

rendered render(Music_Emu* emu, std::size_t frames) {
    rendered out;
    std::vector<short> buffer(2 * frame_samples);
    for (std::size_t f = 0; f < frames; ++f) {
        EXPECT_EQ(gme_play(emu, static_cast<int>(buffer.size()), buffer.data()), nullptr);
        double sum = 0, mean = 0;
        for (long i = 0; i < frame_samples; ++i) mean += buffer[2 * i];
        mean /= frame_samples;
        int crossings = 0;
        for (long i = 0; i < frame_samples; ++i) {
            const double v = buffer[2 * i] - mean;
            sum += v * v;
            if (i > 0 && buffer[2 * (i - 1)] - mean < 0 && v >= 0) ++crossings;
        }
        out.rms.push_back(std::sqrt(sum / frame_samples));
        out.crossings.push_back(crossings);
    }
    return out;
}

TEST(AyGme, LoadsReportsAndRendersTheTuneOnEachMachine) {
    const loop_tune tune = volume_tune();
    for (const machine_row& m : machines) {
        SCOPED_TRACE(m.option);
        scoped_temp_dir dir;
        write_file(dir.file("steps.ym"), ym5_of(tune, m.clock, 50));
        const run_result made = run_program(TRACKPACK_BINARY, {m.option, "steps.ym", "t.ay"}, dir.path());
        ASSERT_EQ(made.status, 0) << made.err;
        const bytes file = read_file(dir.file("t.ay"));

        Music_Emu* emu = nullptr;
        ASSERT_EQ(gme_open_data(file.data(), static_cast<long>(file.size()), &emu, sample_rate), nullptr);
        ASSERT_EQ(gme_track_count(emu), 1);
        gme_info_t* info = nullptr;
        ASSERT_EQ(gme_track_info(emu, &info, 0), nullptr);
        EXPECT_STREQ(info->song, tune.name.c_str());
        EXPECT_STREQ(info->author, tune.author.c_str());
        EXPECT_STREQ(info->comment, tune.comment.c_str());
        EXPECT_EQ(info->length, static_cast<int>(tune.frames * 20)) << "ms";
        gme_free_info(info);
        EXPECT_EQ(gme_warning(emu), nullptr);

        gme_ignore_silence(emu, 1);  // from the first frame, silent or not
        ASSERT_EQ(gme_start_track(emu, 0), nullptr);
        const std::size_t played = tune.frames + 2 * (tune.frames - tune.loop);
        const rendered audio = render(emu, played + 8);
        gme_delete(emu);

        // The tune starts loud: its first frame sounds in the first loud
        // window, after INIT and the first interrupt (libgme's own latency
        // besides), a few frames in.
        std::size_t lag = 0;
        while (lag < audio.rms.size() && audio.rms[lag] < 300) ++lag;
        ASSERT_LE(lag, 6u) << "the tune starts within 6 frames";
        // The frames well inside each segment, where a window of 1/50 s
        // holds one frame's sound whatever the fraction of a frame the
        // latency is.
        double level[16] = {};
        int counted[16] = {};
        for (std::size_t f = 0; f < played; ++f) {
            if (f % segment < 2 || f % segment >= segment - 1) continue;
            const uint8_t volume = tune.byte_at(f, 8);
            const double rms = audio.rms[f + lag];
            level[volume] += rms, ++counted[volume];
            if (volume == silent) {
                EXPECT_LT(rms, 50) << "frame " << f << " silent";
            } else {
                // The tone's pitch: the chip's clock / 16 / the period.
                const double hz = m.clock / 16.0 / tone_period;
                EXPECT_NEAR(audio.crossings[f + lag], hz / 50, hz / 50 * 0.1 + 1) << "frame " << f;
            }
        }
        for (uint8_t v : {loud, soft, silent}) ASSERT_GT(counted[v], 0) << int{v};
        const double loud_rms = level[loud] / counted[loud], soft_rms = level[soft] / counted[soft];
        EXPECT_GT(soft_rms, 300);
        EXPECT_GT(loud_rms, 2.5 * soft_rms) << "six steps of the chip's volume are about 18 dB";
        // The same loudness in each loud frame, in the first pass and the loops.
        for (std::size_t f = 0; f < played; ++f) {
            if (f % segment < 2 || f % segment >= segment - 1 || tune.byte_at(f, 8) != loud) continue;
            EXPECT_NEAR(audio.rms[f + lag], loud_rms, loud_rms * 0.1) << "frame " << f;
        }
    }
}

}  // namespace
