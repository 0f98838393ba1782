/*
 * Builds the bytes of an entry's header and packs a modification time into the 32-bit DOS form it
 * stores. The header grows field by field, low byte first, with a zero holding the checksum's
 * place until the bytes it covers are all there. Times outside the DOS range are clamped to its
 * nearer end.
 */
#include "lha_header.hpp"

#include "platform.hpp"

namespace {

constexpr int dos_first_year = 1980;
constexpr int dos_last_year = 2107;  // 1980 + 127

void put_le16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

void put_le32(std::vector<uint8_t>& out, uint32_t value) {
    put_le16(out, value & 0xFFFF);
    put_le16(out, value >> 16);
}

}  // namespace

uint32_t dos_time_of(int64_t modified) {
    constexpr uint32_t earliest = uint32_t{(1 << 5) | 1} << 16;  // 1980-01-01 00:00:00
    constexpr uint32_t latest = (uint32_t{(dos_last_year - dos_first_year) << 9 | 12 << 5 | 31} << 16) |
                                (23 << 11 | 59 << 5 | 58 / 2);  // 2107-12-31 23:59:58
    std::tm t{};
    // With no local time to read a year from, the sign of the input picks the end of the range.
    if (!platform::local_time(modified, t)) return modified < 0 ? earliest : latest;
    const int year = t.tm_year + 1900;
    if (year < dos_first_year) return earliest;
    if (year > dos_last_year) return latest;
    const int seconds = t.tm_sec > 59 ? 59 : t.tm_sec;  // a leap second
    // 2024-03-15 gives 44 << 9 | 3 << 5 | 15 = 0x586F; tm_mon counts from 0, hence the + 1.
    const uint32_t date = static_cast<uint32_t>((year - dos_first_year) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
    const uint32_t time = static_cast<uint32_t>(t.tm_hour << 11 | t.tm_min << 5 | seconds / 2);
    return date << 16 | time;
}

std::vector<uint8_t> level0_header(const entry_header& entry) {
    std::vector<uint8_t> h;
    // A name of 8 bytes gives 30; one above 233 would wrap this byte.
    h.push_back(static_cast<uint8_t>(level0_fixed_size - 2 + entry.name.size()));
    h.push_back(0);  // checksum, below
    for (char c : std::string("-lh5-")) h.push_back(static_cast<uint8_t>(c));
    put_le32(h, entry.packed_size);
    put_le32(h, entry.original_size);
    put_le32(h, entry.dos_time);
    h.push_back(archive_attribute);
    h.push_back(0);  // level
    h.push_back(static_cast<uint8_t>(entry.name.size()));
    h.insert(h.end(), entry.name.begin(), entry.name.end());
    put_le16(h, entry.crc);
    uint32_t sum = 0;
    // Starts at 2, so neither the size byte nor the checksum's placeholder is counted.
    for (std::size_t i = 2; i < h.size(); ++i) sum += h[i];
    h[1] = static_cast<uint8_t>(sum & 0xFF);
    return h;
}
