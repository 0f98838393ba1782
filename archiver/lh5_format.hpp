#pragma once

// The -lh5- compressed data of one archive entry: LZSS over an 8 KiB window
// with copies of 3 to 256 bytes, coded in blocks of static Huffman codes.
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
// zero. The data end when the entry's original size is reached; the last
// byte is padded with zero bits.

#include <cstdint>

constexpr int lh5_window_bits = 13;
constexpr uint32_t lh5_window_size = 1U << lh5_window_bits;  // bytes
// One less than the window, which every decoder handles.
constexpr uint32_t lh5_max_distance = lh5_window_size - 1;  // bytes back
constexpr int lh5_min_match = 3;                            // bytes; shorter repeats are literals
constexpr int lh5_max_match = 256;                          // bytes
constexpr int lh5_literals = 256;
constexpr int lh5_nc = lh5_literals + lh5_max_match - lh5_min_match + 1;  // literals and copy lengths: 510
constexpr int lh5_np = lh5_window_bits + 1;                               // bit lengths 0 to 13 of distance - 1
constexpr int lh5_max_code_length = 16;                                   // bits; decoders' tables hold no longer codes
constexpr int lh5_nt = lh5_max_code_length + 3;  // table code: three zero-run symbols, lengths 1 to 16
constexpr int lh5_cbit = 9;                      // bits of the C table's count field: 2^9 > NC
constexpr int lh5_pbit = 4;                      // bits of the P table's count field: 2^4 > NP
constexpr int lh5_tbit = 5;                      // bits of the T table's count field: 2^5 > NT
constexpr int lh5_t_skip_after = 3;              // the T table's skip field follows its third length
constexpr int lh5_block_count_bits = 16;
constexpr uint32_t lh5_max_block_codes = (1U << lh5_block_count_bits) - 1;

// What readers other than the reference decoder need at the end of the data
// (see lh5_blocks.cpp for the rules):
// one reader looks ahead this many bits, or the longest code of a table if
// that is shorter, at every code it decodes, and fails past the data's end;
constexpr int lh5_lookahead_reader_bits = 10;
// another refuses a block that starts with this many bits or fewer left in
// the data (it then mistakes the block for padding);
constexpr int lh5_short_tail_bits = 56;
// a third takes the end of the data for the end of the stream even where a
// zero-bit code is still to be read there.
