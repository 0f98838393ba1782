/*
 * Finds repeats by linking positions whose three-byte prefixes share a hash, newest first.
 * Inserting a position stores the former head of its chain in prev_ and makes the position the new
 * head. A search starts from that stored link, so the position must be inserted before it is
 * looked up.
 */
#include "match_finder.hpp"

match_finder::match_finder(const uint8_t* data, std::size_t size, int chain_limit)
    : data_(data), size_(size), chain_limit_(chain_limit), head_(std::size_t{1} << hash_bits, none),
      prev_(window_mask + 1, none) {}

uint32_t match_finder::hash_at(std::size_t p) const {
    const uint32_t three = (uint32_t{data_[p]} << 16) | (uint32_t{data_[p + 1]} << 8) | data_[p + 2];
    return (three * 2654435761U) >> (32 - hash_bits);
}

void match_finder::insert(std::size_t position) {
    // The last two positions have no full prefix to hash; longest() turns them away by the same
    // test.
    if (position + lh5_min_match > size_) return;
    const uint32_t h = hash_at(position);
    // Position 8192 reuses the slot of position 0, which is then out of reach.
    prev_[position & window_mask] = head_[h];
    head_[h] = static_cast<int64_t>(position);
}

match match_finder::longest(std::size_t position) const {
    match best;
    if (position + lh5_min_match > size_) return best;
    const std::size_t available = size_ - position;
    const int limit = available < static_cast<std::size_t>(lh5_max_match) ? static_cast<int>(available) : lh5_max_match;
    const uint8_t* here = data_ + position;
    int64_t candidate = prev_[position & window_mask];
    int64_t newer = static_cast<int64_t>(position);
    for (int steps = 0; steps < chain_limit_ && candidate != none; ++steps) {
        // Chains run strictly backwards; a slot reused by a newer position
        // ends the chain, and so does the edge of the window.
        if (candidate >= newer) break;
        const uint64_t distance = position - static_cast<std::size_t>(candidate);
        if (distance > lh5_max_distance) break;
        const uint8_t* there = data_ + candidate;
        // A longer match must also agree at this index, so one comparison rules out most losers.
        if (there[best.length] == here[best.length] || best.length == 0) {
            // The source may overlap the bytes being matched: at distance 1 a run of equal bytes
            // matches up to limit.
            int length = 0;
            while (length < limit && there[length] == here[length]) ++length;
            // Different prefixes can share a hash, so the minimum is checked here; the strict
            // comparison keeps the nearer of equals.
            if (length > best.length && length >= lh5_min_match) {
                best.length = length;
                best.distance = static_cast<uint32_t>(distance);
                if (length == limit) break;
            }
        }
        newer = candidate;
        candidate = prev_[static_cast<std::size_t>(candidate) & window_mask];
    }
    return best;
}
