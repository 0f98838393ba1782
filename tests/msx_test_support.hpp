#pragma once

// What the MSX outputs' tests share: a YM3 file's tracks packed as
// trackpack packs them, and the writes the MSX's sound chip must see in a
// frame of the tune, masked to its widths.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "packer.hpp"
#include "tape_image.hpp"
#include "test_support.hpp"

namespace msx_test {

constexpr int streams = 14;
// The chip's widths: the tone periods' coarse halves 4 bits, the noise
// period and the volumes 5, the envelope's shape 4.
constexpr unsigned widths[streams] = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F,
                                      0xFF, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F};
// Register 7 on the MSX: bit 6 clear (port A, the joysticks, is read),
// bit 7 set (port B is written).
constexpr unsigned mixer_port_bits = 0x80;

struct chip_write {
    unsigned reg, value;
    bool operator==(const chip_write& o) const { return reg == o.reg && value == o.value; }
};

inline std::size_t ym3_frames(const bytes& ym) {
    return (ym.size() - 4) / streams;
}

// Frame f of a YM3 file as the chip must take it: registers 0 to 13 in
// order, masked, register 13 only where its byte is not 0xFF.
inline std::vector<chip_write> expected_frame(const bytes& ym, std::size_t f) {
    const std::size_t frames = ym3_frames(ym);
    std::vector<chip_write> want;
    for (int r = 0; r < streams; ++r) {
        const unsigned v = ym[4 + static_cast<std::size_t>(r) * frames + f];
        if (r == 13 && v == 0xFF) continue;
        unsigned masked = v & widths[r];
        if (r == 7) masked = (v & 0x3F) | mixer_port_bits;
        want.push_back({static_cast<unsigned>(r), masked});
    }
    return want;
}

// The chip's registers as the writes leave them (-1: not written yet).
// The player writes a register only where its value changes (every one at
// the first frame and where the loop goes back), and register 13 wherever
// its byte is not 0xFF, since writing it restarts the envelope; so a tick
// is judged by the registers it leaves and by its writes to register 13.
struct chip_model {
    std::array<int, streams> regs;
    chip_model() { regs.fill(-1); }
};

// Applies one tick's writes, in which the frames `played` (of a YM3 file,
// in order) were due: none written where none were due; every value
// masked to the chip's widths, register 7's port bits the MSX's; register
// 13 written with the bytes of those frames that are not 0xFF, in order;
// and registers 0 to 12 left as the last of them has them.
inline ::testing::AssertionResult plays_frames(chip_model& chip, const std::vector<chip_write>& writes, const bytes& ym,
                                               const std::vector<std::size_t>& played) {
    if (played.empty()) {
        if (writes.empty()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << writes.size() << " writes where no frame was due";
    }
    std::vector<unsigned> shapes, want_shapes;
    for (const chip_write& w : writes) {
        if (w.reg >= static_cast<unsigned>(streams))
            return ::testing::AssertionFailure() << "a write to register " << w.reg;
        const unsigned width = w.reg == 7 ? 0xFF : widths[w.reg];
        if ((w.value & ~width) != 0 || (w.reg == 7 && (w.value & 0xC0) != mixer_port_bits))
            return ::testing::AssertionFailure() << "register " << w.reg << " written unmasked: " << w.value;
        chip.regs[w.reg] = static_cast<int>(w.value);
        if (w.reg == 13) shapes.push_back(w.value);
    }
    for (std::size_t f : played) {
        for (const chip_write& w : expected_frame(ym, f))
            if (w.reg == 13) want_shapes.push_back(w.value);
    }
    if (shapes != want_shapes)
        return ::testing::AssertionFailure()
               << shapes.size() << " writes to register 13, where " << want_shapes.size() << " were due";
    for (const chip_write& w : expected_frame(ym, played.back())) {
        if (w.reg != 13 && chip.regs[w.reg] != static_cast<int>(w.value))
            return ::testing::AssertionFailure() << "register " << w.reg << " holds " << chip.regs[w.reg]
                                                 << " where frame " << played.back() << " has " << w.value;
    }
    return ::testing::AssertionSuccess();
}

// The k-th frame played, counting from the first: the tune, then again and
// again from `loop`.
inline std::size_t played_frame(std::size_t k, std::size_t frames, std::size_t loop) {
    return k < frames ? k : loop + (k - frames) % (frames - loop);
}

// The 14 streams of a YM3 file, each packed as trackpack packs it.
inline tune_track_bytes packed_tracks(const bytes& ym) {
    tune_track_bytes tracks;
    const std::size_t frames = ym3_frames(ym);
    for (int r = 0; r < streams; ++r) {
        pack_result packed;
        EXPECT_EQ(pack_stream(ym.data() + 4 + static_cast<std::size_t>(r) * frames, frames, pack_options{}, packed),
                  pack_status::ok);
        tracks[static_cast<std::size_t>(r)] = packed.track;
    }
    return tracks;
}

inline unsigned le16(const bytes& b, std::size_t at) {
    return b[at] | unsigned{b[at + 1]} << 8;
}

}  // namespace msx_test
