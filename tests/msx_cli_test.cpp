// trackpack -msx-rom and -kss end to end: the files the program writes
// are the ones the writers make of the tune's tracks (on Windows, under
// wine, the same bytes as on Linux: every part of them is assembled on the
// build machine), and the tunes it refuses with status 9, the message
// giving the sizes, write nothing.

#include <gtest/gtest.h>

#include <random>

#include "example_tunes.hpp"
#include "failure_report.hpp"
#include "kss_file.hpp"
#include "msx_rom.hpp"
#include "msx_test_support.hpp"
#include "trackpack_usage.hpp"

namespace {

using namespace msx_test;

run_result trackpack(const scoped_temp_dir& dir, const std::vector<std::string>& args) {
    return run_program(TRACKPACK_BINARY, args, dir.path());
}

TEST(MsxCli, TheFilesAreTheWritersBytesOfTheTunesTracks) {
    scoped_temp_dir dir;
    for (const char* example : {"arpeggio", "pauses"}) {
        SCOPED_TRACE(example);
        const bytes ym = converted_example(dir, example);
        const tune_track_bytes tracks = packed_tracks(ym);
        const msx_tune_play play{ym3_frames(ym), 50, 0, false};

        run_result r = trackpack(dir, {"-msx-rom", "t.ym", "t.rom"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(
            r.out.find("\nt.rom: an MSX cartridge of " + std::to_string(play.frames) + " frames at 50 Hz: 16 KB, "),
            std::string::npos)
            << r.out;
        msx_rom_layout layout;
        EXPECT_EQ(read_file(dir.file("t.rom")), msx_rom_of(tracks, play, layout));

        r = trackpack(dir, {"-kss", "t.ym", "t.kss"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(
            r.out.find("\nt.kss: a KSS file of " + std::to_string(play.frames) + " frames at 50 Hz, played at 50 Hz: "),
            std::string::npos)
            << r.out;
        kss_layout kss;
        EXPECT_EQ(read_file(dir.file("t.kss")), kss_of(tracks, play, kss));
    }
}

// A YM5 file of the Atari ST's 2 MHz clock: the cartridge and the KSS file
// carry the tracks that -tune makes for the MSX's clock (-clock-to), whose
// periods are rescaled, and the output lines say so; -once makes a tune
// played once.
TEST(MsxCli, APalTuneOfAnotherClockIsRescaledToTheMsxs) {
    scoped_temp_dir dir;
    ASSERT_EQ(run_program(TONVEX_BINARY, {"-ym5", SOURCE_DIR "/examples/arpeggio.psg", "st.ym"}, dir.path()).status, 0);
    bytes ym5 = read_file(dir.file("st.ym"));
    const uint32_t st_clock = 2000000;
    for (int i = 0; i < 4; ++i) ym5[22 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(st_clock >> (24 - 8 * i));
    write_file(dir.file("st.ym"), ym5);
    const run_result tune = trackpack(dir, {"-tune", "-clock-to", "1789772", "st.ym", "msx"});
    ASSERT_EQ(tune.status, 0) << tune.err;
    tune_track_bytes tracks;
    for (int r = 0; r < streams; ++r)
        tracks[static_cast<std::size_t>(r)] = read_file(dir.file("msx/r" + std::to_string(r) + ".trk"));
    const std::size_t frames =
        (std::size_t{ym5[12]} << 24) | (std::size_t{ym5[13]} << 16) | (std::size_t{ym5[14]} << 8) | ym5[15];
    const std::string note =
        "; the tone, noise and envelope periods rescaled from a clock of 2000000 Hz to 1789772 Hz\n";
    for (bool once : {false, true}) {
        SCOPED_TRACE(once ? "-once" : "looping");
        const msx_tune_play play{frames, 50, 0, once};
        std::vector<std::string> rom_args = {"-msx-rom", "st.ym", "st.rom"}, kss_args = {"-kss", "st.ym", "st.kss"};
        if (once) rom_args.insert(rom_args.begin() + 1, "-once"), kss_args.insert(kss_args.begin() + 1, "-once");
        run_result r = trackpack(dir, rom_args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), note.size())), note) << r.out;
        msx_rom_layout layout;
        EXPECT_EQ(read_file(dir.file("st.rom")), msx_rom_of(tracks, play, layout));
        r = trackpack(dir, kss_args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), note.size())), note) << r.out;
        kss_layout kss;
        EXPECT_EQ(read_file(dir.file("st.kss")), kss_of(tracks, play, kss));
    }
}

// A YM3 file of `frames` frames: register `noisy`'s bytes drawn from
// `values` values at random, the other registers' constant.
bytes noise_ym3(std::size_t frames, int noisy, unsigned values, unsigned seed) {
    std::mt19937 random(seed);
    bytes ym = {'Y', 'M', '3', '!'};
    for (int r = 0; r < streams; ++r)
        for (std::size_t f = 0; f < frames; ++f)
            ym.push_back(noisy < 0 || r == noisy ? static_cast<uint8_t>(random() % values) : 0);
    return ym;
}

// A YM5 file of the arpeggio whose header says `rate` frames a second.
void ym5_at(const scoped_temp_dir& dir, const std::string& name, unsigned rate) {
    ASSERT_EQ(run_program(TONVEX_BINARY, {"-ym5", SOURCE_DIR "/examples/arpeggio.psg", name}, dir.path()).status, 0);
    bytes ym5 = read_file(dir.file(name));
    ym5[26] = static_cast<uint8_t>(rate >> 8);
    ym5[27] = static_cast<uint8_t>(rate);  // the player frequency
    write_file(dir.file(name), ym5);
}

TEST(MsxCli, TunesTheMsxCannotPlayAreRefused) {
    scoped_temp_dir dir;
    // One track of about 38 KB: more than two of the mapper's banks, which
    // goes on through a third.
    write_file(dir.file("wide.ym"), noise_ym3(50000, 5, 64, 1));
    // 14 noisy streams: blocks of some 16 KB, more than the RAM has.
    write_file(dir.file("noise.ym"), noise_ym3(3000, -1, 200, 5));
    ym5_at(dir, "fast.ym", 201);
    ym5_at(dir, "fastest.ym", 200);
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* err;  // the message's start after "trackpack: "; the file written where it succeeds
    } rows[] = {
        {"a track larger than two banks is played", {"-msx-rom", "wide.ym", "t.rom"}, 0, "t.rom"},
        {"blocks larger than the RAM",
         {"-msx-rom", "noise.ym", "t.rom"},
         9,
         "noise.ym: does not fit an MSX's RAM: the player takes "},
        {"data and blocks larger than the KSS file's memory",
         {"-kss", "noise.ym", "t.kss"},
         9,
         "noise.ym: does not fit a KSS file's memory: the player and the tracks take "},
        {"201 frames a second",
         {"-msx-rom", "fast.ym", "t.rom"},
         9,
         "fast.ym: plays at 201 frames a second; the MSX plays at most 200, 4 frames at each of its 50 interrupts a "
         "second"},
        {"201 frames a second in a KSS file", {"-kss", "fast.ym", "t.kss"}, 9, "fast.ym: plays at 201 frames a second"},
        {"200 frames a second are played", {"-kss", "fastest.ym", "t.kss"}, 0, "t.kss"},
        {"-msx-rom with -kss", {"-msx-rom", "-kss", "fast.ym", "t.kss"}, 2, ""},
        {"-kss with -r", {"-kss", "-r", "3", "fast.ym", "t.kss"}, 2, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto before = list_dir(dir.path());
        const run_result r = trackpack(dir, row.args);
        if (row.status == 0) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(file_exists(dir.file(row.err)));
            continue;
        }
        expect_failure_report(r, row.status, 2, trackpack_usage, "trackpack");
        if (row.status != 2) {
            EXPECT_EQ(r.err.rfind(std::string("trackpack: ") + row.err, 0), 0u) << r.err;
        }
        EXPECT_EQ(list_dir(dir.path()), before) << "nothing written";
    }
}

}  // namespace
