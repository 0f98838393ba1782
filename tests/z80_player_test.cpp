// The ZX Spectrum 128 player loop, run in the Z80 emulator on every example
// tune packed by the packer: frame by frame, its writes to the sound chip's
// ports must be the YM3 file's register values (register 13 only where its
// byte is not 0xFF), and a frame must cost what the README says.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "packer.hpp"
#include "test_support.hpp"
#include "z80_machine.hpp"
#include "z80_player.hpp"

namespace {

constexpr uint16_t boot_address = 0x0100;
constexpr uint16_t interrupt_address = 0x0038;  // IM 1
constexpr uint16_t tracks_address = 0x4000;
constexpr uint16_t system_iy = 0x5C3A;  // the ROM's system variables
constexpr int streams = 14;
constexpr double frame_t = 70908;  // T states of a ZX Spectrum 128 frame
constexpr uint16_t select_port = 0xFFFD, write_port = 0xBFFD;

struct frame_writes {
    std::vector<port_write> writes;
    uint64_t t;          // the whole frame: the player loop and the streams
    uint64_t streams_t;  // of which in the unpacker (the calls' own 17 T not counted)
};

TEST(Z80Player, PlaysEveryExampleAsItsYm3File) {
    scoped_temp_dir dir;
    for (const char* example : {"arpeggio", "envelope", "pauses"}) {
        SCOPED_TRACE(example);
        ASSERT_EQ(run_program(TONVEX_BINARY,
                              {"-ym3", std::string(SOURCE_DIR) + "/examples/" + example + ".psg", "t.ym"}, dir.path())
                      .status,
                  0);
        const bytes ym = read_file(dir.file("t.ym"));
        const std::size_t frames = (ym.size() - 4) / streams;

        z80_machine machine;
        machine.load(0x8000, z80_player_code, sizeof z80_player_code);
        const uint8_t interrupt[] = {0xFB, 0xC9};  // EI, RET
        machine.load(interrupt_address, interrupt, sizeof interrupt);
        const uint8_t boot[] = {0xED,
                                0x56,  // IM 1
                                0xFD,
                                0x21,
                                system_iy & 0xFF,
                                system_iy >> 8,  // LD IY,5C3A
                                0xCD,
                                z80_player_play_tune & 0xFF,
                                z80_player_play_tune >> 8,  // CALL play_tune
                                0xF3,
                                0x76};  // DI, HALT
        machine.load(boot_address, boot, sizeof boot);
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
        // The player writes its status, its table of blocks and the blocks.
        machine.allow_writes(z80_player_play_status, z80_player_play_status + 1);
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
        // The first HALT comes before any frame: nothing written yet.
        ASSERT_EQ(seen.size(), frames + 1);
        EXPECT_TRUE(seen[0].writes.empty());

        uint64_t total_t = 0, worst_t = 0, streams_total = 0, streams_worst = 0;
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
            total_t += seen[f + 1].t;
            worst_t = std::max(worst_t, seen[f + 1].t);
            streams_total += seen[f + 1].streams_t;
            streams_worst = std::max(streams_worst, seen[f + 1].streams_t);
        }
        // After the last frame the volumes go to 0.
        const auto& last = machine.port_writes();
        ASSERT_EQ(last.size(), 6u);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(last[2 * i + 1].value, 0);

        // What the 14 streams cost (the unpacker's own instructions), and
        // the whole frame with the player's loop and its port writes.
        const double streams_mean = static_cast<double>(streams_total) / frames / frame_t;
        const double streams_worst_share = static_cast<double>(streams_worst) / frame_t;
        std::printf("%s: %zu frames; the 14 streams take %.0f T a frame on average (%.2f %%), %llu T at worst "
                    "(%.2f %%); the whole frame %.0f T (%.2f %%), %llu T at worst (%.2f %%)\n",
                    example, frames, static_cast<double>(streams_total) / frames, 100 * streams_mean,
                    static_cast<unsigned long long>(streams_worst), 100 * streams_worst_share,
                    static_cast<double>(total_t) / frames, 100 * static_cast<double>(total_t) / frames / frame_t,
                    static_cast<unsigned long long>(worst_t), 100 * static_cast<double>(worst_t) / frame_t);
        // On average within 3 % of a frame. The worst frame is where all 14
        // streams start a run together (8 of them as arpeggio's tune begins: 27.0 %); the
        // bound holds it there.
        EXPECT_LE(streams_mean, 0.03);
        EXPECT_LE(streams_worst_share, 0.28);
    }
}

}  // namespace
