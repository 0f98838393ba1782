#pragma once

// The LZSS parse of -lh5-: each position becomes a literal or a copy from
// the window, chosen with a match finder and lazy matching.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lh5_format.hpp"
#include "lh5_tuning.hpp"
#include "match_finder.hpp"

// A code of the parse: the C symbol in bits 0 to 8, distance - 1 above.
using lh5_token = uint32_t;
constexpr int lh5_token_distance_shift = 9;
constexpr uint32_t lh5_token_symbol_mask = (1U << lh5_token_distance_shift) - 1;

inline lh5_token lh5_literal(uint8_t byte) {
    return byte;
}

inline lh5_token lh5_copy(int length, uint32_t distance) {
    return static_cast<lh5_token>(lh5_literals + length - lh5_min_match) | ((distance - 1) << lh5_token_distance_shift);
}

inline uint32_t lh5_symbol(lh5_token t) {
    return t & lh5_token_symbol_mask;
}
inline bool lh5_is_copy(lh5_token t) {
    return lh5_symbol(t) >= lh5_literals;
}
inline int lh5_copy_length(lh5_token t) {
    return static_cast<int>(lh5_symbol(t)) - lh5_literals + lh5_min_match;
}
inline uint32_t lh5_copy_offset(lh5_token t) {  // distance - 1
    return t >> lh5_token_distance_shift;
}

// The P symbol of a copy's distance - 1: its bit length.
inline int lh5_position_symbol(uint32_t offset) {
    int bits = 0;
    while (offset >> bits) ++bits;
    return bits;
}

// Hands the parse of `data` to `emit` token by token.
template <typename Emit>
void lh5_parse(const uint8_t* data, std::size_t size, const lh5_tuning& tuning, Emit emit);

// --- implementation of the template ---

// Bits a copy is worth, as a zstd-style lazy matcher prices it: four bits a
// byte covered, less the bits its position takes.
inline int lh5_match_gain(const match& m, int per_byte) {
    return per_byte * m.length - lh5_position_symbol(m.distance);
}

inline bool lh5_worth_copying(const match& m, const lh5_tuning& tuning) {
    if (m.length > lh5_min_match) return true;
    return m.length == lh5_min_match && (tuning.far_for_three == 0 || m.distance <= tuning.far_for_three);
}

template <typename Emit>
void lh5_parse(const uint8_t* data, std::size_t size, const lh5_tuning& tuning, Emit emit) {
    match_finder finder(data, size, tuning.chain_limit);
    // Lazy matching: a match found at p is kept back one position, and
    // dropped for a literal when the match at p + 1 saves more bits (it then
    // pays one literal more, which the tuning's bias stands for).
    match pending;  // the match at position - 1, if any
    bool literal_pending = false;
    for (std::size_t position = 0; position < size;) {
        finder.insert(position);
        match current = finder.longest(position);
        if (!lh5_worth_copying(current, tuning)) current = match{};
        const bool take_pending =
            pending.length > 0 && (!tuning.lazy_matching || current.length == 0 ||
                                   lh5_match_gain(current, tuning.gain_per_byte) <=
                                       lh5_match_gain(pending, tuning.gain_per_byte) + tuning.later_match_bias);
        if (take_pending) {
            emit(lh5_copy(pending.length, pending.distance));
            const std::size_t end = position - 1 + static_cast<std::size_t>(pending.length);
            for (std::size_t p = position + 1; p < end; ++p) finder.insert(p);
            position = end;
            pending = match{};
            literal_pending = false;
            continue;
        }
        if (literal_pending) emit(lh5_literal(data[position - 1]));
        pending = current;
        literal_pending = true;
        ++position;
    }
    if (literal_pending) {
        if (pending.length > 0) {
            emit(lh5_copy(pending.length, pending.distance));
        } else {
            emit(lh5_literal(data[size - 1]));
        }
    }
}
