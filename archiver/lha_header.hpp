#pragma once

// The level-0 header of an LHA archive entry (numbers little-endian):
//
//   offset  width  field
//   0       1      header size: bytes from offset 2 to the end of the header (22 + n)
//   1       1      checksum: the sum of those bytes, modulo 256
//   2       5      method "-lh5-"
//   7       4      packed size: bytes of compressed data after the header
//   11      4      original size
//   15      4      modification time, DOS form: time in the low 16 bits
//                    (hour 5 bits, minute 6, second / 2 5), date in the high 16
//                    (year - 1980 7 bits, month 4, day 5), local time
//   19      1      attribute 0x20 (archive)
//   20      1      header level 0
//   21      1      name length n
//   22      n      name
//   22 + n  2      CRC-16 of the original data
//
// No extended area and no OS type: the header size says where it ends. The
// header size is one byte, so a name holds at most 233 bytes. After the last
// entry's data comes the end-of-archive byte 0.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

constexpr int level0_fixed_size = 24;         // bytes of a header with an empty name
constexpr std::size_t max_level0_name = 233;  // bytes: 22 + 233 = 255, the largest header size
constexpr uint8_t archive_attribute = 0x20;
constexpr uint8_t end_of_archive = 0;

struct entry_header {
    std::string name;
    uint32_t packed_size = 0;
    uint32_t original_size = 0;
    uint32_t dos_time = 0;
    uint16_t crc = 0;
};

// A modification time as DOS date and time in local time: even seconds,
// rounded down, and no earlier than 1980-01-01 00:00:00 or later than
// 2107-12-31 23:59:58.
uint32_t dos_time_of(int64_t modified);  // seconds since 1970

// The header's bytes; the name must hold at most max_level0_name bytes.
std::vector<uint8_t> level0_header(const entry_header& entry);
