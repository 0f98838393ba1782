#include "lha_reading.hpp"

#include <algorithm>
#include <cstring>

extern "C" {
#include <lhasa.h>
}

namespace {

struct memory_stream {
    const uint8_t* data;
    std::size_t size;
    std::size_t at;
};

int memory_read(void* handle, void* buf, size_t buf_len) {
    auto& m = *static_cast<memory_stream*>(handle);
    const std::size_t n = std::min(buf_len, m.size - m.at);
    std::memcpy(buf, m.data + m.at, n);
    m.at += n;
    return static_cast<int>(n);
}

int memory_skip(void* handle, size_t bytes) {
    auto& m = *static_cast<memory_stream*>(handle);
    if (bytes > m.size - m.at) return 0;
    m.at += bytes;
    return 1;
}

void memory_close(void*) {}

const LHAInputStreamType memory_stream_type = {memory_read, memory_skip, memory_close};

constexpr std::size_t read_chunk = 1 << 16;  // bytes

}  // namespace

lha_read_status read_first_lha_entry(const uint8_t* archive, std::size_t size, uint64_t largest, lha_entry_facts& facts,
                                     std::vector<uint8_t>& data) {
    memory_stream in{archive, size, 0};
    LHAInputStream* stream = lha_input_stream_new(&memory_stream_type, &in);
    LHAReader* reader = stream ? lha_reader_new(stream) : nullptr;
    LHAFileHeader* header = reader ? lha_reader_next_file(reader) : nullptr;
    lha_read_status status = lha_read_status::no_entry;
    if (header) {
        facts.level = header->header_level;
        facts.method = header->compress_method;
        facts.path = std::string(header->path ? header->path : "") + (header->filename ? header->filename : "");
        facts.length = header->length;
        facts.crc = header->crc;
        status = header->length > largest ? lha_read_status::too_large : lha_read_status::ok;
    }
    if (status == lha_read_status::ok) {
        std::vector<uint8_t> chunk(read_chunk);
        for (std::size_t n; (n = lha_reader_read(reader, chunk.data(), chunk.size())) > 0;) {
            // Never more than the header said: a reader that runs on past it
            // meets a fault of the archive, not data.
            if (data.size() + n > facts.length) break;
            data.insert(data.end(), chunk.begin(), chunk.begin() + static_cast<long>(n));
        }
        facts.more_entries = lha_reader_next_file(reader) != nullptr;
    }
    if (reader) lha_reader_free(reader);
    if (stream) lha_input_stream_free(stream);
    return status;
}
