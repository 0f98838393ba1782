#pragma once

// Longest earlier copies of the bytes at a position, within the -lh5-
// window, found through hash chains of three-byte prefixes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lh5_format.hpp"

struct match {
    int length = 0;         // 0 when there is none of at least lh5_min_match bytes
    uint32_t distance = 0;  // 1 = the byte just before
};

class match_finder {
  public:
    // `chain_limit` bounds the candidates looked at for one position.
    match_finder(const uint8_t* data, std::size_t size, int chain_limit);

    // Adds `position` to the chains; positions must come in order, each once.
    void insert(std::size_t position);

    // The longest match at `position`, which must be inserted already, among
    // earlier positions; ties go to the nearest.
    match longest(std::size_t position) const;

  private:
    static constexpr int hash_bits = 15;
    static constexpr uint32_t window_mask = lh5_window_size - 1;  // chain slots: one per window position
    static constexpr int32_t none = -1;

    uint32_t hash_at(std::size_t position) const;

    const uint8_t* data_;
    std::size_t size_;
    int chain_limit_;
    std::vector<int64_t> head_;  // newest position with a hash, or none
    std::vector<int64_t> prev_;  // the position before, by position & window_mask
};
