// The ZX Spectrum 128 player loop, run in the Z80 emulator on every example
// tune packed by the packer and on a music-shaped log: frame by frame, its
// writes to the sound chip's ports must be the YM3 file's register values
// (register 13 only where its byte is not 0xFF), and no frame may cost a
// demo more than a fifth of the machine's time, nor the frames more than a
// twentieth on average.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "example_tunes.hpp"
#include "packer.hpp"
#include "test_support.hpp"
#include "z80_machine.hpp"
#include "z80_player.hpp"
#include "z80_tape.hpp"

namespace {

constexpr uint16_t boot_address = 0x0100;
constexpr uint16_t interrupt_address = 0x0038;  // IM 1
constexpr uint16_t tracks_address = 0x4000;
constexpr uint16_t system_iy = 0x5C3A;  // the ROM's system variables
constexpr int streams = 14;
constexpr double frame_t = 70908;                        // T states of a ZX Spectrum 128 frame
constexpr double worst_share = 0.20, mean_share = 0.05;  // of a frame, from the interrupt to the HALT
constexpr uint16_t select_port = 0xFFFD, write_port = 0xBFFD;

struct frame_writes {
    std::vector<port_write> writes;
    uint64_t t;          // the whole frame: the player loop and the streams
    uint64_t streams_t;  // of which in the unpacker (the calls' own 17 T not counted)
};

// A program that sets IM 1 and the ROM's IY, calls `entry`, then stops
// (DI, HALT), with an IM 1 handler at 0038h that returns with EI; where
// `marked`, after a write to port 0FEh, so that a test sees whether it ran.
void load_boot(z80_machine& machine, uint16_t entry, bool marked) {
    const uint8_t plain[] = {0xFB, 0xC9};             // EI; RET
    const uint8_t mark[] = {0xD3, 0xFE, 0xFB, 0xC9};  // OUT (0FEh),A; EI; RET
    if (marked) {
        machine.load(interrupt_address, mark, sizeof mark);
    } else {
        machine.load(interrupt_address, plain, sizeof plain);
    }
    const uint8_t boot[] = {0xED,
                            0x56,  // IM 1
                            0xFD,
                            0x21,
                            system_iy & 0xFF,
                            system_iy >> 8,  // LD IY,5C3A
                            0xCD,
                            static_cast<uint8_t>(entry),
                            static_cast<uint8_t>(entry >> 8),  // CALL entry
                            0xF3,
                            0x76};  // DI, HALT
    machine.load(boot_address, boot, sizeof boot);
}

// What a frame costs, over a tune.
struct frame_costs {
    uint64_t total_t = 0, worst_t = 0, streams_total = 0, streams_worst = 0;
};

// The port writes of each frame after the first HALT must be the YM3
// file's values (register 13 only where its byte is not 0FFh), and after
// the last frame the three volumes go to 0.
void expect_plays_as_ym3(const std::vector<frame_writes>& seen, const std::vector<port_write>& last, const bytes& ym,
                         frame_costs& costs) {
    const std::size_t frames = (ym.size() - 4) / streams;
    // The first HALT comes before any frame: nothing written yet.
    ASSERT_EQ(seen.size(), frames + 1);
    EXPECT_TRUE(seen[0].writes.empty());
    for (std::size_t f = 0; f < frames; ++f) {
        std::vector<port_write> want;
        for (int r = 0; r < streams; ++r) {
            const uint8_t v = ym[4 + r * frames + f];
            if (r == 13 && v == 0xFF) continue;
            want.push_back({select_port, static_cast<uint8_t>(r)});
            want.push_back({write_port, v});
        }
        const auto& got = seen[f + 1].writes;
        ASSERT_EQ(got.size(), want.size()) << "frame " << f;
        for (std::size_t i = 0; i < want.size(); ++i) {
            ASSERT_EQ(got[i].port, want[i].port) << "frame " << f << " write " << i;
            ASSERT_EQ(got[i].value, want[i].value) << "frame " << f << " write " << i;
        }
        costs.total_t += seen[f + 1].t;
        costs.worst_t = std::max(costs.worst_t, seen[f + 1].t);
        costs.streams_total += seen[f + 1].streams_t;
        costs.streams_worst = std::max(costs.streams_worst, seen[f + 1].streams_t);
    }
    ASSERT_EQ(last.size(), 6u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(last[2 * i].value, 8 + i);
        EXPECT_EQ(last[2 * i + 1].value, 0);
    }
}

// What a frame runs of the unpacker, trk_next and every routine it calls,
// lies before trk_unpack in trkstream.asm, and is held to 640 bytes.
TEST(Z80Player, TheUnpackersFramePathFitsIn640Bytes) {
    EXPECT_LE(z80_player_trk_unpack - z80_player_trk_next, 640);
}

TEST(Z80Player, PlaysEveryExampleAsItsYm3File) {
    scoped_temp_dir dir;
    for (const char* example : {"arpeggio", "envelope", "pauses", "music-shaped"}) {
        SCOPED_TRACE(example);
        const bytes ym =
            std::string(example) == "music-shaped" ? converted_music_shaped(dir) : converted_example(dir, example);
        const std::size_t frames = (ym.size() - 4) / streams;

        z80_machine machine;
        machine.load(0x8000, z80_player_code, sizeof z80_player_code);
        load_boot(machine, z80_player_play_tune, false);
        uint16_t at = tracks_address;
        for (int r = 0; r < streams; ++r) {
            pack_result packed;
            ASSERT_EQ(pack_stream(ym.data() + 4 + r * frames, frames, pack_options{}, packed), pack_status::ok);
            machine.load(at, packed.track.data(), packed.track.size());
            const uint8_t row[] = {static_cast<uint8_t>(at), static_cast<uint8_t>(at >> 8),
                                   static_cast<uint8_t>(packed.track.size()),
                                   static_cast<uint8_t>(packed.track.size() >> 8)};
            machine.load(static_cast<uint16_t>(z80_player_tune_tracks + 4 * r), row, sizeof row);
            at = static_cast<uint16_t>(at + packed.track.size());
            ASSERT_LT(at, 0x8000);
        }
        // The player writes its status and what it keeps for reading
        // ahead, its table of blocks and the blocks, and the blocks'
        // addresses into its frame's code.
        machine.allow_writes(z80_player_play_patched, z80_player_play_patched_end);
        machine.allow_writes(z80_player_play_status, z80_player_tune_tracks);
        machine.allow_writes(z80_player_tune_stream_blocks, z80_player_tune_stream_blocks + 2 * streams);
        machine.allow_writes(z80_player_tune_blocks, z80_machine::stack_limit);

        std::vector<frame_writes> seen;
        machine.measure_range(z80_player_trk_next, z80_player_trk_code_end);
        ASSERT_TRUE(machine.run_frames(boot_address, 2000000000ull, [&](uint64_t t, uint64_t streams_t) {
            seen.push_back({machine.port_writes(), t, streams_t});
            machine.port_writes().clear();
        }));
        ASSERT_EQ(machine.fault(), "");
        EXPECT_EQ(machine.reg(regIY), system_iy);
        EXPECT_EQ(machine.reg(regAF) & 1, 0) << "play_tune ends with carry clear";
        frame_costs costs;
        expect_plays_as_ym3(seen, machine.port_writes(), ym, costs);
        if (HasFatalFailure()) return;
        const uint64_t total_t = costs.total_t, worst_t = costs.worst_t;
        const uint64_t streams_total = costs.streams_total, streams_worst = costs.streams_worst;

        // What the unpacker's own instructions cost, and the whole frame:
        // the player's loop, the bytes it takes itself, its port writes,
        // and the runs it reads ahead.
        const double streams_mean = static_cast<double>(streams_total) / frames / frame_t;
        const double streams_worst_share = static_cast<double>(streams_worst) / frame_t;
        std::printf("%s: %zu frames; the 14 streams take %.0f T a frame on average (%.2f %%), %llu T at worst "
                    "(%.2f %%); the whole frame %.0f T (%.2f %%), %llu T at worst (%.2f %%)\n",
                    example, frames, static_cast<double>(streams_total) / frames, 100 * streams_mean,
                    static_cast<unsigned long long>(streams_worst), 100 * streams_worst_share,
                    static_cast<double>(total_t) / frames, 100 * static_cast<double>(total_t) / frames / frame_t,
                    static_cast<unsigned long long>(worst_t), 100 * static_cast<double>(worst_t) / frame_t);
        EXPECT_LE(static_cast<double>(worst_t), worst_share * frame_t);
        EXPECT_LE(static_cast<double>(total_t) / frames, mean_share * frame_t);
    }
}

// The tape's blocks: flag and bytes, each checked against its XOR.
std::vector<std::pair<uint8_t, bytes>> tape_blocks(const bytes& tap) {
    std::vector<std::pair<uint8_t, bytes>> blocks;
    for (std::size_t at = 0; at + 2 <= tap.size();) {
        const std::size_t length = tap[at] | std::size_t{tap[at + 1]} << 8;
        EXPECT_GE(length, 2u);
        EXPECT_LE(at + 2 + length, tap.size());
        if (length < 2 || at + 2 + length > tap.size()) break;
        uint8_t check = 0;
        for (std::size_t i = at + 2; i < at + 2 + length; ++i) check ^= tap[i];
        EXPECT_EQ(check, 0) << "block " << blocks.size();
        blocks.push_back({tap[at + 2], bytes(tap.begin() + static_cast<long>(at + 3),
                                             tap.begin() + static_cast<long>(at + 1 + length))});
        at += 2 + length;
    }
    return blocks;
}

uint16_t le16(const bytes& b, std::size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// trackpack -tap: a BASIC loader, and a code block that the ROM's loader
// puts at 32768; run from there as USR runs it, it plays the tune as its
// YM3 file with its own IM 2 table (the ROM's IM 1 handler never runs),
// ends in silence and returns to BASIC as it found it.
TEST(Z80Tape, TheTapePlaysEveryExampleAndReturnsToBasic) {
    scoped_temp_dir dir;
    for (const char* example : {"arpeggio", "envelope", "pauses"}) {
        SCOPED_TRACE(example);
        const bytes ym = converted_example(dir, example);
        const run_result run = run_program(TRACKPACK_BINARY, {"-tap", "t.ym", "t.tap"}, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const auto blocks = tape_blocks(read_file(dir.file("t.tap")));
        ASSERT_EQ(blocks.size(), 4u);
        const bytes& program_header = blocks[0].second;
        const bytes& code_header = blocks[2].second;
        ASSERT_EQ(blocks[0].first, 0x00);
        ASSERT_EQ(program_header.size(), 17u);
        EXPECT_EQ(program_header[0], 0) << "a BASIC program";
        EXPECT_EQ(std::string(program_header.begin() + 1, program_header.begin() + 11), "t         ");
        EXPECT_EQ(le16(program_header, 11), blocks[1].second.size());
        EXPECT_EQ(le16(program_header, 13), 10) << "it starts at line 10";
        EXPECT_EQ(le16(program_header, 15), blocks[1].second.size()) << "no variables";
        // 10 CLEAR 32767: LOAD "" CODE: RANDOMIZE USR 32768, each number in
        // its digits and its 5-byte form.
        const bytes line = {0x00, 0x0A, 32,   0,   0xFD, '3',  '2', '7', '6',  '7',  0x0E, 0,
                            0,    0xFF, 0x7F, 0,   ':',  0xEF, '"', '"', 0xAF, ':',  0xF9, 0xC0,
                            '3',  '2',  '7',  '6', '8',  0x0E, 0,   0,   0x00, 0x80, 0,    0x0D};
        EXPECT_EQ(blocks[1].first, 0xFF);
        EXPECT_EQ(blocks[1].second, line);
        ASSERT_EQ(code_header.size(), 17u);
        EXPECT_EQ(code_header[0], 3) << "code";
        const bytes& code = blocks[3].second;
        EXPECT_EQ(le16(code_header, 11), code.size());
        EXPECT_EQ(le16(code_header, 13), 0x8000) << "loaded at 32768";
        ASSERT_GT(code.size(), sizeof z80_tape_code);

        z80_machine machine;
        machine.load(0x8000, code.data(), code.size());
        load_boot(machine, 0x8000, true);
        // Its own memory only: the code, the tracks, the blocks, the IM 2
        // handler and table; nothing of BASIC's below 32768.
        machine.allow_writes(0x8000, 0xFF01);
        std::vector<frame_writes> seen;
        machine.measure_range(z80_tape_tape_start, static_cast<uint16_t>(z80_tape_tape_start + sizeof z80_tape_code));
        ASSERT_TRUE(machine.run_frames(boot_address, 2000000000ull, [&](uint64_t t, uint64_t streams_t) {
            seen.push_back({machine.port_writes(), t, streams_t});
            machine.port_writes().clear();
        }));
        ASSERT_EQ(machine.fault(), "");
        for (const frame_writes& f : seen) {
            for (const port_write& w : f.writes) ASSERT_NE(w.port & 0xFF, 0xFE) << "the ROM's IM 1 handler ran";
        }
        frame_costs costs;
        expect_plays_as_ym3(seen, machine.port_writes(), ym, costs);
        // Back in BASIC: USR's value 0, IY, I and IM as the ROM keeps them.
        EXPECT_EQ(machine.reg(regBC), 0);
        EXPECT_EQ(machine.reg(regIY), system_iy);
        EXPECT_EQ(machine.reg(regI), 0x3F);
        EXPECT_EQ(machine.reg(regIM), 1);
        for (uint32_t a = 0xFE00; a <= 0xFF00; ++a) ASSERT_EQ(machine.peek(static_cast<uint16_t>(a)), 0xFD);
        std::printf("%s: the tape's frames take %.0f T on average, %llu T at worst\n", example,
                    static_cast<double>(costs.total_t) / static_cast<double>(seen.size() - 1),
                    static_cast<unsigned long long>(costs.worst_t));
    }
}

}  // namespace
