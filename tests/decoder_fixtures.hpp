#pragma once

// A decoder run on memory, shared by the decoder's tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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
    reset_decoder_state();
    len = static_cast<uint32_t>(std::min<std::size_t>(track.size(), MAXBUFF));
    if (len > 0) std::memcpy(buf, track.data(), len);
    read_track_length();
    memory_output listing;
    memory_output raw;
    outFile = listing.get();
    outFile2 = raw.get();
    testing::internal::CaptureStdout();
    const decode_status status = decode_track(cap);
    flush_written_bytes();
    testing::internal::GetCapturedStdout();
    const bytes text = listing.take();
    decoded result{status, std::string(text.begin(), text.end()), raw.take(), total_unpack_count};
    outFile = outFile2 = nullptr;
    return result;
}
