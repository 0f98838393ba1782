#pragma once

// The decoder of packed tracks (the layout is in track_format.hpp).
//
// All state lives in one track_decoder, in tables of fixed size; nothing is
// allocated while decoding.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "track_format.hpp"

constexpr int map_rows = max_code_length + 1;     // code lengths 0 to 126
constexpr int map_columns = max_code + 1;         // code values 0 to 254
constexpr int32_t phrase_entry_base = 256;        // map entries 256 + index stand for phrases
constexpr int64_t max_output_bytes = 2147483647;  // what total_unpack_count can hold

struct phrase_record {
    int32_t bytes[max_phrase_length];
    int32_t length;
};

enum class decode_status {
    ok,
    bit_overflow,
    code_overflow,
    phrase_index_overflow,
    too_many_phrases,
    phrase_too_long,
    repeat_count_overflow,
    unknown_code,
    unexpected_end,
    output_overflow,
};

// The console line that refuses a track, or nullptr for ok.
const char* decode_status_message(decode_status status);

// One decoder, owned by its caller, with all of its state: the input, the
// bit reader, the mapper and the phrases, the two outputs and what is
// staged for them. The members keep the names the format's description
// gives them. Two decoders share nothing, and a new one starts clean. It
// holds the whole input (MAXBUFF bytes), so callers make it on the heap.
struct track_decoder {
    // Nothing of buf or of the staging areas is cleared: only what the input
    // filled is ever read, and a read past it gives 0.
    // cppcheck-suppress uninitMemberVar
    track_decoder() {}  // NOLINT(modernize-use-equals-default): = default would clear buf in make_unique

    // Copies a track into buf, at most MAXBUFF bytes of it; past them a
    // track cut short reads as zero bytes up to MAXBUFF.
    void load(const unsigned char* data, std::size_t size);

    int GET_BYTE();
    int GET_BIT();
    void WRITE_BYTE(int32_t value);

    // Reads the track length from the first two bytes of buf into vbl_len.
    void read_track_length();

    // Decodes the register section in buf to outFile and outFile2, listing
    // first. A run that would take total_unpack_count past output_cap is
    // refused whole.
    decode_status decode_track(int64_t output_cap = max_output_bytes);

    // Hands the bytes WRITE_BYTE has collected to the two output streams.
    void flush_written_bytes();

    unsigned char buf[MAXBUFF];        // the input; bytes past len are never read
    uint32_t len = 0;                  // bytes of buf that the input filled
    int32_t vbl_len = 0;               // the track's length field: the bytes it unpacks to
    uint32_t byte_pointer_read = 0;    // the next byte of buf to read
    int32_t current_bit_counter = -1;  // the next bit of current_out_byte to read; -1: none left
    int32_t current_out_byte = 0;      // the input byte that GET_BIT reads bit by bit
    int32_t total_unpack_count = 0;    // bytes written so far
    int32_t map[map_rows][map_columns] = {};
    phrase_record phrases[max_phrases] = {};
    FILE* outFile = nullptr;     // "out_int.asm"
    FILE* outFile2 = nullptr;    // "out_int.bin"
    bool track_overrun = false;  // a read went past the end of buf

    static constexpr int listing_line_size = 9;  // " DB $XX \n"

  private:
    decode_status read_mapper(int entry_count, int& phrase_count);
    decode_status read_phrases(int phrase_count);
    decode_status read_repeat_count(int64_t& repeat_count);
    decode_status read_code(int32_t& value);
    bool stuck_on_zero_bits() const;

    // WRITE_BYTE collects its output here and hands it on in large pieces.
    static constexpr std::size_t stage_bytes = 1 << 16;  // raw bytes per piece
    char asm_stage[stage_bytes * listing_line_size];
    unsigned char bin_stage[stage_bytes];
    std::size_t staged = 0;
};

// The whole program.
int decode_main(int argc, char** argv);
