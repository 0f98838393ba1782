#pragma once

// A packer for tests only: turns a register stream into a packed track with
// random choices everywhere the format leaves room (code lengths, long codes,
// phrases, both prefix forms, runs of 0, padding), so that decoding it must
// give the stream back exactly.

#include <cstdint>
#include <random>
#include <vector>

#include "test_support.hpp"

bytes pack_track(const bytes& stream, std::mt19937& rng);

// Bits in stream order, for building tracks by hand.
class bit_writer {
  public:
    void bit(int b);
    void bits(uint32_t value, int count);           // most significant first
    void repeat_prefix(uint32_t count, int width);  // long form: 1, width-3 ones, 0, count LSB first
    bytes finish(int padding_bit = 0);              // pads the last byte

  private:
    bytes out_;
    int used_ = 0;  // bits used in the last byte
};

// A track made by hand: the length, the mapper entries (bits, code,
// realbyte), the phrase records (length, then the bytes) and the bit stream.
bytes track_of(uint16_t length, const std::vector<bytes>& entries, const std::vector<bytes>& phrase_records,
               const bytes& bit_stream);
inline bytes track_of(uint16_t length, const std::vector<bytes>& entries, const std::vector<bytes>& phrase_records,
                      bit_writer bits) {
    return track_of(length, entries, phrase_records, bits.finish());
}
