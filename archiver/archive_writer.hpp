#pragma once

// One-entry LHA archives: a level-0 header, the -lh5- data, the end byte.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr uint64_t max_entry_size = 0xFFFFFFFFu;  // bytes; the header's size fields have 32 bits

enum class archive_status {
    ok,
    too_large,    // the data or their packed form do not fit the 32-bit size fields
    write_error,  // writing or positioning `out` failed
    unreadable,   // no form of the last block keeps every reader's end rules
};

struct archive_entry {
    std::string name;  // at most max_level0_name bytes
    const uint8_t* data = nullptr;
    std::size_t size = 0;
    uint32_t dos_time = 0;
};

// An entry's data packed, and whether every common reader reads them back.
struct packed_entry {
    std::vector<uint8_t> data;
    bool readable = false;
};
using entry_packer = packed_entry (*)(const uint8_t* data, std::size_t size);

// The -lh5- form that lh5_encode gives.
packed_entry pack_lh5(const uint8_t* data, std::size_t size);

// Writes the archive from the start of `out`, which must be seekable: the
// header goes first with its sizes left open and is written again once the
// data are packed. Data that `pack` cannot put in a form every reader reads
// are refused before anything is written. Tests give another `pack` to
// reach that refusal.
archive_status write_archive(FILE* out, const archive_entry& entry, entry_packer pack = pack_lh5);

// Reads the archive in `in` back with liblhasa, an independent decoder, and
// tells whether it holds exactly this one entry: level 0, -lh5-, the name,
// the sizes and CRC, and data equal to entry.data byte for byte. On a
// mismatch `problem` says what differs.
bool archive_holds(FILE* in, const archive_entry& entry, std::string& problem);
