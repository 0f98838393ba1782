#pragma once

// What the MSX outputs' tests share: a YM3 file's tracks packed as
// trackpack packs them, and the writes the MSX's sound chip must see in a
// frame of the tune, masked to its widths.

#include <gtest/gtest.h>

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
