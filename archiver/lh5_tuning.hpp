#pragma once

// Every knob of the -lh5- encoder in one place.

#include <cstddef>
#include <cstdint>

struct lh5_tuning {
    int chain_limit = 256;  // match candidates looked at per position
    // Look one position ahead before taking a match, and take the later one
    // when it saves more bits.
    bool lazy_matching = true;
    // The later match must save this many bits more than the earlier one,
    // which it pays a literal for.
    int later_match_bias = 0;  // bits
    int gain_per_byte = 4;     // bits a byte covered by a copy is worth
    // A 3-byte copy from further back than this costs more than 3 literals.
    uint32_t far_for_three = 4096;  // bytes; 0: no such limit
    // Split a piece into blocks of their own where the tables pay for
    // themselves, down to this many codes a block.
    bool split_blocks = true;
    std::size_t min_split_codes = 2048;
    std::size_t segment_blocks = 4;  // codes gathered before blocks are chosen, in full blocks
    // Try the other forms of the last block (shapes of its tables, endings of
    // its last copy) when its plain form breaks a reader's end rules. Off
    // only to test what happens when no form keeps them.
    bool last_block_forms = true;
};
