// players/m68k/hatari_play.sh, the shipped script that plays the program of
// trackpack -prg on Hatari without a TOS image, run as a user runs it
// (headless, fast-forwarded): Hatari's trace of every chip write must be
// the tune's YM3 frames, masked to the chip's widths, then the silence,
// with the exit status the script documents.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "test_support.hpp"

namespace {

constexpr int streams = 14;
constexpr unsigned widths[streams] = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F,
                                      0xFF, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F};
const std::string script = SOURCE_DIR "/players/m68k/hatari_play.sh";

struct write {
    unsigned reg, value;
    bool operator==(const write& o) const { return reg == o.reg && value == o.value; }
};

std::string why_not() {
    if (run_program("/bin/sh", {"-c", "command -v hatari"}, "/").status != 0)
        return "hatari is not installed (Debian: hatari)";
    return "";
}

// The arpeggio as a.ym and as the program `name`, in dir; "" or why not.
std::string make_program(const scoped_temp_dir& dir, const std::string& name) {
    if (run_program(TONVEX_BINARY, {"-q", "-ym3", SOURCE_DIR "/examples/arpeggio.psg", "a.ym"}, dir.path()).status != 0)
        return "tonvex failed";
    const run_result r = run_program(TRACKPACK_BINARY, {"-once", "-prg", "a.ym", name}, dir.path());
    if (r.status == 0) return "";
    // A trackpack built without GNU as for the 68000 carries no ST player.
    return r.err;
}

// The chip writes of Hatari's trace ("ym write data reg=0x8 val=0xf ..."),
// register 7 without its port bits, which are the machine's.
std::vector<write> chip_writes(const std::string& trace) {
    std::vector<write> writes;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        unsigned reg = 0, value = 0;
        if (std::sscanf(line.c_str(), "ym write data reg=0x%x val=0x%x", &reg, &value) == 2)
            writes.push_back({reg, reg == 7 ? value & 0x3F : value});
    }
    return writes;
}

// Every frame of the YM3 file, registers 0 to 13 masked, each where its
// value differs from the one last written (13 wherever its byte is not
// 0xFF), then the three volumes set to 0.
std::vector<write> tune_writes(const bytes& ym) {
    const std::size_t frames = (ym.size() - 4) / streams;
    std::vector<write> writes;
    unsigned chip[streams];
    for (unsigned& c : chip) c = 0x100;
    for (std::size_t f = 0; f < frames; ++f) {
        for (unsigned r = 0; r < streams; ++r) {
            const uint8_t v = ym[4 + r * frames + f];
            if (r == 13 && v == 0xFF) continue;
            const unsigned masked = v & widths[r] & (r == 7 ? 0x3Fu : 0xFFu);
            if (r != 13 && chip[r] == masked) continue;
            chip[r] = masked;
            writes.push_back({r, masked});
        }
    }
    for (unsigned r = 8; r <= 10; ++r) writes.push_back({r, 0});
    return writes;
}

run_result play(const scoped_temp_dir& dir, const std::vector<std::string>& options, const std::string& program) {
    std::vector<std::string> args = {script};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {program, "--", "--fast-forward", "on", "--sound", "off", "--trace", "psg_write",
                             "--trace-file", dir.file("trace.txt")});
    scoped_temp_dir home;  // for Hatari's own settings
    return run_program("/bin/sh", args, dir.path(), {"SDL_AUDIODRIVER=dummy", "HOME=" + home.path()}, 120);
}

TEST(HatariPlay, PlaysTheProgramOnceAndEndsWithIt) {
    const std::string missing = why_not();
    if (!missing.empty()) GTEST_SKIP() << missing;
    scoped_temp_dir dir;
    const std::string made = make_program(dir, "my tune.prg");
    if (made.find("built without") != std::string::npos) GTEST_SKIP() << made;
    ASSERT_EQ(made, "");
    const std::vector<write> want = tune_writes(read_file(dir.file("a.ym")));
    // The VBL on a 50 Hz display, and timer A on the stub's 60 Hz one.
    for (const std::vector<std::string>& options : {std::vector<std::string>{"-headless"}, {"-headless", "-60"}}) {
        SCOPED_TRACE(options.back());
        std::remove(dir.file("trace.txt").c_str());
        const run_result r = play(dir, options, "my tune.prg");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::vector<write> got = chip_writes(read_text(dir.file("trace.txt")));
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want) << "the first difference is at write "
                                 << std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
    }
    // The program is taken as it is and left so.
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"a.ym", "my tune.prg", "trace.txt"}));
}

TEST(HatariPlay, AProgramThatRefusesItsTrackEndsWithStatusOne) {
    const std::string missing = why_not();
    if (!missing.empty()) GTEST_SKIP() << missing;
    scoped_temp_dir dir;
    const std::string made = make_program(dir, "A.PRG");
    if (made.find("built without") != std::string::npos) GTEST_SKIP() << made;
    ASSERT_EQ(made, "");
    ASSERT_EQ(run_program(TRACKPACK_BINARY, {"-tune", "a.ym", "t"}, dir.path()).status, 0);
    // Register 0's track in the program gets a code of 127 bits, which
    // trk_init refuses: the program ends with Pterm(1) before any write.
    bytes program = read_file(dir.file("A.PRG"));
    const bytes track = read_file(dir.file("t/r0.trk"));
    const auto at = std::search(program.begin(), program.end(), track.begin(), track.end());
    ASSERT_NE(at, program.end());
    at[3] = 0x7F;
    write_file(dir.file("A.PRG"), program);
    const run_result r = play(dir, {"-headless"}, "A.PRG");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(chip_writes(read_text(dir.file("trace.txt"))).empty());
}

TEST(HatariPlay, RefusesWhatIsNotSuchAProgram) {
    const std::string missing = why_not();
    if (!missing.empty()) GTEST_SKIP() << missing;
    scoped_temp_dir dir;
    // A TOS header on code without the key calls, a file of another kind,
    // a missing file, and command lines the script does not take.
    bytes header_only(64, 0);
    header_only[0] = 0x60;
    header_only[1] = 0x1A;
    write_file(dir.file("OTHER.PRG"), header_only);
    write_text(dir.file("tune.ym"), "YM3!");
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"OTHER.PRG"}, "OTHER.PRG: no Cconis and Cnecin calls found"},
        {{"tune.ym"}, "tune.ym: not an Atari ST program"},
        {{"missing.prg"}, "missing.prg: cannot be read"},
        {{}, "usage: hatari_play.sh"},
        {{"-fast", "OTHER.PRG"}, "usage: hatari_play.sh"},
        {{"OTHER.PRG", "tune.ym"}, "usage: hatari_play.sh"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {script};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const run_result r = run_program("/bin/sh", args, dir.path(), {"SDL_VIDEODRIVER=dummy"}, 60);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
