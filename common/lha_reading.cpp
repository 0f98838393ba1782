/*
 * Reads an archive held in memory through liblhasa: open() puts a stream over `in_`, a reader over
 * the stream, and takes the first header; read() then draws that entry's data. The callbacks share
 * the position `in_.at`.
 */
#include "lha_reading.hpp"

#include <algorithm>
#include <cstring>

extern "C" {
#include <lhasa.h>
}

namespace {

int memory_read(void* handle, void* buf, size_t buf_len) {
    auto& m = *static_cast<lha_archive_view*>(handle);
    const std::size_t n = std::min(buf_len, m.size - m.at);
    std::memcpy(buf, m.data + m.at, n);
    m.at += n;
    return static_cast<int>(n);
}

int memory_skip(void* handle, size_t bytes) {
    auto& m = *static_cast<lha_archive_view*>(handle);
    // `at` never passes `size`, so the subtraction cannot wrap; a skip beyond the end fails and
    // leaves the position alone.
    if (bytes > m.size - m.at) return 0;
    m.at += bytes;
    return 1;
}

void memory_close(void*) {}

const LHAInputStreamType memory_stream_type = {memory_read, memory_skip, memory_close};

}  // namespace

bool lha_first_entry::open(const uint8_t* archive, std::size_t size, lha_entry_facts& facts) {
    in_ = {archive, size, 0};
    LHAInputStream* stream = lha_input_stream_new(&memory_stream_type, &in_);
    stream_ = stream;
    LHAReader* reader = stream ? lha_reader_new(stream) : nullptr;
    reader_ = reader;
    LHAFileHeader* header = reader ? lha_reader_next_file(reader) : nullptr;
    if (!header) return false;
    facts.level = header->header_level;
    facts.method = header->compress_method;
    facts.path = std::string(header->path ? header->path : "") + (header->filename ? header->filename : "");
    facts.length = header->length;
    facts.crc = header->crc;
    return true;
}

std::size_t lha_first_entry::read(uint8_t* out, std::size_t capacity) {
    return reader_ ? lha_reader_read(static_cast<LHAReader*>(reader_), out, capacity) : 0;
}

bool lha_first_entry::more_entries() {
    // This moves the reader off the first entry, so read() must be done by then.
    return reader_ && lha_reader_next_file(static_cast<LHAReader*>(reader_)) != nullptr;
}

lha_first_entry::~lha_first_entry() {
    // The reader draws on the stream, so it is freed first; a failed open() may leave either one
    // null.
    if (reader_) lha_reader_free(static_cast<LHAReader*>(reader_));
    if (stream_) lha_input_stream_free(static_cast<LHAInputStream*>(stream_));
}
