/*
 * Numbers codes by length, then symbol: lengths 2, 1, 2 give binary 10, 0, 11.
 */
#include "huffman.hpp"

void make_canonical_codes(const uint8_t* lengths, int count, uint16_t* codes) {
    uint32_t next = 0;
    for (int length = 1; length <= lh5_max_code_length; ++length) {
        for (int s = 0; s < count; ++s) {
            if (lengths[s] == length) codes[s] = static_cast<uint16_t>(next++);
        }
        next <<= 1;
    }
}
