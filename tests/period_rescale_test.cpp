// The periods under another chip clock: rounded to the nearest, held
// within their registers, the bits above them and the other registers
// untouched; and when two clocks count as the same.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "period_rescale.hpp"

namespace {

TEST(PeriodRescale, RoundsToTheNearestAndHoldsTheWidth) {
    const struct {
        uint32_t period, from, to, max, expected;
    } cases[] = {
        {1000, 2000000, 1000000, 4095, 500},   // an octave down in clock, the same note
        {1001, 2000000, 1000000, 4095, 501},   // 500.5: a half goes up
        {1, 2000000, 1000000, 4095, 1},        // 0.5 as well
        {3000, 1000000, 2000000, 4095, 4095},  // 6000 held at 12 bits
        {0, 2000000, 1773400, 4095, 0},        //
        {284, 2000000, 1773400, 4095, 252},    // 251.8
        {31, 1000000, 2000000, 31, 31},        // noise at 5 bits
        {65535, 1773400, 2000000, 65535, 65535}, {4000, 1773400, 1773400, 4095, 4000},  // the same clock
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rescaled_period(c.period, c.from, c.to, c.max), c.expected)
            << c.period << " from " << c.from << " to " << c.to;
    }
}

TEST(PeriodRescale, ClocksWithinHalfAPercentOfTheTargetAreTheSame) {
    const struct {
        uint32_t from, to;
        bool differ;
    } cases[] = {
        {1773400, 1773400, false},  //
        {1782267, 1773400, false},  // 8867 above: exactly 0.5 %
        {1782268, 1773400, true},   // a hertz more
        {1764533, 1773400, false},  // 8867 below
        {1764532, 1773400, true},   //
        {2000000, 1773400, true},   // the ST's tune on a ZX 128
        {2000000, 1000000, true},   // and on a CPC
        {1000000, 2000000, true},   //
        {2010000, 2000000, false},  // 0.5 % of the target, the ST
    };
    for (const auto& c : cases) EXPECT_EQ(clocks_differ(c.from, c.to), c.differ) << c.from << " to " << c.to;
}

// Every frame's periods, each as a rule of this test's own computes it
// (the exact quotient in floating point, rounded), against random frames
// with every high bit set somewhere.
TEST(PeriodRescale, EveryFrameEveryPeriodAndNothingElse) {
    std::mt19937 rng(3);
    const std::size_t frames = 3000;
    register_streams streams;
    for (auto& s : streams) {
        s.resize(frames);
        for (uint8_t& b : s) b = static_cast<uint8_t>(rng());
    }
    for (const uint32_t to : {1773400u, 1000000u, 4000000u}) {
        SCOPED_TRACE(to);
        const uint32_t from = 2000000;
        register_streams got = streams;
        rescale_periods(got, from, to);
        const auto expected = [&](uint32_t period, uint32_t max) {
            const double exact = static_cast<double>(period) * to / from;
            return std::min<uint32_t>(max, static_cast<uint32_t>(std::floor(exact + 0.5)));
        };
        for (std::size_t f = 0; f < frames; ++f) {
            for (int channel = 0; channel < 3; ++channel) {
                const std::size_t fine = 2 * static_cast<std::size_t>(channel);
                const uint32_t before = streams[fine][f] | (streams[fine + 1][f] & 0x0Fu) << 8;
                const uint32_t after = got[fine][f] | (got[fine + 1][f] & 0x0Fu) << 8;
                ASSERT_EQ(after, expected(before, 4095)) << "frame " << f << ", tone " << channel;
                ASSERT_EQ(got[fine + 1][f] & 0xF0, streams[fine + 1][f] & 0xF0) << "frame " << f;
            }
            ASSERT_EQ(got[6][f] & 0x1Fu, expected(streams[6][f] & 0x1Fu, 31)) << "frame " << f << ", noise";
            ASSERT_EQ(got[6][f] & 0xE0, streams[6][f] & 0xE0) << "frame " << f;
            const uint32_t envelope = got[11][f] | uint32_t{got[12][f]} << 8;
            ASSERT_EQ(envelope, expected(streams[11][f] | uint32_t{streams[12][f]} << 8, 65535)) << "frame " << f;
            for (int r : {7, 8, 9, 10, 13}) ASSERT_EQ(got[r][f], streams[r][f]) << "frame " << f << ", register " << r;
        }
    }
}

}  // namespace
