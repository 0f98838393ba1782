#pragma once

// The one reader of LHA archives, through liblhasa: lha checks every archive
// it writes with it, and trackpack reads compressed YM files with it. The
// archive is held in memory and handed to liblhasa through its own stream
// callbacks (no fmemopen, which Windows lacks).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The first entry's header as liblhasa reports it.
struct lha_entry_facts {
    int level = 0;
    std::string method;         // "-lh5-", ...
    std::string path;           // the directory part and the file name, as lhasa writes them out
    uint64_t length = 0;        // bytes, the header's original size
    uint16_t crc = 0;           // CRC-16 of the data, as the header gives it
    bool more_entries = false;  // another entry follows the first
};

enum class lha_read_status {
    ok,         // facts and data of the first entry
    no_entry,   // not an archive, or no entry that can be read
    too_large,  // the entry says it is larger than the caller takes: nothing was unpacked
};

// Reads the first entry of the archive in `archive`: its header, and, when
// its declared length is at most `largest`, its data, as many bytes as
// liblhasa unpacks (the caller compares them with length and crc).
lha_read_status read_first_lha_entry(const uint8_t* archive, std::size_t size, uint64_t largest, lha_entry_facts& facts,
                                     std::vector<uint8_t>& data);
