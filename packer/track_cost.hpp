#pragma once

// What a packed track costs, in one place and in one unit: bits. The bytes
// of the header, the mapper entries and the phrase records cost 8 bits
// each; the bit stream costs its runs (track_model.hpp gives a run's bits)
// rounded up to whole bytes. Where the search spreads a run's bits over the
// bytes it spells, the shares keep fractions in a fixed point of
// cost_scale parts of a bit, as zstd prices its choices in fractional bits.

#include <cstddef>
#include <cstdint>

#include "track_format.hpp"
#include "track_model.hpp"

constexpr uint64_t bits_per_byte = 8;
constexpr uint64_t cost_scale = 256;  // parts of a bit in a spread cost

// A phrase's place in the tables: its mapper entry and its record (a length
// byte and the phrase's bytes).
constexpr uint64_t phrase_table_bytes(std::size_t phrase_length) {
    return mapper_entry_size + 1 + phrase_length;
}

// A byte value's place in the tables: its mapper entry.
constexpr uint64_t value_table_bytes = mapper_entry_size;

// The track's size in bytes for a model whose runs take `bits` bits.
inline uint64_t track_bytes(const track_model& model, uint64_t bits) {
    uint64_t size = track_header_size + (bits + bits_per_byte - 1) / bits_per_byte;
    for (std::size_t s = 0; s < model.code_length.size(); ++s) {
        if (model.code_length[s] == 0) continue;
        size += s >= byte_symbols ? phrase_table_bytes(model.phrases[s - byte_symbols].size()) : value_table_bytes;
    }
    return size;
}

// A first code length for a phrase that joins the model, before a parse has
// priced it: about log2 of how many runs there are per occurrence. It is
// capped at 16 bits: a longer guess would keep the trial parse from taking
// the phrase at all, and the settle that follows fits the real length.
constexpr int max_guessed_code_length = 16;  // bits

// The code length a byte value gets back when the search takes out what
// spelled it instead: one bit longer than any code in use, so that the parse
// takes it only where nothing else can spell the value, within the format's
// limit.
inline int readded_code_length(const track_model& model) {
    int longest = 1;
    for (int length : model.code_length) longest = length > longest ? length : longest;
    return longest + 1 < max_code_length ? longest + 1 : max_code_length;
}
