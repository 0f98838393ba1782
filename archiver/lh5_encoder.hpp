#pragma once

// The -lh5- compressed data of one archive entry: LZSS over an 8 KiB window
// with matches of 3 to 256 bytes, coded in blocks of static Huffman codes.
//
// A block, bits most significant first:
//   16 bits   number of codes in the block (1 to 65535)
//   T table   code lengths of the table code, NT = 19 symbols:
//               5 bits count n, then n lengths; after the third length 2 bits
//               that skip up to 3 zero lengths. With n = 0, 5 bits name the
//               only symbol, which then takes no bits at all.
//   C table   code lengths of the main code, NC = 510 symbols, written in the
//               T code: T symbol 0 is one zero length, 1 plus 4 bits is 3 to
//               18 zeros, 2 plus 9 bits is 20 to 531 zeros, k + 2 is length k.
//               9 bits count n first; with n = 0, 9 bits name the only symbol.
//   P table   code lengths of the position code, NP = 14 symbols, as the T
//               table but with 4-bit fields and no skip field.
//   codes     a C symbol below 256 is a literal byte; 256 + k copies k + 3
//               bytes from the window. A copy is followed by a P symbol p and
//               p - 1 further bits: distance - 1 is 0 for p = 0, else
//               2^(p-1) plus those bits.
// A length of 7 or more is written as 3 bits 111 and then k - 7 ones and a
// zero. The data end when the entry's original size is reached.

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr int lh5_nc = 510;  // literals and copy lengths
constexpr int lh5_np = 14;   // position code: bit lengths 0 to 13 of distance - 1
constexpr int lh5_nt = 19;   // table code: zero runs and lengths 1 to 16
constexpr int lh5_cbit = 9;  // bits of the C table's count field
constexpr int lh5_pbit = 4;  // bits of the P table's count field
constexpr int lh5_tbit = 5;  // bits of the T table's count field
constexpr int lh5_max_block_codes = 65535;

// Writes the compressed data of `size` bytes to `out` and returns the number
// of bytes written. The caller checks `out` for write errors.
uint64_t lh5_encode(const uint8_t* data, std::size_t size, FILE* out);
