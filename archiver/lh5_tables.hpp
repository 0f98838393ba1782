#pragma once

// The Huffman tables of one -lh5- block: the C, P and T codes built from the
// block's tokens, and the bits that describe them at the block's start.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bit_writer.hpp"
#include "lh5_format.hpp"
#include "lh5_parse.hpp"

struct lh5_block_code {
    uint32_t c_freq[lh5_nc] = {};
    uint32_t p_freq[lh5_np] = {};
    uint32_t t_freq[lh5_nt] = {};
    uint8_t c_len[lh5_nc] = {};
    uint8_t p_len[lh5_np] = {};
    uint8_t t_len[lh5_nt] = {};
    uint16_t c_code[lh5_nc] = {};
    uint16_t p_code[lh5_np] = {};
    uint16_t t_code[lh5_nt] = {};
    int c_used = 0, c_only = 0;
    int p_used = 0, p_only = 0;
    int t_used = 0, t_only = 0;
};

// How the last block of the data may bend its codes so that every reader
// finds the data's end where it looks for it (see lh5_blocks.cpp).
struct lh5_code_shape {
    // Give these symbols (or -1 for none) the longest code of their table,
    // by trading lengths with the rarest symbol that has it.
    int longest_c = -1;
    int longest_p = -1;
    // Every table of fewer than two symbols gets unused ones, so that its
    // codes take a bit each instead of none and its lengths are written out.
    bool no_zero_bit_codes = false;
};

void build_block_code(const lh5_token* tokens, std::size_t count, const lh5_code_shape& shape, lh5_block_code& code);

// Where a reader decodes one code, and the bits it looks at for it.
struct lh5_lookup {
    uint64_t at;  // bit position of the code
    int bits;
};

// The T, C and P tables, as the block's start holds them; the T codes'
// lookups go to `log` when there is one.
void put_tables(bit_writer& bits, const lh5_block_code& code, std::vector<lh5_lookup>* log = nullptr);

// The longest code length among the table's symbols: the bits a reader
// looks at to decode one code. (A table of one symbol is sent as that
// symbol alone, with no codes; callers take 0 for it.)
int longest_code(const uint8_t* lengths, int count);
