// The .ay files of trackpack -ay and -ay-cpc, played in the Z80 emulator as
// the format places them: memory filled as the format says, the blocks
// loaded, the stack pointer from the file, and at 0000h the format's own
// loop (DI, CALL INIT, then IM 1, EI, HALT, CALL INTERRUPT, again), with
// EI at 0038h. The chip's registers after each interrupt must be the
// tune's frame, masked to the chip's widths, frame for frame, and after
// the last frame the frames from the loop frame again; register 13 only
// where its byte is not 0xFF. The program writes nothing outside its own
// image, the streams' blocks and the stack.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "example_tunes.hpp"
#include "loop_tunes.hpp"
#include "test_support.hpp"
#include "z80_machine.hpp"

namespace {

constexpr uint32_t zx_clock = 1773400, cpc_clock = 1000000;  // Hz
constexpr uint16_t stack_room = 256;                         // bytes below the top of memory

unsigned be16(const bytes& b, std::size_t at) {
    return static_cast<unsigned>(b[at] << 8 | b[at + 1]);
}

// Where a pointer at `at` points: a signed offset from itself.
std::size_t follow(const bytes& b, std::size_t at) {
    return at + static_cast<std::size_t>(static_cast<int16_t>(be16(b, at)));
}

struct ay_points {
    uint16_t stack = 0, init = 0, interrupt = 0;
    uint16_t lowest = 0xFFFF, highest = 0;  // the blocks' extent in memory
};

// The file into the machine, as a player of version 3 loads it.
ay_points load_ay(const bytes& file, z80_machine& machine) {
    ay_points p;
    bytes memory(0x10000, 0);
    std::fill(memory.begin(), memory.begin() + 0x100, 0xC9);
    std::fill(memory.begin() + 0x100, memory.begin() + 0x4000, 0xFF);
    const std::size_t song = follow(file, 18);
    const std::size_t data = follow(file, song + 2);
    const std::size_t points = follow(file, data + 10);
    p.stack = static_cast<uint16_t>(be16(file, points));
    p.init = static_cast<uint16_t>(be16(file, points + 2));
    p.interrupt = static_cast<uint16_t>(be16(file, points + 4));
    for (std::size_t entry = follow(file, data + 12); be16(file, entry) != 0; entry += 6) {
        const unsigned address = be16(file, entry), length = be16(file, entry + 2);
        const std::size_t from = follow(file, entry + 4);
        EXPECT_LE(from + length, file.size());
        EXPECT_LE(address + length, 0x10000u);
        std::copy(file.begin() + static_cast<long>(from), file.begin() + static_cast<long>(from + length),
                  memory.begin() + address);
        p.lowest = static_cast<uint16_t>(std::min<unsigned>(p.lowest, address));
        p.highest = static_cast<uint16_t>(std::max<unsigned>(p.highest, address + length));
    }
    const uint8_t driver[] = {0xF3,           // DI
                              0xCD, 0,    0,  // CALL INIT
                              0xED, 0x56,     // IM 1
                              0xFB,           // EI
                              0x76,           // HALT
                              0xCD, 0,    0,  // CALL INTERRUPT
                              0x18, 0xF7};    // JR to the IM 1
    std::copy(std::begin(driver), std::end(driver), memory.begin());
    memory[2] = static_cast<uint8_t>(p.init), memory[3] = static_cast<uint8_t>(p.init >> 8);
    memory[9] = static_cast<uint8_t>(p.interrupt), memory[10] = static_cast<uint8_t>(p.interrupt >> 8);
    memory[0x38] = 0xFB;  // EI, then the RET at 0039h
    machine.load(0, memory.data(), memory.size());
    return p;
}

// The chip as the machine's ports reach it: its registers, and register 13
// written in the frame or not.
enum class machine_kind { zx128, cpc };

struct chip {
    machine_kind kind;
    std::array<int, 16> regs{};
    int selected = -1;
    int latch = -1;         // CPC: the PPI's port A
    bool function = false;  // CPC: a select or a write left on
    bool shape_written = false;
    std::string fault;

    explicit chip(machine_kind k) : kind(k) { regs.fill(-1); }

    void write(int r, int value) {
        if (r < 0 || r > 15) {
            if (fault.empty()) fault = "a write with no register selected";
            return;
        }
        regs[static_cast<std::size_t>(r)] = value;
        if (r == 13) shape_written = true;
    }

    void port(const port_write& w) {
        const unsigned high = w.port >> 8, low = w.port & 0xFF;
        if (kind == machine_kind::zx128) {
            if (low != 0xFD) return;
            if (high == 0xFF) selected = w.value;
            if (high == 0xBF) write(selected, w.value);
            return;
        }
        if (high == 0xF4) {
            // The data may change only while the function is let go.
            if (function && fault.empty()) fault = "port A changed with a select or write on";
            latch = w.value;
        } else if (high == 0xF6) {
            if (w.value == 0xC0) {
                selected = latch;
                function = true;
            } else if (w.value == 0x80) {
                write(selected, latch);
                function = true;
            } else if (w.value == 0x00) {
                function = false;
            }
        }
    }
};

struct ay_run {
    std::vector<std::array<int, 16>> frames;  // the registers after each interrupt's call
    std::vector<bool> shape_written;
    std::string fault;
};

// Plays `interrupts` interrupts; then the loop at 0000h becomes DI, HALT,
// which ends the run.
ay_run play_ay(const bytes& file, machine_kind kind, std::size_t interrupts) {
    z80_machine machine;
    const ay_points p = load_ay(file, machine);
    EXPECT_EQ(p.stack, 0) << "the stack at the top of memory";
    EXPECT_GE(p.lowest, 0x4000);
    EXPECT_LE(p.highest, 0x10000u - stack_room);
    machine.allow_writes(p.lowest, 0x10000u - stack_room);
    machine.allow_writes(0x10000u - stack_room, 0x10000u);
    chip c(kind);
    ay_run run;
    std::size_t halts = 0;
    const bool ended = machine.run_frames(
        0, (interrupts + 2) * 80000,
        [&](uint64_t, uint64_t) {
            for (const port_write& w : machine.port_writes()) c.port(w);
            machine.port_writes().clear();
            if (halts++ > 0) {  // the first HALT follows INIT
                run.frames.push_back(c.regs);
                run.shape_written.push_back(c.shape_written);
            }
            c.shape_written = false;
            if (halts == interrupts) {
                const uint8_t stop[] = {0xF3, 0x76};  // DI, HALT
                machine.load(4, stop, sizeof stop);
            }
        },
        p.stack);
    for (const port_write& w : machine.port_writes()) c.port(w);
    run.frames.push_back(c.regs);
    run.shape_written.push_back(c.shape_written);
    EXPECT_TRUE(ended) << "the loop at 0000h never came back to its DI, HALT";
    run.fault = machine.fault().empty() ? c.fault : machine.fault();
    return run;
}

// Register 7's port bits as the machine has them: the same in every frame.
void expect_frames(const ay_run& run, const loop_tune& tune, std::size_t played) {
    ASSERT_TRUE(run.fault.empty()) << run.fault;
    ASSERT_GE(run.frames.size(), played);
    int port_bits = -1;
    for (std::size_t f = 0; f < played; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        for (int r = 0; r < 13; ++r) {
            const int want = tune.byte_at(f, r) & loop_tune_widths[r];
            const int got = run.frames[f][static_cast<std::size_t>(r)];
            if (r == 7) {
                ASSERT_EQ(got & 0x3F, want & 0x3F);
                if (port_bits < 0) port_bits = got & 0xC0;
                ASSERT_EQ(got & 0xC0, port_bits) << "the port bits kept";
            } else {
                ASSERT_EQ(got, want) << "register " << r;
            }
        }
        const uint8_t shape = tune.byte_at(f, 13);
        ASSERT_EQ(run.shape_written[f], shape != 0xFF) << "register 13 written only where its byte is not 0xFF";
        if (shape != 0xFF) {
            ASSERT_EQ(run.frames[f][13], shape & 0x0F);
        }
    }
}

struct machine_row {
    const char* option;
    machine_kind kind;
    uint32_t clock;
};
const machine_row machines[] = {{"-ay", machine_kind::zx128, zx_clock}, {"-ay-cpc", machine_kind::cpc, cpc_clock}};

// Every example, and a tune whose bytes change in every frame, looping from
// a frame inside it: the frames, then the loop's frames twice over. The
// YM5's clock is the machine's, so that no period is rescaled.
TEST(AyPlayer, PlaysTheTuneThenItsLoopOnEachMachine) {
    for (const machine_row& m : machines) {
        const struct {
            const char* what;
            bool example;
            std::size_t loop_share;  // the loop frame, in hundredths of the tune
        } cases[] = {
            {"arpeggio", true, 0},
            {"envelope", true, 50},
            {"pauses", true, 90},
            {"noisy", false, 37},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(m.option) + " " + c.what);
            scoped_temp_dir dir;
            loop_tune tune = c.example ? tune_of_ym3(converted_example(dir, c.what), 0) : noisy_tune(400, 0, 5);
            tune.loop = tune.frames * c.loop_share / 100;
            write_file(dir.file("loop.ym"), ym5_of(tune, m.clock, 50));
            const run_result made = run_program(TRACKPACK_BINARY, {m.option, "loop.ym", "t.ay"}, dir.path());
            ASSERT_EQ(made.status, 0) << made.err;
            const std::size_t played = 2 * tune.frames - tune.loop + (tune.frames - tune.loop);
            const ay_run run = play_ay(read_file(dir.file("t.ay")), m.kind, played);
            expect_frames(run, tune, played);
        }
    }
}

// A tune whose tracks do not fit between 4000h and the stack is refused
// with status 9 before anything is written, the message giving the sizes;
// an old file of that name stays as it was.
TEST(AyPlayer, ATuneTooLargeForTheMemoryIsRefused) {
    for (const machine_row& m : machines) {
        SCOPED_TRACE(m.option);
        scoped_temp_dir dir;
        loop_tune big = noisy_tune(6000, 0, 23);
        for (bytes& stream : big.streams) {
            for (uint8_t& b : stream) b = static_cast<uint8_t>(b % 200);  // every stream packable
        }
        write_file(dir.file("big.ym"), ym5_of(big, m.clock, 50));
        write_file(dir.file("old.ay"), bytes{'o', 'l', 'd'});
        const run_result made = run_program(TRACKPACK_BINARY, {m.option, "big.ym", "old.ay"}, dir.path());
        EXPECT_EQ(made.status, 9);
        EXPECT_EQ(made.out, "");
        const std::string start = "trackpack: big.ym: does not fit the memory of an .ay file's " +
                                  std::string(m.kind == machine_kind::cpc ? "Amstrad CPC" : "ZX Spectrum 128") +
                                  ": the player takes ";
        EXPECT_EQ(made.err.substr(0, start.size()), start) << made.err;
        EXPECT_NE(made.err.find(" bytes from 0x4000, where 48896 are free below the stack\n"), std::string::npos)
            << made.err;
        EXPECT_EQ(read_file(dir.file("old.ay")), (bytes{'o', 'l', 'd'}));
    }
}

// The tune's periods under another clock, by the tests' own rule: each
// tone (12 bits), noise (5) and envelope (16) period times the target's
// clock over the source's, rounded to the nearest (a half up) and held
// within its width; the bits above a width as they were.
loop_tune rescaled(loop_tune t, uint32_t from, uint32_t to) {
    const auto scale = [&](uint32_t period, uint32_t most) {
        const uint64_t v = (uint64_t{period} * to * 2 + from) / (uint64_t{2} * from);
        return static_cast<uint32_t>(std::min<uint64_t>(v, most));
    };
    for (std::size_t f = 0; f < t.frames; ++f) {
        for (std::size_t fine = 0; fine < 6; fine += 2) {
            uint8_t& lo = t.streams[fine][f];
            uint8_t& hi = t.streams[fine + 1][f];
            const uint32_t q = scale(lo | (hi & 0x0Fu) << 8, 0xFFF);
            lo = static_cast<uint8_t>(q);
            hi = static_cast<uint8_t>((hi & 0xF0) | q >> 8);
        }
        uint8_t& noise = t.streams[6][f];
        noise = static_cast<uint8_t>((noise & 0xE0) | scale(noise & 0x1Fu, 0x1F));
        uint8_t& lo = t.streams[11][f];
        uint8_t& hi = t.streams[12][f];
        const uint32_t q = scale(lo | hi << 8, 0xFFFF);
        lo = static_cast<uint8_t>(q);
        hi = static_cast<uint8_t>(q >> 8);
    }
    return t;
}

// A YM5 made for the Atari ST's 2 MHz plays at its pitch on each machine:
// every period the chip gets is the rescaled one.
TEST(AyPlayer, PlaysThePeriodsRescaledToTheMachinesClock) {
    constexpr uint32_t st_clock = 2000000;
    for (const machine_row& m : machines) {
        SCOPED_TRACE(m.option);
        scoped_temp_dir dir;
        const loop_tune tune = noisy_tune(200, 50, 17);
        write_file(dir.file("st.ym"), ym5_of(tune, st_clock, 50));
        const run_result made = run_program(TRACKPACK_BINARY, {m.option, "st.ym", "t.ay"}, dir.path());
        ASSERT_EQ(made.status, 0) << made.err;
        EXPECT_NE(made.out.find("rescaled from a clock of 2000000 Hz to " + std::to_string(m.clock) + " Hz"),
                  std::string::npos)
            << made.out;
        const ay_run run = play_ay(read_file(dir.file("t.ay")), m.kind, tune.frames + 20);
        expect_frames(run, rescaled(tune, st_clock, m.clock), tune.frames + 20);
    }
}

}  // namespace
