#pragma once

// The packer's core: the smallest packed track it finds for a stream.
//
// It prices, then chooses. With the symbols and their code lengths fixed,
// the cheapest runs are a shortest path (run_parse); the code lengths are
// then set anew from how often the runs use each symbol (Huffman), and the
// two steps repeat while the track shrinks. Phrases are taken from
// substrings that repeat, priced with the current parse, and kept only
// where the whole track gets smaller; then each is dropped again if the
// track shrinks without it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pack_tuning.hpp"
#include "track_writer.hpp"

enum class pack_status {
    ok,
    too_long,    // more bytes than a track's 16-bit length field can count
    unpackable,  // all 256 byte values, and no phrases that free an entry
};

struct pack_options {
    bool phrases = true;  // off: runs of byte values only, one code over the values
    pack_tuning tuning;
};

struct pack_result {
    std::vector<uint8_t> track;
    track_stats stats;
};

pack_status pack_stream(const uint8_t* stream, std::size_t size, const pack_options& options, pack_result& result);
