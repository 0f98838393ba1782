#pragma once

// A decoder run on memory, shared by the decoder's tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "decoder.hpp"
#include "memory_streams.hpp"
#include "worked_example.hpp"

struct decoded {
    decode_status status;
    std::string listing;
    bytes raw;
    int32_t total;
};

// Decodes a track held in memory into memory, as the program would.
inline decoded decode_bytes(const bytes& track, int64_t cap = max_output_bytes) {
    const auto decoder = std::make_unique<track_decoder>();
    track_decoder& d = *decoder;
    d.load(track.data(), track.size());
    d.read_track_length();
    memory_output listing;
    memory_output raw;
    d.outFile = listing.get();
    d.outFile2 = raw.get();
    testing::internal::CaptureStdout();
    const decode_status status = d.decode_track(cap);
    d.flush_written_bytes();
    testing::internal::GetCapturedStdout();
    const bytes text = listing.take();
    return decoded{status, std::string(text.begin(), text.end()), raw.take(), d.total_unpack_count};
}
