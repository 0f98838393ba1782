// The tape that trackpack -tap writes, loaded and played in FUSE as a user
// would try it (tests/fuse_tape_run.sh): a 48K with the free OpenSE BASIC
// ROM and an AY at the 128's ports, load"" typed into its window. FUSE's
// debugger prints, at every write to the chip's data port, the frame count,
// the register FUSE's AY has selected, the byte and the interrupt mode, and
// ends FUSE with USR's value when the program is done. Frame for frame the
// chip must hold the YM3 file's values, masked to the chip's widths, with
// the writes made under IM 2, then the same from the start again until
// Space is pressed, then the silence.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "test_support.hpp"
#include "z80_tape.hpp"

namespace {

constexpr int streams = 14;
// The chip's widths: what each register keeps of its byte.
constexpr unsigned masks[streams] = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F,
                                     0x3F, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F};

struct chip_write {
    unsigned long frame;
    unsigned reg, value, im;
};

std::vector<chip_write> trace_of(const std::string& out) {
    std::vector<chip_write> writes;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("0x", 0) != 0) continue;  // FUSE's banner
        const unsigned long v = std::stoul(line, nullptr, 16);
        writes.push_back({v >> 14, static_cast<unsigned>(v >> 10 & 15), static_cast<unsigned>(v >> 2 & 0xFF),
                          static_cast<unsigned>(v & 3)});
    }
    return writes;
}

std::string missing_tool() {
    for (const char* tool : {"fuse-sdl", "Xvfb", "xdotool"}) {
        if (run_program("/bin/sh", {"-c", std::string("command -v ") + tool}, "/").status != 0)
            return std::string(tool) + " is not installed (Debian: fuse-emulator-sdl, xvfb, xdotool)";
    }
    if (access("/usr/share/spectrum-roms/opense.rom", R_OK) != 0)
        return "the OpenSE ROM is missing (Debian: opense-basic)";
    return "";
}

TEST(FuseTape, PlaysEveryExampleAsItsYm3File) {
    const std::string missing = missing_tool();
    if (!missing.empty()) GTEST_SKIP() << missing;
    char tape_done[16];
    std::snprintf(tape_done, sizeof tape_done, "0x%04x", z80_tape_tape_done);
    const std::string commands = std::string("break port write 0xbffd\n") +
                                 "commands 1\n"
                                 "print ((spectrum:frames * 16 + ay:current) * 256 + z80:a) * 4 + z80:im\n"
                                 "continue\n"
                                 "end\n"
                                 "break " +
                                 tape_done +
                                 "\n"
                                 "commands 2\n"
                                 "exit z80:c + 100\n"
                                 "end";
    scoped_temp_dir dir;
    for (const char* example : {"arpeggio", "envelope", "pauses"}) {
        SCOPED_TRACE(example);
        ASSERT_EQ(run_program(TONVEX_BINARY,
                              {"-ym3", std::string(SOURCE_DIR) + "/examples/" + example + ".psg", "t.ym"}, dir.path())
                      .status,
                  0);
        ASSERT_EQ(run_program(TRACKPACK_BINARY, {"-tap", "t.ym", "t.tap"}, dir.path()).status, 0);
        const bytes ym = read_file(dir.file("t.ym"));
        const std::size_t frames = (ym.size() - 4) / streams;
        // The tape plays the tune, then from the start again until a key:
        // Space, pressed six seconds after the first time round would end
        // at full speed, with room for a slow start. Under load the keys
        // can be lost, or FUSE be slow to start: a run that never gets to
        // the end is tried again, up to three times.
        const std::string key_after = std::to_string(frames / 50 + 6);
        run_result run;
        for (int attempt = 0; attempt < 3; ++attempt) {
            run = run_program("/bin/sh",
                              {SOURCE_DIR "/tests/fuse_tape_run.sh", "t.tap", "trace.txt", commands, "80", key_after},
                              dir.path(), {}, 100);
            if (run.status == 100) break;
            std::fprintf(stderr, "%s: FUSE ended with status %d: %s%s\n", example, run.status, run.out.c_str(),
                         run.err.c_str());
        }
        ASSERT_EQ(run.status, 100) << "USR's value 0, the program done";
        const std::vector<chip_write> writes = trace_of(read_text(dir.file("trace.txt")));
        ASSERT_FALSE(writes.empty());
        ASSERT_GE(writes.size(), 3u);
        const unsigned long first = writes.front().frame;
        const unsigned long last = writes.back().frame - first;
        for (unsigned i = 0; i < 3; ++i) {
            const chip_write& w = writes[writes.size() - 3 + i];
            EXPECT_EQ(w.reg, 8 + i);
            EXPECT_EQ(w.value, 0u);
            EXPECT_EQ(w.frame - first, last) << "the silence in the frame the key ended";
        }
        EXPECT_GT(last, frames) << "it played on after the end";
        // Frame by frame, the chip's registers 0 to 12 as the file has them,
        // masked (a write the chip holds already may be left out), and
        // register 13 written where its byte is not 0xFF; register 7's
        // port bits are the chip's own, as the player read them.
        int chip[streams];
        std::fill(chip, chip + streams, -1);
        int port_bits = -1;
        std::size_t at = 0;
        const std::size_t played = writes.size() - 3;
        for (unsigned long f = 0; f <= last; ++f) {
            const std::size_t due = f % frames;  // from the start again after the end
            std::vector<unsigned> shapes;
            for (; at < played && writes[at].frame - first == f; ++at) {
                const chip_write& w = writes[at];
                ASSERT_LT(w.reg, static_cast<unsigned>(streams));
                ASSERT_EQ(w.im, 2u) << "the tape's own IM 2 table, not the ROM's IM 1";
                chip[w.reg] = static_cast<int>(w.value);
                if (w.reg == 7 && port_bits < 0) port_bits = static_cast<int>(w.value & 0xC0);
                if (w.reg == 13) shapes.push_back(w.value);
            }
            for (int r = 0; r < streams; ++r) {
                const unsigned v = ym[4 + r * frames + due];
                if (r == 13) {
                    EXPECT_EQ(shapes, v == 0xFF ? std::vector<unsigned>{} : std::vector<unsigned>{v & masks[r]})
                        << "frame " << f;
                } else {
                    ASSERT_EQ(chip[r], static_cast<int>((v & masks[r]) | (r == 7 ? port_bits : 0)))
                        << "frame " << f << " register " << r;
                }
            }
        }
        EXPECT_EQ(at, played) << "no write after the last frame but the silence";
    }
}

}  // namespace
