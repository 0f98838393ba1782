#pragma once

// A packed track's bytes from its model and runs (the layout is in
// track_format.hpp). Mapper codes are canonical with the longest codes first
// and the smallest values: each code's value is then at most its place in
// that order, so 255 entries never need a value above 254, and every code
// longer than 8 bits begins with zero bits, as the format requires.

#include <cstdint>
#include <vector>

#include "track_model.hpp"

struct track_stats {
    unsigned entries = 0;  // mapper entries
    unsigned phrases = 0;  // phrase records
    uint64_t bits = 0;     // the bit stream's length before its last byte is filled up
    uint64_t runs = 0;     // the runs of the bit stream: what a player reads one by one
};

// The `code` value of every symbol with a code length, by symbol.
std::vector<int> canonical_codes(const std::vector<int>& code_length);

// The whole track for a stream of `stream_length` bytes. Only symbols with a
// code length get an entry, and only phrases with an entry a record; phrase
// indexes count those records.
std::vector<uint8_t> write_track(uint32_t stream_length, const track_model& model, const std::vector<run>& runs,
                                 track_stats& stats);
