#include "period_rescale.hpp"

#include <cstddef>

namespace {

constexpr uint32_t tone_max = 0x0FFF, noise_max = 0x1F, envelope_max = 0xFFFF;
constexpr int tone_fine[] = {0, 2, 4};  // the coarse byte is the next register
constexpr int noise_register = 6;
constexpr int envelope_fine = 11;
constexpr uint32_t tolerance_per_mille = 5;  // 0.5 %

}  // namespace

bool clocks_differ(uint32_t from_hz, uint32_t to_hz) {
    const uint64_t difference = from_hz > to_hz ? from_hz - to_hz : to_hz - from_hz;
    return difference * 1000 > uint64_t{to_hz} * tolerance_per_mille;
}

uint32_t rescaled_period(uint32_t period, uint32_t from_hz, uint32_t to_hz, uint32_t max_period) {
    if (from_hz == 0) return period;
    const uint64_t scaled = (uint64_t{period} * to_hz * 2 + from_hz) / (uint64_t{from_hz} * 2);
    return scaled > max_period ? max_period : static_cast<uint32_t>(scaled);
}

void rescale_periods(register_streams& streams, uint32_t from_hz, uint32_t to_hz) {
    const std::size_t frames = streams[0].size();
    for (std::size_t f = 0; f < frames; ++f) {
        for (int fine : tone_fine) {
            uint8_t& low = streams[static_cast<std::size_t>(fine)][f];
            uint8_t& high = streams[static_cast<std::size_t>(fine) + 1][f];
            const uint32_t period = rescaled_period(low | (high & 0x0Fu) << 8, from_hz, to_hz, tone_max);
            low = static_cast<uint8_t>(period);
            high = static_cast<uint8_t>((high & 0xF0u) | period >> 8);
        }
        uint8_t& noise = streams[noise_register][f];
        noise =
            static_cast<uint8_t>((noise & ~noise_max) | rescaled_period(noise & noise_max, from_hz, to_hz, noise_max));
        uint8_t& low = streams[envelope_fine][f];
        uint8_t& high = streams[envelope_fine + 1][f];
        const uint32_t period = rescaled_period(low | uint32_t{high} << 8, from_hz, to_hz, envelope_max);
        low = static_cast<uint8_t>(period);
        high = static_cast<uint8_t>(period >> 8);
    }
}
