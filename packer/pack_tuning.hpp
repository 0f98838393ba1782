#pragma once

// Every knob of the packer's search in one place. The search is bounded by
// these counts alone, never by time, so a stream packs to the same track on
// every machine.

#include <cstddef>
#include <cstdint>

// trackpack -fast's run price. On 18 public tunes it takes 40 % of the
// runs away for 8.5 % more bytes; 4 bits took 29 % for 3.4 %, 2 bits 20 %
// for 1.4 %.
constexpr uint64_t fast_run_price = 8;  // bits

struct pack_tuning {
    // Bits added to the price of every run, so that the search weighs the
    // player's time as well as the track's size: a player reads each run's
    // prefix and code bit by bit, where a byte of a run it has read costs a
    // few instructions. 0 packs for size alone.
    uint64_t run_price = 0;
    int full_settle = 8;   // rounds of parse and code lengths at the end
    int quick_settle = 1;  // the same while phrases are still being added
    // Repeated substrings kept as candidates, the most covering first, for
    // each phrase length that is tried.
    std::size_t kept_per_length = 192;
    // Candidates tried with a parse each round: at most this many, and no
    // more than the budget over the stream's length, but at least the least.
    std::size_t most_tries = 20;
    std::size_t tries_budget = 400000;  // bytes x tries
    std::size_t least_tries = 4;
    // When none of a round's tries shrinks the track, the next as many, the
    // next most promising, up to this many batches in all; on longer streams
    // than batched_stream, one batch, since each try there costs the most.
    std::size_t try_batches = 8;
    std::size_t batched_stream = 32768;  // bytes
    // Runs of the parse, two to `longest_join` in a row, whose bytes recur in
    // the same runs: the most frequent are candidates each round.
    std::size_t joined_candidates = 2048;
    std::size_t longest_join = 24;  // runs
    // Stretches the parse spells byte by byte, taken as candidates each round.
    std::size_t gap_candidates = 64;
    std::size_t gap_candidates_long = 24;  // on streams longer than long_stream
    std::size_t long_stream = 16384;       // bytes
    int most_refills = 2;                  // add again after a drop, this many times
    std::size_t refill_share = 4;          // a local search's refill tries this share of a round's candidates
    // Passes of the local search, while one shrinks the track: at most this
    // many, and no more than the budget over the stream's length.
    std::size_t most_swap_passes = 3;
    std::size_t swap_budget = 100000;  // bytes x passes
    // Starts from the row-aligned chunks of this many row lengths, from the
    // shortest row to the longest.
    int row_starts = 2;
    std::size_t shortest_row = 3;  // frames; shorter repeats are runs already
    std::size_t longest_row = 16;
    // Starts from the first model with other pools: every phrase length with more
    // kept of each, and substrings of whole runs of equal bytes.
    bool wide_start = true;
    std::size_t wide_kept_per_length = 600;
    bool aligned_start = true;
    std::size_t aligned_tokens = 16;  // runs in a run-aligned candidate, at most
    // After each search, byte values' entries that phrases make needless.
    bool drop_entries = true;
    std::size_t entry_drop_tries = 32;  // values tried, the least used first
    // At the end, each phrase a byte shorter or longer at either end, while
    // that shrinks the track.
    std::size_t refine_passes = 4;
};
