/*
 * Collects the tokens lh5_parse emits into one vector, in data order.
 */
#include "lh5_parse.hpp"

std::vector<lh5_token> lh5_parse_all(const uint8_t* data, std::size_t size, const lh5_tuning& tuning) {
    std::vector<lh5_token> tokens;
    lh5_parse(data, size, tuning, [&](lh5_token t) { tokens.push_back(t); });
    return tokens;
}
