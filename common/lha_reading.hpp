#pragma once

// The one reader of LHA archives, through liblhasa: lha checks every archive
// it writes with it, and trackpack reads compressed YM files with it. The
// archive is held in memory and handed to liblhasa through its own stream
// callbacks (no fmemopen, which Windows lacks); the entry's data come out
// chunk by chunk, so that checking a large entry takes no copy of it.

#include <cstddef>
#include <cstdint>
#include <string>

// The first entry's header as liblhasa reports it.
struct lha_entry_facts {
    int level = 0;
    std::string method;   // "-lh5-", ...
    std::string path;     // the directory part and the file name, as lhasa writes them out
    uint64_t length = 0;  // bytes, the header's original size
    uint16_t crc = 0;     // CRC-16 of the data, as the header gives it
};

// The archive's bytes as liblhasa's stream callbacks walk them.
struct lha_archive_view {
    const uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;  // bytes handed on so far
};

class lha_first_entry {
  public:
    // Reads the header of the first entry of the archive in `archive`, which
    // must stay in place while the entry is read. False when it is no
    // archive, or has no entry that can be read.
    bool open(const uint8_t* archive, std::size_t size, lha_entry_facts& facts);
    // The entry's next bytes, at most `capacity`; 0 at its end.
    std::size_t read(uint8_t* out, std::size_t capacity);
    // After the data: whether another entry follows.
    bool more_entries();

    lha_first_entry() = default;
    ~lha_first_entry();
    lha_first_entry(const lha_first_entry&) = delete;
    lha_first_entry& operator=(const lha_first_entry&) = delete;

  private:
    lha_archive_view in_;
    void* stream_ = nullptr;  // liblhasa's LHAInputStream
    void* reader_ = nullptr;  // liblhasa's LHAReader
};
