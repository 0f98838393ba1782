#pragma once

// Packed track: one register stream compressed with a prefix code (the
// mapper), phrases and repeat counts. The decoder reads it; the packer writes
// it. Both take the format's limits from here.
//
//   offset  size            field
//   0       2               track length, high byte first: bytes of the unpacked stream
//   2       1               entry count N of the mapper (register 0's section)
//   3       3 x N           mapper entries: bits, code, realbyte
//                             bits: bit 7 phrase flag, bits 6-0 code length (1 to 126)
//                             code: the code's bits, first one most significant (0 to 254)
//                             realbyte: the byte value, or with the flag the phrase index
//   ...     variable        one phrase record per flagged entry: length (0 to 100), bytes
//   ...     to the end      bit stream, from bit 7 of its first byte: runs of
//                             run-length prefix, then one code
//
// Run-length prefix: 0 means a repeat count of 1; 1, then k more 1 bits, then 0,
// then k + 3 count bits, least significant first, give counts up to 2^31 - 1.
// Runs follow while fewer bytes than the track length have been produced; the
// last run is expanded in full even where it passes the track length.

#include <cstdint>

constexpr int32_t MAXBUFF = 2000000;          // bytes of a track that the decoder reads
constexpr int track_header_size = 3;          // bytes: track length and entry count
constexpr int mapper_entry_size = 3;          // bytes: bits, code, realbyte
constexpr int32_t max_track_length = 0xFFFF;  // bytes; the length field has 16 bits
constexpr int max_mapper_entries = 255;       // the entry count is one byte
constexpr int max_code_length = 126;          // bits
constexpr int max_code = 254;                 // the largest code value a mapper entry may hold
constexpr int phrase_flag = 0x80;             // in the bits byte of a mapper entry
constexpr int max_phrases = 100;              // flagged entries, and phrase indexes below it
constexpr int max_phrase_length = 100;        // bytes
constexpr int min_count_field_bits = 3;       // after the prefix 1 0
constexpr int max_prefix_ones = 28;           // further 1 bits: count fields of at most 31 bits
constexpr int max_count_field_bits = min_count_field_bits + max_prefix_ones;
