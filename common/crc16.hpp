#pragma once

// The CRC-16 that LHA archives carry for each entry's data: the ARC variant,
// reflected polynomial 0xA001 (x^16 + x^15 + x^2 + 1), initial value 0, no
// final XOR, stored little-endian in the header. "123456789" gives 0xBB3D.

#include <cstddef>
#include <cstdint>

uint16_t crc16_update(uint16_t crc, const uint8_t* data, std::size_t size);
