// The mapped cartridge's player (msx_bank.asm) in the Z80 runner, with
// the ASCII16 mapper emulated: its RAM image at 0C000h as the cartridge's
// start copies it there, bank_init, then bank_frame once a frame as the
// interrupt calls it. Each frame must leave the chip as the YM3 file has
// it, masked, frame for frame, then from the loop frame; a track longer
// than two banks is read on through the banks after; nothing is written
// outside the image, the blocks and the stack; and the dearest frame
// stays under a bound well inside the MSX's 50 Hz frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "msx_bank.hpp"
#include "msx_cart.hpp"
#include "msx_rom.hpp"
#include "msx_test_support.hpp"
#include "z80_machine.hpp"

namespace {

using namespace msx_test;

constexpr uint8_t select_port = 0xA0, write_port = 0xA1;
constexpr unsigned cartridge_base = 0x4000;
constexpr uint64_t msx_frame_t = 3579545 / 50;  // the Z80's T states in a 50 Hz frame
constexpr uint16_t carry_flag = 0x01;
// The dearest frame of the looping tune below may take this many T states:
// 21,462 measured, under a third of the frame.
constexpr uint64_t worst_frame_bound = 23000;

// Registers 0 and 11 (a tone's and the envelope's fine periods) take 255
// byte values at random (all 256 leave no room in the mapper), so that
// their tracks pass two banks; register 6, the noise, takes 32; the three
// tones sound.
bytes noisy_ym3(std::size_t frames) {
    std::mt19937 random(1646);
    bytes ym = {'Y', 'M', '3', '!'};
    for (int r = 0; r < streams; ++r) {
        for (std::size_t f = 0; f < frames; ++f) {
            uint8_t v = r == 7 ? 0x30 : r == 13 ? 0xFF : r >= 8 && r <= 10 ? 12 : 0;
            if (r == 0 || r == 11) v = static_cast<uint8_t>(random() % 255);
            if (r == 6) v = static_cast<uint8_t>(random() % 32);
            ym.push_back(v);
        }
    }
    return ym;
}

struct bank_run {
    std::vector<std::vector<chip_write>> frames;
    bool started = false, ended = false;
    uint64_t worst_t = 0;  // the dearest frame's T states
    unsigned bank_switches = 0;
    std::string fault;
};

// The cartridge's player for `frames` calls of bank_frame, or until it
// says the tune has ended.
bank_run run_cartridge(const bytes& rom, std::size_t frames) {
    bank_run run;
    z80_machine machine;
    machine.insert_ascii16(rom);
    const unsigned image_size = le16(rom, msx_cart_cart_image_size - cartridge_base);
    EXPECT_EQ(image_size, sizeof msx_bank_code);
    machine.load(msx_bank_RAM_IMAGE, rom.data() + (msx_cart_cart_image - cartridge_base), image_size);
    // The player writes its own variables, and the blocks from
    // bank_block_space to the stack's room; never its tracks.
    const unsigned blocks =
        le16(rom, msx_cart_cart_image - cartridge_base + msx_bank_bank_block_space - msx_bank_RAM_IMAGE);
    machine.allow_writes(msx_bank_RAM_IMAGE, msx_bank_msx_end);
    machine.allow_writes(blocks, msx_bank_STACK_TOP - msx_stack_room);
    z80_registers init;
    run.started = machine.call(msx_bank_bank_init, init, 500000000ull) && !(init.af & carry_flag);
    if (!run.started) return run;
    machine.port_writes().clear();
    for (std::size_t f = 0; f < frames; ++f) {
        z80_registers regs;
        EXPECT_TRUE(machine.call(msx_bank_bank_frame, regs, 10 * msx_frame_t)) << "frame " << f;
        run.worst_t = std::max(run.worst_t, machine.last_t());
        std::vector<chip_write> writes;
        unsigned reg = 0x100;
        for (const port_write& w : machine.port_writes()) {
            if ((w.port & 0xFF) == select_port) reg = w.value;
            if ((w.port & 0xFF) == write_port) writes.push_back({reg, w.value});
        }
        machine.port_writes().clear();
        run.frames.push_back(writes);
        if (regs.af & carry_flag) {
            run.ended = true;
            break;
        }
    }
    run.bank_switches = machine.bank_switches();
    run.fault = machine.fault();
    return run;
}

// Two tracks through three banks each, the second from the middle of a
// bank: every frame in order through the banks, then from a loop frame
// whose streams lie in earlier banks than the end's, and on past it.
TEST(MsxBankInRunner, TracksThroughTheirBanksPlayFrameForFrameThenTheLoop) {
    const std::size_t frames = 40000, loop = 5000, after = 2000;
    const bytes ym = noisy_ym3(frames);
    const tune_track_bytes tracks = packed_tracks(ym);
    ASSERT_GT(tracks[0].size(), 2 * msx_bank_size);
    ASSERT_GT(tracks[11].size(), 2 * msx_bank_size);
    msx_rom_layout layout;
    const bytes rom = msx_rom_of(tracks, {frames, 50, loop, false}, layout);
    ASSERT_TRUE(layout.mapped);
    ASSERT_FALSE(rom.empty()) << "cartridge " << layout.cartridge << " image " << layout.image << " blocks "
                              << layout.blocks;
    const bank_run run = run_cartridge(rom, frames + after);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.fault, "");
    EXPECT_FALSE(run.ended) << "a looping tune plays on";
    ASSERT_EQ(run.frames.size(), frames + after);
    chip_model chip;
    for (std::size_t k = 0; k < run.frames.size(); ++k)
        ASSERT_TRUE(plays_frames(chip, run.frames[k], ym, {played_frame(k, frames, loop)})) << "frame " << k;
    EXPECT_LE(run.worst_t, worst_frame_bound) << "the dearest frame";
    EXPECT_LT(worst_frame_bound, msx_frame_t);
}

// Played once, the tune ends after its last frame, with the banks read
// through.
TEST(MsxBankInRunner, PlayedOnceItEndsAfterTheLastFrame) {
    const std::size_t frames = 30000;
    const bytes ym = noisy_ym3(frames);
    msx_rom_layout layout;
    const bytes rom = msx_rom_of(packed_tracks(ym), {frames, 50, 0, true}, layout);
    ASSERT_TRUE(layout.mapped);
    const bank_run run = run_cartridge(rom, frames + 10);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.fault, "");
    EXPECT_TRUE(run.ended);
    ASSERT_EQ(run.frames.size(), frames + 1);
    chip_model chip;
    for (std::size_t k = 0; k < frames; ++k) ASSERT_TRUE(plays_frames(chip, run.frames[k], ym, {k})) << "frame " << k;
    EXPECT_TRUE(run.frames[frames].empty()) << "nothing after the end";
}

}  // namespace
