#include "archive_writer.hpp"

#include <cstring>
#include <vector>

extern "C" {
#include <lhasa.h>
}

#include "crc16.hpp"
#include "lh5_blocks.hpp"
#include "lha_header.hpp"

archive_status write_archive(FILE* out, const archive_entry& entry) {
    if (entry.size > max_entry_size) return archive_status::too_large;
    entry_header header;
    header.name = entry.name;
    header.original_size = static_cast<uint32_t>(entry.size);
    header.dos_time = entry.dos_time;
    header.crc = crc16_update(0, entry.data, entry.size);

    bool readable = false;
    const std::vector<uint8_t> packed = lh5_encode(entry.data, entry.size, readable);
    if (!readable) return archive_status::unreadable;
    if (packed.size() > max_entry_size) return archive_status::too_large;
    header.packed_size = static_cast<uint32_t>(packed.size());
    const std::vector<uint8_t> bytes = level0_header(header);
    if (std::fseek(out, 0, SEEK_SET) != 0) return archive_status::write_error;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    if (!packed.empty()) std::fwrite(packed.data(), 1, packed.size(), out);  // an empty file packs to nothing
    putc(end_of_archive, out);
    if (std::fflush(out) != 0 || std::ferror(out)) return archive_status::write_error;
    return archive_status::ok;
}

namespace {

// lhasa turns a level-0 name's backslashes into slashes, splits off a
// directory part and writes an all-capitals name in lower case.
std::string name_as_lhasa_reads_it(std::string name) {
    bool has_lower = false;
    for (char& c : name) {
        if (c == '\\') c = '/';
        if (c >= 'a' && c <= 'z') has_lower = true;
    }
    if (!has_lower) {
        for (char& c : name) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return name;
}

struct reader_handle {
    LHAInputStream* stream = nullptr;
    LHAReader* reader = nullptr;
    ~reader_handle() {
        if (reader) lha_reader_free(reader);
        if (stream) lha_input_stream_free(stream);
    }
};

}  // namespace

bool archive_holds(FILE* in, const archive_entry& entry, std::string& problem) {
    if (std::fseek(in, 0, SEEK_SET) != 0) {
        problem = "cannot read the archive back";
        return false;
    }
    reader_handle h;
    h.stream = lha_input_stream_from_FILE(in);
    if (h.stream) h.reader = lha_reader_new(h.stream);
    if (!h.reader) {
        problem = "cannot read the archive back";
        return false;
    }
    LHAFileHeader* header = lha_reader_next_file(h.reader);
    if (!header) {
        problem = "the archive holds no entry";
        return false;
    }
    const std::string path = std::string(header->path ? header->path : "") + (header->filename ? header->filename : "");
    if (header->header_level != 0 || std::strcmp(header->compress_method, "-lh5-") != 0) {
        problem = "the entry is not a level-0 -lh5- entry";
        return false;
    }
    if (path != name_as_lhasa_reads_it(entry.name)) {
        problem = "the entry's name differs";
        return false;
    }
    if (header->length != entry.size || header->crc != crc16_update(0, entry.data, entry.size)) {
        problem = "the entry's size or CRC differs";
        return false;
    }
    std::vector<uint8_t> chunk(1 << 16);
    std::size_t at = 0;
    for (;;) {
        const std::size_t n = lha_reader_read(h.reader, chunk.data(), chunk.size());
        if (n == 0) break;
        if (n > entry.size - at || std::memcmp(chunk.data(), entry.data + at, n) != 0) {
            problem = "the data read back differ";
            return false;
        }
        at += n;
    }
    if (at != entry.size) {
        problem = "the data read back are cut short";
        return false;
    }
    if (lha_reader_next_file(h.reader) != nullptr) {
        problem = "the archive holds more than one entry";
        return false;
    }
    return true;
}
