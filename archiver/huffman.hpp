#pragma once

// The canonical codes that -lh5- decoders build from code lengths alone:
// shorter codes first, and within one length in the order of the symbols,
// counting up from all zeros. A table with a single used symbol is written
// in the format's short form, where that symbol takes no bits.

#include <cstdint>

#include "code_lengths.hpp"
#include "lh5_format.hpp"

// Canonical codes for the lengths.
void make_canonical_codes(const uint8_t* lengths, int count, uint16_t* codes);
