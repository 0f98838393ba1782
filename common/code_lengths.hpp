#pragma once

// Huffman code lengths with a length limit, for the archiver's and the
// packer's prefix codes alike.

#include <cstdint>

// Lengths for symbols 0..count-1 from their frequencies: 0 for an unused
// symbol, at most max_length bits, and a complete code (Kraft sum exactly 1)
// whenever two or more symbols are used. A single used symbol gets length 0;
// each format says how it writes such a code.
void build_code_lengths(const uint32_t* freq, int count, int max_length, uint8_t* lengths);

// Symbols with a non-zero frequency, and the last of them (the only one,
// when there is one).
int used_symbols(const uint32_t* freq, int count, int& only_symbol);
