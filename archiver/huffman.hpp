#pragma once

// Huffman code lengths with a length limit, and the canonical codes that
// -lh5- decoders build from the lengths alone: shorter codes first, and
// within one length in the order of the symbols, counting up from all zeros.

#include <cstdint>

constexpr int lh5_max_code_length = 16;  // bits; decoders' tables hold no longer codes

// Lengths for symbols 0..count-1 from their frequencies: 0 for an unused
// symbol, at most max_length bits, and a complete code (Kraft sum exactly 1)
// whenever two or more symbols are used. A single used symbol gets length 0:
// the format writes such a table in its short form.
void build_code_lengths(const uint32_t* freq, int count, int max_length, uint8_t* lengths);

// Canonical codes for the lengths.
void make_canonical_codes(const uint8_t* lengths, int count, uint16_t* codes);

// Symbols with a non-zero frequency, and the one of them when there is one.
int used_symbols(const uint32_t* freq, int count, int& only_symbol);
