#pragma once

// What a packed track is made of before it becomes bytes: the symbols (byte
// values and phrases) with their code lengths, and the runs that spell the
// stream. The layer that chooses them (packer.cpp) and the layer that writes
// them (track_writer.cpp) meet here.

#include <cstdint>
#include <vector>

using byte_string = std::vector<uint8_t>;

constexpr int byte_symbols = 256;  // symbols 0 to 255 are byte values, 256 + k is phrase k

struct track_model {
    std::vector<byte_string> phrases;
    // Code length of each symbol in bits, 0 for a symbol without a mapper entry;
    // byte values first, then the phrases.
    std::vector<int> code_length = std::vector<int>(byte_symbols, 0);
};

struct run {
    int symbol;      // byte value, or byte_symbols + phrase index
    uint32_t count;  // repeats, at least 1
};

// Bits of the run-length prefix for a repeat count: 0 for a count of 1, else
// a row of ones and a zero, then a count field of at least 3 bits.
int prefix_bits(uint32_t count);
// Width of the count field for a count of 2 or more.
int count_field_width(uint32_t count);

// Bits of a run: its prefix and a code of `code_length` bits.
uint64_t run_bits(uint32_t count, int code_length);
