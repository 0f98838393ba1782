#include "track_model.hpp"

#include "track_format.hpp"

int count_field_width(uint32_t count) {
    int width = 0;
    while (width < 32 && (count >> width) != 0) ++width;
    return width < min_count_field_bits ? min_count_field_bits : width;
}

int prefix_bits(uint32_t count) {
    if (count == 1) return 1;
    // 1, then width - 3 further ones, then 0, then the field: 2 x width - 1 bits.
    return 2 * count_field_width(count) - 1;
}

uint64_t run_bits(uint32_t count, int code_length) {
    return static_cast<uint64_t>(prefix_bits(count)) + static_cast<uint64_t>(code_length);
}
