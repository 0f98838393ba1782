/*
 * Builds a one-entry archive in memory and writes it to a stream, then proves the result by
 * decoding it again. Writing packs the data first, because the header needs the packed size and a
 * refusal must come before the first byte goes out. The check reads the whole stream back and
 * compares header facts, then contents, with the same entry, stopping at the first difference.
 */
#include "archive_writer.hpp"

#include <cstring>
#include <vector>

#include "lha_reading.hpp"

#include "crc16.hpp"
#include "lh5_blocks.hpp"
#include "lha_header.hpp"

packed_entry pack_lh5(const uint8_t* data, std::size_t size) {
    packed_entry packed;
    packed.data = lh5_encode(data, size, packed.readable);
    return packed;
}

archive_status write_archive(FILE* out, const archive_entry& entry, entry_packer pack) {
    // Checked before the cast below, which would otherwise cut the size to its low 32 bits.
    if (entry.size > max_entry_size) return archive_status::too_large;
    entry_header header;
    header.name = entry.name;
    header.original_size = static_cast<uint32_t>(entry.size);
    header.dos_time = entry.dos_time;
    // The CRC covers the unpacked data, so it can be checked only after decoding.
    header.crc = crc16_update(0, entry.data, entry.size);

    const packed_entry result = pack(entry.data, entry.size);
    if (!result.readable) return archive_status::unreadable;
    const std::vector<uint8_t>& packed = result.data;
    if (packed.size() > max_entry_size) return archive_status::too_large;
    header.packed_size = static_cast<uint32_t>(packed.size());
    const std::vector<uint8_t> bytes = level0_header(header);
    if (std::fseek(out, 0, SEEK_SET) != 0) return archive_status::write_error;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    if (!packed.empty()) std::fwrite(packed.data(), 1, packed.size(), out);  // an empty file packs to nothing
    putc(end_of_archive, out);
    // The writes above go unchecked because the stream's error flag stays set; the flush brings
    // out errors still held in the buffer.
    if (std::fflush(out) != 0 || std::ferror(out)) return archive_status::write_error;
    return archive_status::ok;
}

namespace {

// lhasa turns a level-0 name's backslashes into slashes, splits off a
// directory part and writes an all-capitals name in lower case.
std::string name_as_lhasa_reads_it(std::string name) {
    // One lower-case letter keeps the whole name: README.TXT becomes readme.txt, but Readme.TXT
    // stays.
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

}  // namespace

bool archive_holds(FILE* in, const archive_entry& entry, std::string& problem) {
    std::vector<uint8_t> archive;
    // The seek is also what allows reading after writing on the same stream.
    if (std::fseek(in, 0, SEEK_SET) == 0) {
        uint8_t chunk[1 << 14];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;)
            archive.insert(archive.end(), chunk, chunk + n);
    }
    if (std::ferror(in)) {
        problem = "cannot read the archive back";
        return false;
    }
    lha_entry_facts facts;
    lha_first_entry reader;
    if (!reader.open(archive.data(), archive.size(), facts)) {
        problem = "the archive holds no entry";
        return false;
    }
    if (facts.level != 0 || facts.method != "-lh5-") {
        problem = "the entry is not a level-0 -lh5- entry";
        return false;
    }
    if (facts.path != name_as_lhasa_reads_it(entry.name)) {
        problem = "the entry's name differs";
        return false;
    }
    if (facts.length != entry.size || facts.crc != crc16_update(0, entry.data, entry.size)) {
        problem = "the entry's size or CRC differs";
        return false;
    }
    // Compared chunk by chunk: no copy of a large entry.
    std::vector<uint8_t> chunk(1 << 16);
    std::size_t at = 0;
    for (std::size_t n; (n = reader.read(chunk.data(), chunk.size())) > 0; at += n) {
        // The length test comes first, so memcmp stays inside entry.data; it also keeps at <=
        // entry.size, so the subtraction cannot wrap.
        if (n > entry.size - at || std::memcmp(chunk.data(), entry.data + at, n) != 0) {
            problem = "the data read back differ";
            return false;
        }
    }
    // The loop also ends when decoding stops early, with every byte so far equal.
    if (at != entry.size) {
        problem = "the data read back are cut short";
        return false;
    }
    if (reader.more_entries()) {
        problem = "the archive holds more than one entry";
        return false;
    }
    return true;
}
