/*
 * Computes a reflected CRC-16 byte by byte from a table built at compile time; passing a result
 * back as `crc` continues it over the next chunk.
 */
#include "crc16.hpp"

#include <array>

namespace {

constexpr uint16_t reflected_polynomial = 0xA001;

constexpr std::array<uint16_t, 256> make_table() {
    std::array<uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        uint16_t crc = static_cast<uint16_t>(byte);
        // The low bit leaves first, which is why the polynomial is the reflected one.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ reflected_polynomial : crc >> 1;
        table[byte] = crc;
    }
    return table;
}

constexpr std::array<uint16_t, 256> crc_table = make_table();

}  // namespace

uint16_t crc16_update(uint16_t crc, const uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ crc_table[(crc ^ data[i]) & 0xFF]);
    return crc;
}
