// The SNDH files of trackpack -sndh, played on Hatari without a TOS image
// (--tos none) by a test program of its own (players/m68k/sndh_host.s) as a
// music player plays them: init with d0.w = 1, then play at each VBL of a
// display at the tune's rate (50 or 60 Hz), then exit. Hatari's trace of the chip's writes
// (--trace psg_write) must give, VBL by VBL, the tune's frames masked to
// the chip's widths, then the frames from the loop frame again; register
// 13 only where its byte is not 0xFF, register 7's port bits kept; and
// after exit the three volumes at 0. The file's tags say the tune's title,
// composer, count, rate and length.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sstream>

#include "example_tunes.hpp"
#include "loop_tunes.hpp"
#include "test_support.hpp"

#ifdef TONVEX_HAVE_SNDH_HOST
#include "m68k_sndh_host.hpp"
#endif

namespace {

constexpr uint32_t st_clock = 2000000;  // Hz

std::string hatari_path() {
    const run_result r = run_program("/bin/sh", {"-c", "command -v hatari"}, "/");
    return r.status == 0 && !r.out.empty() ? r.out.substr(0, r.out.find('\n')) : "";
}

uint32_t be32(const bytes& b, std::size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// The tags as a reader of the format finds them, up to HDNS: each tag's
// name and its text. The tags of a number (##, TA, TB, TC, TD, !V) are
// two letters, then the number's digits; FRMS is followed by a long, given
// here in decimal; 0 bytes between tags are padding.
std::vector<std::pair<std::string, std::string>> read_tags(const bytes& file) {
    std::vector<std::pair<std::string, std::string>> tags;
    std::size_t at = 16;
    while (at + 4 <= file.size()) {
        if (file[at] == 0) {
            ++at;
            continue;
        }
        std::string name(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + 4));
        if (name == "HDNS") {
            tags.push_back({name, ""});
            break;
        }
        if (name == "FRMS") {
            tags.push_back({name, std::to_string(be32(file, at + 4))});
            at += 8;
            continue;
        }
        const bool number = name[0] == '#' || name[0] == '!' || (name[0] == 'T' && name[1] >= 'A' && name[1] <= 'D');
        if (number) name.resize(2);
        at += name.size();
        std::string text;
        while (at < file.size() && file[at] != 0) text += static_cast<char>(file[at++]);
        tags.push_back({name, text});
    }
    return tags;
}

#ifdef TONVEX_HAVE_SNDH_HOST
struct chip_write {
    unsigned vbl, reg, value;
};

struct hatari_run {
    int status = -1;
    std::vector<chip_write> writes;
    bool ended = false;  // Pterm0 after the last write
};

hatari_run read_trace(const std::string& trace) {
    hatari_run run;
    std::istringstream lines(trace);
    unsigned vbl = 0;
    for (std::string line; std::getline(lines, line);) {
        unsigned reg = 0, value = 0;
        if (std::sscanf(line.c_str(), "VBL %u", &vbl) == 1) continue;
        if (std::sscanf(line.c_str(), "ym write data reg=0x%x val=0x%x", &reg, &value) == 2) {
            run.writes.push_back({vbl, reg, value});
            run.ended = false;
        } else if (line.find("Pterm0") != std::string::npos) {
            run.ended = true;
        }
    }
    return run;
}

// The test program with the file after it, playing `frames` frames, as a
// TOS program of one text segment and nothing to relocate.
bytes host_program(const bytes& sndh, uint32_t frames) {
    bytes text(m68k_sndh_host_code, m68k_sndh_host_code + m68k_sndh_host_host_sndh);
    const uint32_t size = static_cast<uint32_t>(sndh.size());
    for (int i = 0; i < 4; ++i) {
        text[m68k_sndh_host_host_frames + i] = static_cast<uint8_t>(frames >> (24 - 8 * i));
        text[m68k_sndh_host_host_size + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
    }
    text.insert(text.end(), sndh.begin(), sndh.end());
    text.insert(text.end(), m68k_sndh_host_HOST_GUARD, 0xA5);  // the file writes only in itself
    if (text.size() % 2) text.push_back(0);
    bytes program;
    put_be(program, 0x601A, 2);
    put_be(program, static_cast<uint32_t>(text.size()), 4);
    for (int i = 0; i < 5; ++i) put_be(program, 0, 4);  // data, BSS, symbols, reserved, flags
    put_be(program, 0, 2);
    program.insert(program.end(), text.begin(), text.end());
    put_be(program, 0, 4);  // nothing to relocate
    return program;
}

hatari_run run_on_hatari(const scoped_temp_dir& dir, unsigned vbls, unsigned display_hz) {
    // At the program's first GEMDOS call (Super) the display goes to 50 Hz
    // where asked, as the system sets it on a PAL colour ST (the stub
    // leaves it at 60).
    write_text(dir.file("start.ini"), "b GemdosOpcode = 0x20 :trace :once :quiet :file arm.ini\n");
    write_text(dir.file("arm.ini"), display_hz == 50 ? "w $ff820a $02\n" : "\n");
    const run_result r = run_program(
        hatari_path(),
        {"--tos", "none", "--fast-forward", "on", "--sound", "off", "--parse", "start.ini", "--trace",
         "psg_write,video_vbl,gemdos", "--trace-file", "trace.txt", "--run-vbls", std::to_string(vbls), "HOST.PRG"},
        dir.path(), {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + dir.path()}, 600);
    hatari_run run = read_trace(read_text(dir.file("trace.txt")));
    run.status = r.status;
    return run;
}

// The chip after each VBL from the first write on: the tune's frame `f`
// after the f-th VBL, then exit's volumes at 0.
void expect_frames(const hatari_run& run, const loop_tune& tune, std::size_t played) {
    ASSERT_FALSE(run.writes.empty());
    const unsigned first = run.writes.front().vbl;
    std::array<int, 16> regs;
    regs.fill(-1);
    std::size_t at = 0;
    int port_bits = -1;
    for (std::size_t f = 0; f < played; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        bool shape_written = false;
        for (; at < run.writes.size() && run.writes[at].vbl == first + f; ++at) {
            regs[run.writes[at].reg & 15] = static_cast<int>(run.writes[at].value);
            if (run.writes[at].reg == 13) shape_written = true;
        }
        for (int r = 0; r < 13; ++r) {
            const int want = tune.byte_at(f, r) & loop_tune_widths[r];
            const int got = regs[static_cast<std::size_t>(r)];
            if (r == 7) {
                ASSERT_EQ(got & 0x3F, want & 0x3F);
                if (port_bits < 0) port_bits = got & 0xC0;
                ASSERT_EQ(got & 0xC0, port_bits) << "the port bits kept";
            } else {
                ASSERT_EQ(got, want) << "register " << r;
            }
        }
        const uint8_t shape = tune.byte_at(f, 13);
        ASSERT_EQ(shape_written, shape != 0xFF) << "register 13 written only where its byte is not 0xFF";
        if (shape != 0xFF) {
            ASSERT_EQ(regs[13], shape & 0x0F);
        }
    }
    // exit: nothing but the volumes, to 0.
    ASSERT_LT(at, run.writes.size()) << "exit wrote nothing";
    for (; at < run.writes.size(); ++at) {
        EXPECT_GE(run.writes[at].reg, 8u);
        EXPECT_LE(run.writes[at].reg, 10u);
        regs[run.writes[at].reg & 15] = static_cast<int>(run.writes[at].value);
    }
    for (int r = 8; r <= 10; ++r) EXPECT_EQ(regs[static_cast<std::size_t>(r)], 0) << "register " << r;
    EXPECT_TRUE(run.ended) << "Pterm0 after exit (not Pterm(1): the file wrote past its end)";
}
#endif

TEST(Sndh, TheTagsSayTheTune) {
#ifndef TONVEX_HAVE_SNDH_PLAYER
    GTEST_SKIP() << "trackpack is built without the SNDH routine (binutils-m68k-linux-gnu)";
#endif
    scoped_temp_dir dir;
    loop_tune tune = noisy_tune(300, 120, 3);
    tune.name = "A title";
    tune.author = "A composer";
    const struct {
        uint16_t rate;
        const char* timer;  // the tag's letters, then the rate; null: refused
        const char* tag_rate;
    } cases[] = {{50, "TC", "50"}, {60, "TA", "60"}, {100, "TA", "100"}, {25, nullptr, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        write_file(dir.file("t.ym"), ym5_of(tune, st_clock, c.rate));
        const std::string out = std::to_string(c.rate) + ".sndh";
        const run_result made = run_program(TRACKPACK_BINARY, {"-sndh", "t.ym", out}, dir.path());
        if (!c.timer) {
            EXPECT_EQ(made.status, 9) << made.err;
            EXPECT_EQ(made.err, "trackpack: t.ym: plays at 25 frames a second, which no timer of the Atari ST's MFP "
                                "gives within 1 % (they give 48 and more)\n");
            EXPECT_FALSE(file_exists(dir.file(out)));
            continue;
        }
        ASSERT_EQ(made.status, 0) << made.err;
        const bytes file = read_file(dir.file(out));
        ASSERT_GT(file.size(), 16u);
        for (std::size_t e = 0; e < 3; ++e) EXPECT_EQ(file[4 * e] << 8 | file[4 * e + 1], 0x6000) << "bra.w";
        EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "SNDH");
        const std::vector<std::pair<std::string, std::string>> want = {{"TITL", "A title"}, {"COMM", "A composer"},
                                                                       {"##", "01"},        {c.timer, c.tag_rate},
                                                                       {"FRMS", "300"},     {"HDNS", ""}};
        EXPECT_EQ(read_tags(file), want);
    }
}

TEST(Sndh, PlaysTheTuneThenItsLoopOnHatari) {
    if (hatari_path().empty()) GTEST_SKIP() << "hatari is not installed (Debian: hatari)";
#ifdef TONVEX_HAVE_SNDH_HOST
    // The host plays at each VBL: of a 50 Hz display for a tune of 50 Hz
    // (TC50), of the stub's 60 Hz display for one of 60 (TA60).
    const struct {
        const char* what;
        bool example;
        std::size_t loop_share;  // the loop frame, in hundredths of the tune
        uint16_t rate;
    } cases[] = {
        {"arpeggio", true, 0, 50}, {"envelope", true, 60, 50}, {"noisy", false, 25, 50}, {"noisy", false, 80, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(c.rate) + " Hz");
        scoped_temp_dir dir;
        loop_tune tune = c.example ? tune_of_ym3(converted_example(dir, c.what), 0) : noisy_tune(500, 0, 9);
        tune.loop = tune.frames * c.loop_share / 100;
        write_file(dir.file("loop.ym"), ym5_of(tune, st_clock, c.rate));
        const run_result made = run_program(TRACKPACK_BINARY, {"-sndh", "loop.ym", "t.sndh"}, dir.path());
        ASSERT_EQ(made.status, 0) << made.err;
        const std::size_t played = 2 * tune.frames - tune.loop + (tune.frames - tune.loop) / 2;
        write_file(dir.file("HOST.PRG"), host_program(read_file(dir.file("t.sndh")), static_cast<uint32_t>(played)));
        const hatari_run run = run_on_hatari(dir, static_cast<unsigned>(played) + 200, c.rate);
        EXPECT_EQ(run.status, 0);
        expect_frames(run, tune, played);
    }
#else
    GTEST_SKIP() << "the SNDH routine or its test program is not built (binutils-m68k-linux-gnu)";
#endif
}

}  // namespace
