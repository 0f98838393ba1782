// The worked "your own player" programs of docs/players.md, built with the
// commands shown there from examples/zx128 and examples/st, and played:
// the ZX Spectrum tape in the Z80 runner and in FUSE (tests/fuse_tape_run.sh,
// as the tape of trackpack -tap is played), the Atari ST program on Hatari
// through players/m68k/hatari_play.sh. Frame for frame, the chip writes
// must be the tune's YM3 file, then the silence.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "example_tunes.hpp"
#include "test_support.hpp"

#ifdef TONVEX_HAVE_Z80_MACHINE
#include "z80_machine.hpp"
#endif

namespace {

constexpr int streams = 14;
constexpr unsigned widths[streams] = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F,
                                      0xFF, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F};

struct chip_write {
    unsigned long frame;  // the frames (interrupts) before it
    unsigned reg, value;
};

bool have(const std::string& tool) {
    return run_program("/bin/sh", {"-c", "command -v " + tool}, "/").status == 0;
}

// The arpeggio as t.ym and packed by trackpack -tune into dir/song.
bytes packed_arpeggio(const scoped_temp_dir& dir) {
    const bytes ym = converted_example(dir, "arpeggio");
    EXPECT_EQ(run_program(TRACKPACK_BINARY, {"-tune", "t.ym", "song"}, dir.path()).status, 0);
    return ym;
}

// The writes a player must make of the YM3 file: every frame's registers 0
// to 13 (13 only where its byte is not 0xFF), masked to the chip's widths
// (register 7 without its port bits, which are the machine's), then the
// three volumes set to 0 in the frame after the last. Where
// `changes_only`, a register other than 13 is written only where its value
// differs from the one last written, as the 68000 frame routine does.
void expect_tune(const std::vector<chip_write>& writes, const bytes& ym, bool changes_only = false) {
    const std::size_t frames = (ym.size() - 4) / streams;
    ASSERT_FALSE(writes.empty());
    const unsigned long first = writes.front().frame;
    unsigned chip[streams];
    for (unsigned& c : chip) c = 0x100;  // nothing written yet
    std::size_t at = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        for (unsigned r = 0; r < streams; ++r) {
            const unsigned v = ym[4 + r * frames + f];
            if (r == 13 && v == 0xFF) continue;
            const unsigned port_bits = r == 7 ? 0xC0 : 0;
            const unsigned want = v & widths[r] & ~port_bits;
            if (changes_only && r != 13 && chip[r] == want) continue;
            chip[r] = want;
            ASSERT_LT(at, writes.size()) << "frame " << f;
            const chip_write& w = writes[at++];
            ASSERT_EQ(w.frame - first, f) << "one frame an interrupt, register " << r;
            ASSERT_EQ(w.reg, r) << "frame " << f;
            ASSERT_EQ(w.value & ~port_bits, want) << "frame " << f << " register " << r;
        }
    }
    ASSERT_EQ(writes.size(), at + 3);
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(writes[at + i].reg, 8 + i);
        EXPECT_EQ(writes[at + i].value, 0u);
        EXPECT_EQ(writes[at + i].frame - first, frames) << "the silence one frame after the last";
    }
}

// What the Z80 player must make of the YM3 file, which leaves out the
// writes the chip holds already (a byte run's bytes after the first):
// after each frame's writes the chip holds the frame's registers 0 to 12,
// masked to the chip's widths, register 7 without its port bits, which
// are the machine's; register 13 is written once where its byte is not
// 0xFF and not at all where it is; then the three volumes set to 0 in the
// frame after the last.
void expect_chip_holds_tune(const std::vector<chip_write>& writes, const bytes& ym) {
    const std::size_t frames = (ym.size() - 4) / streams;
    ASSERT_GE(writes.size(), 3u);
    const unsigned long first = writes.front().frame;
    const std::size_t played = writes.size() - 3;
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(writes[played + i].reg, 8 + i);
        EXPECT_EQ(writes[played + i].value, 0u);
        EXPECT_EQ(writes[played + i].frame - first, frames) << "the silence one frame after the last";
    }
    int chip[streams];
    std::fill(chip, chip + streams, -1);
    std::size_t at = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        std::vector<unsigned> shapes;
        for (; at < played && writes[at].frame - first == f; ++at) {
            ASSERT_LT(writes[at].reg, static_cast<unsigned>(streams));
            chip[writes[at].reg] = static_cast<int>(writes[at].value);
            if (writes[at].reg == 13) shapes.push_back(writes[at].value);
        }
        for (unsigned r = 0; r < streams; ++r) {
            const unsigned v = ym[4 + r * frames + f];
            const unsigned want = v & widths[r];
            if (r == 13) {
                EXPECT_EQ(shapes, v == 0xFF ? std::vector<unsigned>{} : std::vector<unsigned>{want}) << "frame " << f;
            } else if (r == 7) {
                ASSERT_EQ(chip[r] & 0x3F, static_cast<int>(want & 0x3F)) << "frame " << f << " register 7";
            } else {
                ASSERT_EQ(chip[r], static_cast<int>(want)) << "frame " << f << " register " << r;
            }
        }
    }
    EXPECT_EQ(at, played) << "no write after the last frame but the silence";
}

// pasmo's symbol file: "name\t\tEQU 08000H" lines.
std::map<std::string, unsigned> pasmo_symbols(const std::string& text) {
    std::map<std::string, unsigned> symbols;
    std::istringstream lines(text);
    for (std::string name, equ, value; lines >> name >> equ >> value;) {
        if (equ == "EQU" && value.size() > 1)
            symbols[name] = std::stoul(value.substr(0, value.size() - 1), nullptr, 16);
    }
    return symbols;
}

// The ZX tape as docs/players.md builds it, into dir/song.tap and its
// symbols; "" or why it could not be built.
std::string build_zx_tape(const scoped_temp_dir& dir, const std::string& source = "player.asm") {
    const run_result r =
        run_program("/bin/sh",
                    {"-c", "pasmo --tapbas -I song -I \"$1/players/z80\" \"$1/examples/zx128/$2\" song.tap song.sym",
                     "_", SOURCE_DIR, source},
                    dir.path());
    return r.status == 0 ? "" : "pasmo failed: " + r.out + r.err;
}

// A .tap file's blocks: a 2-byte length, then the flag byte, the data and
// a checksum.
std::vector<bytes> tape_blocks(const bytes& tap) {
    std::vector<bytes> blocks;
    for (std::size_t at = 0; at + 2 <= tap.size();) {
        const std::size_t length = tap[at] | tap[at + 1] << 8;
        if (length < 2 || at + 2 + length > tap.size()) break;
        blocks.emplace_back(tap.begin() + static_cast<long>(at) + 3, tap.begin() + static_cast<long>(at + 1 + length));
        at += 2 + length;
    }
    return blocks;
}

#ifdef TONVEX_HAVE_Z80_MACHINE
struct zx_run {
    std::vector<chip_write> writes;
    uint16_t usr = 0xFFFF;  // BC at the return to BASIC
    std::string fault;
    bytes image;  // memory from the load address, after the run
    unsigned border_writes = 0;
    unsigned i = 0, im = 0;  // at the return
};

// The code block run as BASIC runs it: IM 1, the ROM's handler at 0038h
// returning with EI, IY at the system variables, the code called by USR.
// Nothing of BASIC's below the code may be written.
zx_run run_from_basic(const bytes& code, uint16_t load) {
    zx_run run;
    z80_machine machine;
    machine.load(load, code.data(), code.size());
    const uint8_t handler[] = {0xFB, 0xC9};
    machine.load(0x0038, handler, sizeof handler);
    const uint8_t boot[] = {0xED,
                            0x56,
                            0x3E,
                            0x3F,
                            0xED,
                            0x47,
                            0xFD,
                            0x21,
                            0x3A,
                            0x5C,
                            0xCD,
                            static_cast<uint8_t>(load),
                            static_cast<uint8_t>(load >> 8),
                            0xF3,
                            0x76};  // IM 1, LD I,3Fh, LD IY, CALL, DI, HALT
    machine.load(0x0100, boot, sizeof boot);
    machine.allow_writes(load, z80_machine::stack_limit);
    unsigned long frame = 0;
    uint8_t selected = 0;
    auto take = [&] {
        for (const port_write& w : machine.port_writes()) {
            if (w.port == 0xFFFD) selected = w.value;
            if (w.port == 0xBFFD) run.writes.push_back({frame, selected, w.value});
            if ((w.port & 0xFF) == 0xFE) ++run.border_writes;
        }
        machine.port_writes().clear();
    };
    const bool ended = machine.run_frames(0x0100, 2000000000ull, [&](uint64_t, uint64_t) {
        take();
        ++frame;
    });
    take();
    run.fault = ended ? machine.fault() : "it did not return";
    run.usr = machine.reg(regBC);
    run.i = machine.reg(regI);
    run.im = machine.reg(regIM);
    EXPECT_EQ(machine.reg(regIY), 0x5C3A);
    for (std::size_t i = 0; i < code.size(); ++i) run.image.push_back(machine.peek(static_cast<uint16_t>(load + i)));
    return run;
}

TEST(WorkedPlayers, ZxTapesPlayInTheZ80RunnerAndReturnToBasic) {
    if (!have("pasmo")) GTEST_SKIP() << "pasmo is not installed (Debian: pasmo)";
    // player.asm calls play_tune under BASIC's IM 1; demo.asm keeps its
    // own loop (a border colour a frame) and calls tune_frame from its own
    // IM 2 handler.
    for (const char* source : {"player.asm", "demo.asm"}) {
        SCOPED_TRACE(source);
        const bool demo = std::string(source) == "demo.asm";
        scoped_temp_dir dir;
        const bytes ym = packed_arpeggio(dir);
        const std::size_t frames = (ym.size() - 4) / streams;
        ASSERT_EQ(build_zx_tape(dir, source), "");
        const auto symbols = pasmo_symbols(read_text(dir.file("song.sym")));
        const std::vector<bytes> blocks = tape_blocks(read_file(dir.file("song.tap")));
        // The loader, then a code header and the code: loaded where its
        // header says, started at `start` by RANDOMIZE USR.
        ASSERT_EQ(blocks.size(), 4u);
        const bytes& header = blocks[2];
        bytes code = blocks[3];
        ASSERT_EQ(header.size(), 17u);
        EXPECT_EQ(header[0], 3) << "code";
        const uint16_t load = static_cast<uint16_t>(header[13] | header[14] << 8);
        ASSERT_EQ(load, symbols.at("start"));
        const std::string loader(blocks[1].begin(), blocks[1].end());
        EXPECT_NE(loader.find('\xF9'), std::string::npos) << "RANDOMIZE, which --tapbas writes only with END start";

        const zx_run played = run_from_basic(code, load);
        ASSERT_EQ(played.fault, "");
        expect_chip_holds_tune(played.writes, ym);
        EXPECT_EQ(played.usr, 0) << "USR's value: the tune was played";
        EXPECT_EQ(played.i, 0x3Fu);
        EXPECT_EQ(played.im, 1u);
        if (demo) {
            EXPECT_GE(played.border_writes, frames) << "the main loop ran in every frame";
        }
        // The streams' blocks stand after the tune, not over it: the
        // program's image from the tune on is as it was loaded.
        const std::size_t tune = symbols.at("tune_table") - load;
        EXPECT_TRUE(std::equal(code.begin() + static_cast<long>(tune), code.end(),
                               played.image.begin() + static_cast<long>(tune)));

        // Register 0's track with a code of 127 bits, which the player
        // refuses: nothing is played, and USR gives 1.
        const bytes track = read_file(dir.file("song/r0.trk"));
        const auto at = std::search(code.begin(), code.end(), track.begin(), track.end());
        ASSERT_NE(at, code.end());
        at[3] = 0x7F;
        const zx_run refused = run_from_basic(code, load);
        ASSERT_EQ(refused.fault, "");
        EXPECT_EQ(refused.usr, 1);
        EXPECT_EQ(refused.im, 1u);
        for (const chip_write& w : refused.writes) EXPECT_EQ(w.value, 0u) << "register " << w.reg;
    }
}
#endif

TEST(WorkedPlayers, ZxTapesPlayOnFuse) {
    if (!have("pasmo")) GTEST_SKIP() << "pasmo is not installed (Debian: pasmo)";
    for (const char* tool : {"fuse-sdl", "Xvfb", "xdotool"}) {
        if (!have(tool)) GTEST_SKIP() << tool << " is not installed (Debian: fuse-emulator-sdl, xvfb, xdotool)";
    }
    if (access("/usr/share/spectrum-roms/opense.rom", R_OK) != 0)
        GTEST_SKIP() << "the OpenSE ROM is missing (Debian: opense-basic)";
    // player.asm plays under BASIC's IM 1, demo.asm from its own IM 2.
    const struct {
        const char* source;
        unsigned im;
    } programs[] = {{"player.asm", 1}, {"demo.asm", 2}};
    for (const auto& program : programs) {
        SCOPED_TRACE(program.source);
        scoped_temp_dir dir;
        const bytes ym = packed_arpeggio(dir);
        ASSERT_EQ(build_zx_tape(dir, program.source), "");
        const auto symbols = pasmo_symbols(read_text(dir.file("song.sym")));
        char done[16];
        std::snprintf(done, sizeof done, "0x%04x", symbols.at("done"));
        // At each write to the data port: the frame, the register FUSE's
        // chip has selected, the byte and the interrupt mode; at `done`,
        // USR's value.
        const std::string commands = std::string("break port write 0xbffd\ncommands 1\n") +
                                     "print ((spectrum:frames * 16 + ay:current) * 256 + z80:a) * 4 + z80:im\n" +
                                     "continue\nend\nbreak " + done + "\ncommands 2\nexit z80:c + 100\nend";
        run_result run;
        // Under load the keys can be lost, or FUSE be slow to start.
        for (int attempt = 0; attempt < 3; ++attempt) {
            run =
                run_program("/bin/sh", {SOURCE_DIR "/tests/fuse_tape_run.sh", "song.tap", "trace.txt", commands, "60"},
                            dir.path(), {}, 80);
            if (run.status == 100) break;
            std::fprintf(stderr, "FUSE ended with status %d: %s%s\n", run.status, run.out.c_str(), run.err.c_str());
        }
        ASSERT_EQ(run.status, 100) << "USR's value 0, the program done";
        std::vector<chip_write> writes;
        std::istringstream lines(read_text(dir.file("trace.txt")));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("0x", 0) != 0) continue;  // FUSE's banner
            const unsigned long v = std::stoul(line, nullptr, 16);
            EXPECT_EQ(v & 3, program.im) << "the interrupt mode the program plays under";
            writes.push_back({v >> 14, static_cast<unsigned>(v >> 10 & 15), static_cast<unsigned>(v >> 2 & 0xFF)});
        }
        expect_chip_holds_tune(writes, ym);
    }
}

TEST(WorkedPlayers, StProgramPlaysOnHatari) {
    for (const char* tool : {"m68k-linux-gnu-as", "m68k-linux-gnu-ld", "m68k-linux-gnu-objcopy"}) {
        if (!have(tool)) GTEST_SKIP() << tool << " is not installed (Debian: binutils-m68k-linux-gnu)";
    }
    if (!have("hatari")) GTEST_SKIP() << "hatari is not installed (Debian: hatari)";
    scoped_temp_dir dir;
    const bytes ym = packed_arpeggio(dir);
    // The build of docs/players.md, with the tree's paths.
    const std::string build =
        "s=$1/examples/st P=$1/players/m68k && m68k-linux-gnu-as -m68000 -o player.o $s/player.s && "
        "m68k-linux-gnu-as -m68000 -I $P -o psg_frame.o $P/psg_frame.s && "
        "m68k-linux-gnu-as -m68000 -I song -o tune.o song/tune.s && "
        "m68k-linux-gnu-as -m68000 -o prg_end.o $s/prg_end.s && "
        "m68k-linux-gnu-ld -e 0 -Ttext=0 -o player.elf player.o psg_frame.o tune.o prg_end.o && "
        "m68k-linux-gnu-objcopy -O binary player.elf PLAYER.PRG";
    const run_result built = run_program("/bin/sh", {"-c", build, "_", SOURCE_DIR}, dir.path());
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    EXPECT_EQ(built.err, "") << "no warning from the tools";
    const bytes program = read_file(dir.file("PLAYER.PRG"));
    ASSERT_GT(program.size(), 32u);
    // The header's text size reaches the relocation table, a long of 0 at
    // the end of the file.
    const std::size_t text =
        static_cast<std::size_t>(program[2]) << 24 | program[3] << 16 | program[4] << 8 | program[5];
    EXPECT_EQ(program[0] << 8 | program[1], 0x601A);
    EXPECT_EQ(28 + text + 4, program.size());
    EXPECT_EQ(std::count(program.end() - 4, program.end(), 0), 4);

    scoped_temp_dir home;  // for Hatari's own settings
    const run_result r =
        run_program("/bin/sh",
                    {SOURCE_DIR "/players/m68k/hatari_play.sh", "-headless", "PLAYER.PRG", "--", "--fast-forward", "on",
                     "--sound", "off", "--trace", "psg_write,video_vbl", "--trace-file", dir.file("trace.txt")},
                    dir.path(), {"SDL_AUDIODRIVER=dummy", "HOME=" + home.path()}, 120);
    ASSERT_EQ(r.status, 0) << "the program ended with Pterm0: " << r.out << r.err;
    // "VBL 12 ..." at each VBL, "ym write data reg=0x8 val=0xf ..." at each
    // write.
    std::vector<chip_write> writes;
    std::istringstream lines(read_text(dir.file("trace.txt")));
    unsigned long frame = 0;
    for (std::string line; std::getline(lines, line);) {
        unsigned reg = 0, value = 0;
        if (std::sscanf(line.c_str(), "VBL %lu", &frame) == 1) continue;
        if (std::sscanf(line.c_str(), "ym write data reg=0x%x val=0x%x", &reg, &value) == 2)
            writes.push_back({frame, reg, value});
    }
    expect_tune(writes, ym, true);
}

}  // namespace
