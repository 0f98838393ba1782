// The Atari ST program that trackpack -prg writes, run on Hatari without a
// TOS image: --tos none boots Hatari's own stub, which loads the program
// from the folder it stands in (as drive C:) and serves Super and Pterm.
// Hatari's trace of every write to the chip (--trace psg_write), of the
// VBLs and of the GEMDOS calls is compared with the tune's YM3 file,
// masked to the chip's widths, frame for frame: the registers whose value
// changes, and register 13 where its byte is not 0xFF.
//
// The stub serves no call that tells of a key, so Hatari's debugger stands
// in for the system there: once the program runs, it puts a MOVEQ in the
// place of its Cconis (0: no key, later -1 for a key) and of its Cnecin.
// The program itself makes only documented TOS calls.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <sstream>

#include "example_tunes.hpp"
#include "test_support.hpp"

#ifdef TONVEX_HAVE_ST_PLAYER
#include "m68k_st.hpp"
#endif

namespace {

constexpr int streams = 14;
constexpr unsigned widths[streams] = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F,
                                      0xFF, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F};

struct chip_write {
    unsigned video_frame;  // the VBLs before it
    unsigned reg, value;
};

struct hatari_run {
    int status = -1;
    std::vector<chip_write> writes;
    bool ended = false;  // Pterm0 after the last write
    // What the debugger's memory dumps showed at Super and at Pterm0: each
    // line of Hatari's "m" ("00000070: 00 e0 ..."), in the order dumped.
    std::vector<std::string> dumps;
};

// The system's bits that the program takes and must give back: the VBL
// vector, timer A's vector (number 13 above the MFP's vector base: $34
// where the base is 0, as the stub leaves it, $134 where it is $40, as a
// TOS sets it), and the MFP's enable, mask and timer A control registers.
const char* const system_dumps[] = {"m $70", "m $34", "m $134", "m $fffa07", "m $fffa13", "m $fffa19"};
const char* const system_firsts[] = {"00000070:", "00000034:", "00000134:", "00FFFA07:", "00FFFA13:", "00FFFA19:"};

// Hatari's trace: "VBL 12 video_cyc=..." at each VBL, "ym write data
// reg=0x8 val=0xf video_cyc=..." at each write to the chip, and the GEMDOS
// trace's "GEMDOS 0x00 Pterm0()".
hatari_run read_trace(const std::string& trace) {
    hatari_run run;
    std::istringstream lines(trace);
    unsigned frame = 0;
    for (std::string line; std::getline(lines, line);) {
        unsigned reg = 0, value = 0;
        if (std::sscanf(line.c_str(), "VBL %u", &frame) == 1) continue;
        if (std::sscanf(line.c_str(), "ym write data reg=0x%x val=0x%x", &reg, &value) == 2) {
            run.writes.push_back({frame, reg, value});
            run.ended = false;
        } else if (line.find("Pterm0") != std::string::npos) {
            run.ended = true;
        }
    }
    return run;
}

// The hatari program on the PATH, or "".
std::string hatari_path() {
    const run_result r = run_program("/bin/sh", {"-c", "command -v hatari"}, "/");
    return r.status == 0 && !r.out.empty() ? r.out.substr(0, r.out.find('\n')) : "";
}

std::string missing_tool() {
    return hatari_path().empty() ? "hatari is not installed (Debian: hatari)" : "";
}

#ifdef TONVEX_HAVE_ST_PLAYER
std::string hex(unsigned v) {
    char text[16];
    std::snprintf(text, sizeof text, "$%x", v);
    return text;
}

// Runs PROG.PRG in dir on Hatari for at most `vbls` VBLs. `display_50_hz`
// sets the display to 50 Hz, as the system does on a PAL colour ST (the
// stub leaves it at 60). From VBL `key_at` on (0: never) a key is there.
// `shifter_mode` (where not empty) is put in the shifter's mode register
// before the program looks at it: "$01" medium resolution, "$02" the
// monochrome monitor's; `options` go to Hatari. `at_super` are debugger
// commands run at Super; with `dump`, the system's bits are dumped after
// them and again at Pterm0.
hatari_run run_on_hatari(const scoped_temp_dir& dir, unsigned vbls, bool display_50_hz, unsigned key_at,
                         const std::string& shifter_mode = "", const std::vector<std::string>& options = {},
                         const std::string& at_super = "", bool dump = false) {
    // At the program's first GEMDOS call (Super), A6 holds its basepage;
    // the text follows the basepage's 256 bytes. Its two key calls become
    // MOVEQ: no key (0), and the key taken (a blank).
    const std::string check = "\"a6+" + hex(0x100 + m68k_st_st_key_check) + "\"";
    const std::string take = "\"a6+" + hex(0x100 + m68k_st_st_key_take) + "\"";
    write_text(dir.file("start.ini"), "b GemdosOpcode = 0x20 :trace :once :quiet :file arm.ini\n");
    std::string arm = "w " + check + " $70 $00\nw " + take + " $70 $20\n";
    if (display_50_hz) arm += "w $ff820a $02\n";
    if (!shifter_mode.empty()) arm += "w $ff8260 " + shifter_mode + "\n";
    arm += at_super;
    if (dump) {
        std::string dumps;
        for (const char* d : system_dumps) dumps += std::string(d) + "\n";
        arm += dumps + "b GemdosOpcode = 0x00 :trace :once :quiet :file end.ini\n";
        write_text(dir.file("end.ini"), dumps);
    }
    if (key_at) arm += "b VBL = " + std::to_string(key_at) + " :trace :once :quiet :file key.ini\n";
    write_text(dir.file("arm.ini"), arm);
    write_text(dir.file("key.ini"), "w " + check + " $70 $ff\n");  // MOVEQ #-1,D0: a key
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--tos", "none", "--fast-forward", "on", "--sound", "off", "--parse", "start.ini",
                             "--trace", "psg_write,video_vbl,gemdos", "--trace-file", "trace.txt", "--run-vbls",
                             std::to_string(vbls), "PROG.PRG"});
    const run_result r = run_program(hatari_path(), args, dir.path(),
                                     {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + dir.path()}, 600);
    hatari_run run = read_trace(read_text(dir.file("trace.txt")));
    run.status = r.status;
    std::istringstream lines(r.out + r.err);  // the debugger's output
    for (std::string line; std::getline(lines, line);) {
        // Each dump's first line, which starts at the address asked for.
        for (const char* first : system_firsts) {
            if (line.rfind(first, 0) == 0) run.dumps.push_back(line);
        }
    }
    return run;
}

// The writes of frame f of the YM3 file: registers 0 to 13 in order,
// masked, each where its value differs from the one last written (`chip`,
// 0x100 where none was), register 13 wherever its byte is not 0xFF.
// Register 7 is compared without its port bits.
std::vector<chip_write> expected_frame(const bytes& ym, std::size_t frames, std::size_t f, unsigned (&chip)[streams]) {
    std::vector<chip_write> want;
    for (int r = 0; r < streams; ++r) {
        const uint8_t v = ym[4 + r * frames + f];
        if (r == 13) {
            if (v != 0xFF) want.push_back({0, 13, v & widths[r]});
            continue;
        }
        const unsigned masked = v & widths[r] & (r == 7 ? 0x3F : 0xFF);
        if (chip[r] == masked) continue;
        chip[r] = masked;
        want.push_back({0, static_cast<unsigned>(r), v & widths[r]});
    }
    return want;
}

// The run's writes are the tune's first `played` frames, one a tick, then
// the three volumes set to 0. Register 7's port bits are the machine's,
// the same in every frame. `frame_ticks` is how many video frames a tune
// frame takes, where the clock is the VBL (1), or 0 where it is timer A.
void expect_frames(const hatari_run& run, const bytes& ym, std::size_t played, unsigned frame_ticks,
                   std::size_t loop = 0) {
    const std::size_t frames = (ym.size() - 4) / streams;
    std::size_t at = 0;
    unsigned port_bits = 0x100;
    unsigned chip[streams];
    for (unsigned& c : chip) c = 0x100;
    for (std::size_t f = 0; f < played; ++f) {
        // After the last frame the tune goes on from its loop frame.
        const std::size_t source = f < frames ? f : loop + (f - frames) % (frames - loop);
        const std::vector<chip_write> want = expected_frame(ym, frames, source, chip);
        ASSERT_LE(at + want.size(), run.writes.size()) << "frame " << f;
        for (const chip_write& w : want) {
            const chip_write& got = run.writes[at++];
            ASSERT_EQ(got.reg, w.reg) << "frame " << f;
            if (frame_ticks) {
                ASSERT_EQ(got.video_frame, run.writes[0].video_frame + f) << "frame " << f;
            }
            if (w.reg == 7) {
                ASSERT_EQ(got.value & 0x3F, w.value & 0x3F) << "frame " << f;
                if (port_bits == 0x100) port_bits = got.value & 0xC0;
                ASSERT_EQ(got.value & 0xC0, port_bits) << "frame " << f << ": the port bits kept";
            } else {
                ASSERT_EQ(got.value, w.value) << "frame " << f << " register " << w.reg;
            }
        }
    }
    ASSERT_EQ(run.writes.size(), at + 3);
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(run.writes[at + i].reg, 8 + i);
        EXPECT_EQ(run.writes[at + i].value, 0u);
    }
    EXPECT_TRUE(run.ended) << "Pterm0 after the silence";
}

#endif

// The two key calls that the tests' debugger replaces are the ones the
// program makes: each trap #1 (GEMDOS) follows a MOVE.W #n,-(SP) that
// pushes its function number, Cconis (0x0B, which never waits) at
// st_key_check and Cnecin (0x08, which takes the key without echo) at
// st_key_take. Patched before it runs, a wrong number (Cconin, 0x01,
// which waits for a key and echoes it) would pass every Hatari test.
TEST(StProgram, TheKeyCallsPushTheirGemdosNumbers) {
#ifdef TONVEX_HAVE_ST_PLAYER
    const struct {
        unsigned at;
        unsigned number;
    } calls[] = {{m68k_st_st_key_check, 0x0B}, {m68k_st_st_key_take, 0x08}};
    for (const auto& c : calls) {
        SCOPED_TRACE(c.number);
        ASSERT_GE(c.at, 4u);
        ASSERT_LE(c.at + 2, sizeof m68k_st_code);
        const unsigned char* code = m68k_st_code + c.at;
        EXPECT_EQ(code[-4] << 8 | code[-3], 0x3F3C) << "MOVE.W #n,-(SP)";
        EXPECT_EQ(code[-2] << 8 | code[-1], c.number);
        EXPECT_EQ(code[0] << 8 | code[1], 0x4E41) << "TRAP #1";
    }
#else
    GTEST_SKIP() << "trackpack is built without the Atari ST player";
#endif
}

TEST(HatariPrg, PlaysEveryExampleAsItsYm3FileMaskedAtTheVbl) {
    const std::string missing = missing_tool();
    if (!missing.empty()) GTEST_SKIP() << missing;
#ifdef TONVEX_HAVE_ST_PLAYER
    // One row's bytes carry bits above the chip's widths, as effect bits
    // do, and port bits in register 7: the program masks them. The noise
    // row's tracks take more than a frame to start, so that a VBL is due
    // when the program lets interrupts in: its vector must be the
    // program's by then (the stub's points at nothing).
    const struct {
        const char* example;
        bool high_bits;
    } cases[] = {{"arpeggio", false}, {"envelope", false}, {"pauses", false}, {"arpeggio", true}, {"noise", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.example) + (c.high_bits ? " with bits above the widths" : ""));
        scoped_temp_dir dir;
        bytes ym;
        if (std::string(c.example) == "noise") {
            std::mt19937 rng(11);
            ym = {'Y', 'M', '3', '!'};
            for (int i = 0; i < streams * 1500; ++i) ym.push_back(static_cast<uint8_t>(rng() % 200));
            write_file(dir.file("t.ym"), ym);
        } else {
            ym = converted_example(dir, c.example);
        }
        const std::size_t frames = (ym.size() - 4) / streams;
        if (c.high_bits) {
            const uint8_t high[streams] = {0, 0xF0, 0, 0x30, 0, 0x80, 0xE0, 0xC0, 0x40, 0x60, 0xA0, 0, 0, 0x50};
            for (int r = 0; r < streams; ++r) {
                for (std::size_t f = 0; f < frames; ++f) {
                    uint8_t& b = ym[4 + r * frames + f];
                    if (r != 13 || b != 0xFF) b = static_cast<uint8_t>(b | high[r]);
                }
            }
            write_file(dir.file("t.ym"), ym);
        }
        ASSERT_EQ(run_program(TRACKPACK_BINARY, {"-once", "-prg", "t.ym", "PROG.PRG"}, dir.path()).status, 0);
        const hatari_run run = run_on_hatari(dir, static_cast<unsigned>(frames) + 300, true, 0);
        EXPECT_EQ(run.status, 0);
        expect_frames(run, ym, frames, 1);
    }
#else
    GTEST_SKIP() << "trackpack is built without the Atari ST player";
#endif
}

// Where the VBL is not the tune's rate the clock is timer A: a tune of 60
// frames a second on a 50 Hz display (2457600 Hz / 200 / 205), and one of
// 50 on the stub's 60 Hz display (/ 200 / 246). The frames take the video
// frames their rate says.
TEST(HatariPrg, TimerAPlaysAnyOtherRate) {
    const std::string missing = missing_tool();
    if (!missing.empty()) GTEST_SKIP() << missing;
#ifdef TONVEX_HAVE_ST_PLAYER
    const struct {
        unsigned rate;
        bool display_50_hz;
        const char* says;
        double timer_rate, display_rate;
    } cases[] = {
        {60, true, "at 59.94 Hz, timer A", 2457600.0 / 200 / 205, 50.05},
        {50, false, "at 50 Hz, the VBL (timer A at 49.95 Hz", 2457600.0 / 200 / 246, 60.0},
        // The slowest rate timer A gives: a count of 256, its data byte 0.
        {48, true, "at 48.00 Hz, timer A", 2457600.0 / 200 / 256, 50.05},
        // The fastest the program plays: each frame in its tick.
        {200, true, "at 200.00 Hz, timer A", 2457600.0 / 64 / 192, 50.05},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        scoped_temp_dir dir;
        bytes ym5 = converted_example(dir, "arpeggio", "-ym5");
        ym5[26] = 0, ym5[27] = static_cast<uint8_t>(c.rate);  // the player frequency
        // The ST's own clock, 2 MHz, so that the periods are played as the file holds them.
        ym5[22] = 0x00, ym5[23] = 0x1E, ym5[24] = 0x84, ym5[25] = 0x80;
        write_file(dir.file("rate.ym"), ym5);
        const run_result made = run_program(TRACKPACK_BINARY, {"-once", "-prg", "rate.ym", "PROG.PRG"}, dir.path());
        ASSERT_EQ(made.status, 0) << made.err;
        EXPECT_NE(made.out.find(c.says), std::string::npos) << made.out;
        const bytes ym = converted_example(dir, "arpeggio");
        const std::size_t frames = (ym.size() - 4) / streams;
        const hatari_run run = run_on_hatari(dir, static_cast<unsigned>(frames) * 2, c.display_50_hz, 0);
        EXPECT_EQ(run.status, 0);
        expect_frames(run, ym, frames, 0);
        ASSERT_FALSE(run.writes.empty());
        const double spanned = run.writes.back().video_frame - run.writes.front().video_frame;
        EXPECT_NEAR(spanned, static_cast<double>(frames) * c.display_rate / c.timer_rate, frames * 0.005);
    }
#else
    GTEST_SKIP() << "trackpack is built without the Atari ST player";
#endif
}

// The display decides the clock of a 50 Hz tune: the VBL on a colour
// display at 50 Hz whatever its resolution (medium here), timer A on the
// monochrome monitor, whose VBL comes about 71 times a second.
TEST(HatariPrg, TheDisplayChoosesTheClockOfA50HzTune) {
    const std::string missing = missing_tool();
    if (!missing.empty()) GTEST_SKIP() << missing;
#ifdef TONVEX_HAVE_ST_PLAYER
    const struct {
        const char* display;
        const char* shifter_mode;
        std::vector<std::string> options;
        bool vbl;  // the VBL is the clock, else timer A
    } cases[] = {
        {"medium resolution at 50 Hz", "$01", {}, true},
        {"monochrome", "$02", {"--monitor", "mono"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        scoped_temp_dir dir;
        const bytes ym = converted_example(dir, "arpeggio");
        ASSERT_EQ(run_program(TRACKPACK_BINARY, {"-once", "-prg", "t.ym", "PROG.PRG"}, dir.path()).status, 0);
        const std::size_t frames = (ym.size() - 4) / streams;
        const hatari_run run =
            run_on_hatari(dir, static_cast<unsigned>(frames) * 2, true, 0, c.shifter_mode, c.options);
        EXPECT_EQ(run.status, 0);
        expect_frames(run, ym, frames, c.vbl ? 1 : 0);
        ASSERT_FALSE(run.writes.empty());
        const double spanned = run.writes.back().video_frame - run.writes.front().video_frame;
        if (c.vbl) {
            EXPECT_NEAR(spanned, static_cast<double>(frames), 2.0);
        } else {
            // 71.4 video frames a second against timer A's 49.95 frames.
            EXPECT_NEAR(spanned, static_cast<double>(frames) * 71.4 / (2457600.0 / 200 / 246), frames * 0.02);
        }
    }
#else
    GTEST_SKIP() << "trackpack is built without the Atari ST player";
#endif
}

// A key ends the tune early: the frames played so far, then the silence,
// the vectors back and Pterm0.
TEST(HatariPrg, AKeyEndsTheTuneEarly) {
    const std::string missing = missing_tool();
    if (!missing.empty()) GTEST_SKIP() << missing;
#ifdef TONVEX_HAVE_ST_PLAYER
    scoped_temp_dir dir;
    const bytes ym = converted_example(dir, "arpeggio");
    ASSERT_EQ(run_program(TRACKPACK_BINARY, {"-once", "-prg", "t.ym", "PROG.PRG"}, dir.path()).status, 0);
    const hatari_run run = run_on_hatari(dir, 2000, true, 200);
    EXPECT_EQ(run.status, 0);
    ASSERT_GT(run.writes.size(), 4u);
    const std::size_t frames = (ym.size() - 4) / streams;
    const std::size_t played = run.writes[run.writes.size() - 4].video_frame - run.writes[0].video_frame + 1;
    EXPECT_GT(played, 100u);
    EXPECT_LT(played, frames);
    expect_frames(run, ym, played, 1);
#else
    GTEST_SKIP() << "trackpack is built without the Atari ST player";
#endif
}

// Without -once the program goes on from the tune's loop frame after the
// last, until a key: the start for a YM3 file, the header's frame for a
// YM5 file; the frames after the end are the loop's again, then the key
// ends it as before.
TEST(HatariPrg, ItGoesOnFromTheLoopFrameUntilAKey) {
    const std::string missing = missing_tool();
    if (!missing.empty()) GTEST_SKIP() << missing;
#ifdef TONVEX_HAVE_ST_PLAYER
    const struct {
        const char* layout;
        std::size_t loop;
    } cases[] = {{"-ym3", 0}, {"-ym5", 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        scoped_temp_dir dir;
        bytes source = converted_example(dir, "arpeggio", c.layout);
        if (c.loop) {
            for (int i = 0; i < 4; ++i) source[28 + i] = static_cast<uint8_t>(c.loop >> (24 - 8 * i));
            // The ST's own clock, 2 MHz, so that the periods are played as the file holds them.
            source[22] = 0x00, source[23] = 0x1E, source[24] = 0x84, source[25] = 0x80;
        }
        write_file(dir.file("in.ym"), source);
        const bytes ym = converted_example(dir, "arpeggio");
        const std::size_t frames = (ym.size() - 4) / streams;
        const run_result made = run_program(TRACKPACK_BINARY, {"-prg", "in.ym", "PROG.PRG"}, dir.path());
        ASSERT_EQ(made.status, 0) << made.err;
        // The key comes in the second pass, after the loop frame's second play.
        const unsigned key_at = static_cast<unsigned>(frames + (frames - c.loop) / 2);
        const hatari_run run = run_on_hatari(dir, key_at + 600, true, key_at);
        EXPECT_EQ(run.status, 0);
        ASSERT_GT(run.writes.size(), 4u);
        const std::size_t played = run.writes[run.writes.size() - 4].video_frame - run.writes[0].video_frame + 1;
        EXPECT_GT(played, frames + 10);
        EXPECT_LT(played, 2 * frames - c.loop);
        expect_frames(run, ym, played, 1, c.loop);
    }
#else
    GTEST_SKIP() << "trackpack is built without the Atari ST player";
#endif
}

// What the program takes of the system it gives back: the VBL vector,
// timer A's vector and the MFP's enable, mask and control bits are at
// Pterm0 as they were at Super, for each clock. The test gives timer A's
// vector, at either base, a value of its own first (the debugger's writes
// reach memory, not the MFP's registers, which stay as the stub sets them:
// all clear).
TEST(HatariPrg, TheVectorsAndTheMfpBitsAreGivenBack) {
    const std::string missing = missing_tool();
    if (!missing.empty()) GTEST_SKIP() << missing;
#ifdef TONVEX_HAVE_ST_PLAYER
    const struct {
        const char* clock;
        bool display_50_hz;
    } cases[] = {{"the VBL", true}, {"timer A", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clock);
        scoped_temp_dir dir;
        const bytes ym = converted_example(dir, "pauses");
        ASSERT_EQ(run_program(TRACKPACK_BINARY, {"-once", "-prg", "t.ym", "PROG.PRG"}, dir.path()).status, 0);
        const std::size_t frames = (ym.size() - 4) / streams;
        const std::string seeds = "w $34 $00 $ab $cd $ee\nw $134 $00 $12 $34 $56\n";
        const hatari_run run =
            run_on_hatari(dir, static_cast<unsigned>(frames) * 2 + 300, c.display_50_hz, 0, "", {}, seeds, true);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.ended);
        const std::size_t n = std::size(system_dumps);
        ASSERT_EQ(run.dumps.size(), 2 * n) << testing::PrintToString(run.dumps);
        EXPECT_EQ(run.dumps[1].substr(0, 21), "00000034: 00 ab cd ee");
        EXPECT_EQ(run.dumps[2].substr(0, 21), "00000134: 00 12 34 56");
        for (std::size_t i = 0; i < n; ++i) {
            // A vector is 4 bytes, the MFP's registers 1.
            const std::size_t shown = i < 3 ? 21 : 12;
            EXPECT_EQ(run.dumps[n + i].substr(0, shown), run.dumps[i].substr(0, shown)) << system_dumps[i];
        }
    }
#else
    GTEST_SKIP() << "trackpack is built without the Atari ST player";
#endif
}

}  // namespace
