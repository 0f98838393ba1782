// The cartridge that trackpack -msx-rom writes, on openMSX with the free
// C-BIOS, headless (no video, no sound, no throttle). openmsx_record.tcl
// records the sound chip's writes once the cartridge's code runs, with
// the VDP's interrupt count: after C-BIOS's own start-up, each interrupt
// must leave the chip as one frame of the YM3 file has it, masked, in
// order, then the frames again from the loop frame (the player writes a
// register where it changes, and register 13 wherever its byte is not
// 0xFF: see msx_test_support.hpp); on a 60 Hz machine a 50 Hz tune drops no
// frame and repeats none, spread evenly; a cartridge with the ASCII16
// mapper plays through its banks, a track of more than two of them
// through the banks after. The tests skip, saying why, where
// openMSX or C-BIOS is missing. Each run has a time limit; all of them
// take a few seconds (the longest, 21 minutes of music, about 12).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>

#include "example_tunes.hpp"
#include "msx_ram.hpp"
#include "msx_rom.hpp"
#include "msx_test_support.hpp"

namespace {

using namespace msx_test;

constexpr int openmsx_time_limit = 120;  // seconds of real time a run may take
constexpr double logo_seconds = 3.5;     // C-BIOS's start-up, with room

std::string openmsx_path() {
    const run_result r = run_program("/bin/sh", {"-c", "command -v openmsx"}, "/");
    return r.status == 0 && !r.out.empty() ? r.out.substr(0, r.out.find('\n')) : "";
}

std::string missing_tool() {
    if (openmsx_path().empty()) return "openMSX is not installed (Debian: openmsx)";
    if (!file_exists("/usr/share/openmsx/machines/C-BIOS_MSX1.xml") || !file_exists("/usr/share/cbios"))
        return "C-BIOS is not installed (Debian: cbios)";
    return "";
}

struct openmsx_run {
    int status = -1;
    bool started = false;
    unsigned start_frame = 0;
    std::map<unsigned, std::vector<chip_write>> frames;  // by interrupt count
};

openmsx_run run_cartridge(const scoped_temp_dir& dir, const bytes& rom, const std::string& machine, double seconds) {
    write_file(dir.file("tune.rom"), rom);
    char start[16];
    std::snprintf(start, sizeof start, "0x%x", msx_ram_RAM_IMAGE);
    make_dir(dir.file("home"));
    const run_result r = run_program(
        openmsx_path(), {"-machine", machine, "-carta", "tune.rom", "-script", SOURCE_DIR "/tests/openmsx_record.tcl"},
        dir.path(),
        {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + dir.file("home"),
         "OPENMSX_REC_OUT=" + dir.file("rec.txt"), std::string("OPENMSX_REC_START=") + start,
         "OPENMSX_REC_SECONDS=" + std::to_string(seconds)},
        openmsx_time_limit);
    openmsx_run run;
    run.status = r.status;
    std::istringstream lines(read_text(dir.file("rec.txt")));
    for (std::string line; std::getline(lines, line);) {
        unsigned frame = 0, reg = 0, value = 0;
        if (std::sscanf(line.c_str(), "S %u", &frame) == 1) {
            run.started = true;
            run.start_frame = frame;
        } else if (std::sscanf(line.c_str(), "W %u %u %u", &frame, &reg, &value) == 3) {
            run.frames[frame].push_back({reg, value});
        }
    }
    return run;
}

// The writes at interrupt `k` after the first that wrote.
const std::vector<chip_write>& writes_at(const openmsx_run& run, unsigned tick) {
    static const std::vector<chip_write> none;
    const auto got = run.frames.find(tick);
    return got == run.frames.end() ? none : got->second;
}

bytes cartridge_for(const bytes& ym, const msx_tune_play& play) {
    msx_rom_layout layout;
    const bytes rom = msx_rom_of(packed_tracks(ym), play, layout);
    EXPECT_FALSE(rom.empty()) << "cartridge " << layout.cartridge << " image " << layout.image << " blocks "
                              << layout.blocks;
    return rom;
}

// On the 50 Hz MSX1 of C-BIOS: from the first interrupt that writes, one
// frame an interrupt, every interrupt, the tune then the loop.
TEST(OpenMsxCartridge, PlaysEachFrameAtItsInterruptThenTheLoop) {
    const std::string missing = missing_tool();
    if (!missing.empty()) GTEST_SKIP() << missing;
    scoped_temp_dir dir;
    for (const char* example : {"envelope", "pauses"}) {
        SCOPED_TRACE(example);
        const bytes ym = converted_example(dir, example);
        const std::size_t frames = ym3_frames(ym);
        const std::size_t loop = frames / 2;
        const double seconds = logo_seconds + (2.0 * frames) / 50;
        const openmsx_run run = run_cartridge(dir, cartridge_for(ym, {frames, 50, static_cast<unsigned>(loop), false}),
                                              "C-BIOS_MSX1", seconds);
        ASSERT_EQ(run.status, 0);
        ASSERT_TRUE(run.started) << "the cartridge never started";
        ASSERT_FALSE(run.frames.empty());
        const unsigned first = run.frames.begin()->first;
        EXPECT_LE(first - run.start_frame, 2u) << "the music starts at once";
        const unsigned last = run.frames.rbegin()->first;
        ASSERT_GE(last - first + 1, frames + (frames - loop)) << "the tune and its loop once";
        chip_model chip;
        for (unsigned k = 0; k + 1 < last - first; ++k)
            ASSERT_TRUE(plays_frames(chip, writes_at(run, first + k), ym, {played_frame(k, frames, loop)}))
                << "interrupt " << k;
    }
}

// On a 60 Hz machine a 50 Hz tune: in every 6 interrupts 5 frames, each
// frame once, in order, and the ones between write nothing; played once,
// it ends in silence.
TEST(OpenMsxCartridge, ATuneAt50HzOnA60HzMachineKeepsItsPace) {
    const std::string missing = missing_tool();
    if (!missing.empty()) GTEST_SKIP() << missing;
    if (!file_exists("/usr/share/openmsx/machines/C-BIOS_MSX1_JP.xml")) GTEST_SKIP() << "no 60 Hz C-BIOS machine";
    scoped_temp_dir dir;
    const bytes ym = converted_example(dir, "envelope");
    const std::size_t frames = ym3_frames(ym);
    const openmsx_run run = run_cartridge(dir, cartridge_for(ym, {frames, 50, 0, true}), "C-BIOS_MSX1_JP",
                                          logo_seconds + frames / 50.0 + 1);
    ASSERT_EQ(run.status, 0);
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.frames.empty());
    const unsigned first = run.frames.begin()->first;
    std::size_t played = 0;
    chip_model chip;
    unsigned k = 0;
    for (; played < frames; ++k) {
        SCOPED_TRACE(k);
        // Frames due by the end of tick k, as a tick at 60 Hz counts them.
        const std::size_t due = (60 - 1 + (k + 1) * 50) / 60;
        ASSERT_LE(due, played + 1) << "never two frames at one tick";
        std::vector<std::size_t> now;
        if (due > played) now.push_back(played++);
        ASSERT_TRUE(plays_frames(chip, writes_at(run, first + k), ym, now)) << "a tick writes its frame, or nothing";
    }
    // Played once: where the frame after the last is due, the three volumes
    // go to 0, and then nothing more is written.
    while ((60 - 1 + (k + 1) * 50) / 60 == played) ++k;
    const auto last = run.frames.rbegin();
    EXPECT_EQ(last->first, first + k);
    EXPECT_EQ(last->second, (std::vector<chip_write>{{8, 0}, {9, 0}, {10, 0}}));
}

// A tune whose streams take several frames to set up: four registers
// drawing from 60 values, the first ones most often, so that their
// mappers hold long codes; the volumes up and constant.
bytes slow_start_ym3(std::size_t frames) {
    std::mt19937 random(7);
    std::vector<double> weights;
    for (int v = 0; v < 60; ++v) weights.push_back(std::pow(0.85, v));
    std::discrete_distribution<int> skewed(weights.begin(), weights.end());
    bytes ym = {'Y', 'M', '3', '!'};
    for (int r = 0; r < streams; ++r) {
        for (std::size_t f = 0; f < frames; ++f) {
            uint8_t v = r == 7 ? 0x38 : r >= 8 && r <= 10 ? 12 : r == 13 ? 0xFF : 1;
            if (r == 0 || r == 2 || r == 4 || r == 11) v = static_cast<uint8_t>(skewed(random));
            ym.push_back(v);
        }
    }
    return ym;
}

// Where setting the streams up takes longer than a frame, with interrupts
// off, the interrupt that came meanwhile is the BIOS's alone: the first
// frame comes at the next, and every frame at an interrupt of its own.
// (A frame played at the waiting one would start anywhere in the VDP's
// frame, and the next would follow at once.)
TEST(OpenMsxCartridge, ALongStartStillPlaysAFrameAnInterrupt) {
    const std::string missing = missing_tool();
    if (!missing.empty()) GTEST_SKIP() << missing;
    scoped_temp_dir dir;
    const std::size_t frames = 2000;
    const bytes ym = slow_start_ym3(frames);
    const openmsx_run run =
        run_cartridge(dir, cartridge_for(ym, {frames, 50, 0, false}), "C-BIOS_MSX1", logo_seconds + 1 + frames / 50.0);
    ASSERT_EQ(run.status, 0);
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.frames.empty());
    // The interrupt left waiting by the set-up raises no new edge of the
    // VDP's interrupt line, so a frame played at it would count as the
    // start's: the first frame comes at a later edge.
    const unsigned first = run.frames.begin()->first;
    EXPECT_GT(first, run.start_frame) << "a frame at the interrupt the set-up left waiting";
    ASSERT_GE(run.frames.rbegin()->first - first, frames);
    chip_model chip;
    for (unsigned k = 0; k < frames; ++k)
        ASSERT_TRUE(plays_frames(chip, writes_at(run, first + k), ym, {k})) << "interrupt " << k;
}

// A noisy tune, whose tracks pass 32 KB: each register draws its bytes
// from 16 values of its own at random (register 13 mostly 0xFF, "not
// written"), so that the tracks are large and their blocks small.
bytes noisy_ym3(std::size_t frames) {
    std::mt19937 random(46);
    bytes ym = {'Y', 'M', '3', '!'};
    for (int r = 0; r < streams; ++r) {
        std::vector<uint8_t> values(16);
        for (std::size_t i = 0; i < values.size(); ++i) {
            values[i] = static_cast<uint8_t>(random() & widths[r]);
            if (r == 13 && i < 12) values[i] = 0xFF;
        }
        for (std::size_t f = 0; f < frames; ++f) ym.push_back(values[random() % values.size()]);
    }
    return ym;
}

// A cartridge of more than 32 KB takes the ASCII16 mapper, which openMSX
// finds by itself; it plays through its banks frame for frame, then from
// the loop frame.
TEST(OpenMsxCartridge, ALargerTunePlaysThroughTheMappersBanks) {
    const std::string missing = missing_tool();
    if (!missing.empty()) GTEST_SKIP() << missing;
    scoped_temp_dir dir;
    const std::size_t frames = 5000, loop = 4000;
    const bytes ym = noisy_ym3(frames);
    msx_rom_layout layout;
    const bytes rom = msx_rom_of(packed_tracks(ym), {frames, 50, loop, false}, layout);
    ASSERT_TRUE(layout.mapped) << "tracks of " << layout.cartridge << " bytes";
    ASSERT_GE(rom.size(), 65536u);
    const openmsx_run run = run_cartridge(dir, rom, "C-BIOS_MSX1", logo_seconds + (frames + 1200) / 50.0);
    ASSERT_EQ(run.status, 0);
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.frames.empty());
    const unsigned first = run.frames.begin()->first;
    ASSERT_GE(run.frames.rbegin()->first - first, frames + 1000);
    chip_model chip;
    for (unsigned k = 0; k < frames + 1000; ++k) {
        const std::vector<chip_write>& writes = writes_at(run, first + k);
        ASSERT_TRUE(plays_frames(chip, writes, ym, {played_frame(k, frames, loop)})) << "interrupt " << k;
        // This player writes registers 0 to 12 exactly where they change,
        // and all of them at the first frame and where the loop goes back.
        const std::vector<chip_write> now = expected_frame(ym, played_frame(k, frames, loop));
        std::size_t changed = 0;
        for (int r = 0; r < 13; ++r) {
            if (k == 0 || k == frames || now[r].value != expected_frame(ym, played_frame(k - 1, frames, loop))[r].value)
                ++changed;
        }
        ASSERT_EQ(writes.size(), changed + (now.size() == 14)) << "interrupt " << k;
    }
}

// Noise in the 8 registers of the periods for most of the frames a tune
// can hold: each takes 255 byte values at random (all 256 leave no room
// in the mapper), frame after frame, so that each track passes 64 KB and
// all of them take about as much of the RAM as their blocks can; the
// three tones sound at full volume.
bytes long_noise_ym3(std::size_t frames) {
    std::mt19937 random(4664);
    bytes ym = {'Y', 'M', '3', '!'};
    for (int r = 0; r < streams; ++r) {
        const bool noisy = r <= 5 || r == 11 || r == 12;
        for (std::size_t f = 0; f < frames; ++f) {
            const uint8_t v = noisy     ? static_cast<uint8_t>(random() % 255)
                              : r == 7  ? 0x38
                              : r == 13 ? 0xFF
                              : r >= 8  ? 15
                                        : 0;
            ym.push_back(v);
        }
    }
    return ym;
}

// Tracks longer than the two banks that page 1 and page 2 show at once go
// on through the banks after: a cartridge of 1 MB, the largest a tune
// leaves room for in the RAM, plays frame for frame through every bank,
// then from a loop frame whose streams lie in earlier banks than the
// end's, and on past it.
TEST(OpenMsxCartridge, TracksOfMoreThan64KbPlayThroughTheirBanks) {
    const std::string missing = missing_tool();
    if (!missing.empty()) GTEST_SKIP() << missing;
    scoped_temp_dir dir;
    const std::size_t frames = 60000, loop = 15000, after = 1000;
    const bytes ym = long_noise_ym3(frames);
    const tune_track_bytes tracks = packed_tracks(ym);
    for (int r : {0, 1, 2, 3, 4, 5, 11, 12}) ASSERT_GT(tracks[static_cast<std::size_t>(r)].size(), 65536u) << r;
    msx_rom_layout layout;
    const bytes rom = msx_rom_of(tracks, {frames, 50, loop, false}, layout);
    ASSERT_TRUE(layout.mapped);
    ASSERT_EQ(rom.size(), 1024u * 1024) << "cartridge " << layout.cartridge << " image " << layout.image << " blocks "
                                        << layout.blocks;
    const openmsx_run run = run_cartridge(dir, rom, "C-BIOS_MSX1", logo_seconds + (frames + after + 50) / 50.0);
    ASSERT_EQ(run.status, 0);
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.frames.empty());
    const unsigned first = run.frames.begin()->first;
    ASSERT_GE(run.frames.rbegin()->first - first, frames + after);
    chip_model chip;
    for (unsigned k = 0; k < frames + after; ++k)
        ASSERT_TRUE(plays_frames(chip, writes_at(run, first + k), ym, {played_frame(k, frames, loop)}))
            << "interrupt " << k;
}

}  // namespace
