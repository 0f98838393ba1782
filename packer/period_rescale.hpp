#pragma once

// The chip's periods under another clock. A tone's pitch is the clock over
// 16 times its period, the noise's the clock over 16 times its period, the
// envelope's the clock over 256 times its period; so a tune made for one
// clock plays at its pitch under another when every period is multiplied
// by the new clock over the old one:
//   tone A, B, C   registers 0/1, 2/3, 4/5: 12 bits, the fine byte and the
//                  low 4 bits of the coarse one
//   noise          register 6: 5 bits
//   envelope       registers 11/12: 16 bits, the fine byte first
// Each period is rounded to the nearest (a half up) and held within its
// register's width; the bits above the width (a YM6's effect bits) stay as
// they are, and so does every other register.

#include <array>
#include <cstdint>
#include <vector>

#include "ym_format.hpp"

using register_streams = std::array<std::vector<uint8_t>, chip_register_count>;

// Whether a tune made for `from_hz` plays out of tune under `to_hz`: the
// clocks differ by more than 0.5 % of the target's.
bool clocks_differ(uint32_t from_hz, uint32_t to_hz);

// One period under the new clock, held within `max_period`.
uint32_t rescaled_period(uint32_t period, uint32_t from_hz, uint32_t to_hz, uint32_t max_period);

// Every frame's periods, in place.
void rescale_periods(register_streams& streams, uint32_t from_hz, uint32_t to_hz);
