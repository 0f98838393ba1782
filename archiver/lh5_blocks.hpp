#pragma once

// -lh5- blocks: the parse's tokens cut into blocks, each with the tables
// that pay best, and the whole entry's compressed data.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lh5_tuning.hpp"

// The compressed data of `size` bytes, in a form that every common reader
// decodes (see the rules in lh5_blocks.cpp). `readable` is false when no
// form of the last block keeps those rules: such data must not be written.
std::vector<uint8_t> lh5_encode(const uint8_t* data, std::size_t size, bool& readable,
                                const lh5_tuning& tuning = lh5_tuning{});

// Whether compressed data whose last block starts at bit `last_block_at`
// and whose codes were looked up as `lookups` keep the readers' end rules.
struct lh5_end_facts {
    uint64_t last_block_at = 0;  // bits
    uint64_t end = 0;            // bits written, before the padding
};
bool lh5_end_is_readable(const lh5_end_facts& facts, const std::vector<struct lh5_lookup>& lookups);
