#pragma once

// The decoder of packed tracks (the layout is in track_format.hpp).
//
// All state lives in the fixed tables below; nothing is allocated while decoding.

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

extern unsigned char buf[MAXBUFF];
extern uint32_t len;
extern int32_t vbl_len;
extern uint32_t byte_pointer_read;
extern int32_t current_bit_counter;
extern int32_t current_out_byte;
extern int32_t total_unpack_count;
extern int32_t map[map_rows][map_columns];
extern phrase_record phrases[max_phrases];
extern FILE* inFile;
extern FILE* outFile;       // "out_int.asm"
extern FILE* outFile2;      // "out_int.bin"
extern bool track_overrun;  // a read went past the end of buf

int GET_BYTE();
int GET_BIT();
void WRITE_BYTE(int32_t value);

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

// Clears every table and counter, so that one process can decode many tracks.
// The caller fills buf and sets len to the number of bytes it filled.
void reset_decoder_state();

// Reads the track length from the first two bytes of buf into vbl_len.
void read_track_length();

// Decodes the register section in buf to outFile and outFile2, listing first.
// A run that would take total_unpack_count past output_cap is refused whole.
decode_status decode_track(int64_t output_cap = max_output_bytes);

// Hands the bytes WRITE_BYTE has collected to the two output streams.
void flush_written_bytes();

// The whole program.
int decode_main(int argc, char** argv);
