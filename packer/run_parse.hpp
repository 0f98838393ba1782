#pragma once

// The cheapest runs that spell a stream with given symbols and code lengths:
// a shortest path over the stream's positions, where a run of n copies of a
// symbol costs prefix_bits(n) plus the symbol's code length, plus
// `run_price` bits for the player's time (pack_tuning::run_price).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "track_model.hpp"

struct parse_result {
    bool possible = false;  // false: some byte has neither an entry nor a phrase that covers it
    uint64_t bits = 0;      // the bit stream's length, with the runs' price
    std::vector<run> runs;
};

parse_result parse_runs(const uint8_t* stream, std::size_t size, const track_model& model, uint64_t run_price = 0);
