#include "track_writer.hpp"

#include <algorithm>
#include <numeric>

#include "bit_writer.hpp"
#include "track_cost.hpp"
#include "track_format.hpp"

// Lengths 1, 2, 3, 3 are taken longest first and give 000 and 001 to the last two symbols, then
// 01, then 1. Equal lengths keep symbol order, and a symbol without a code stays at -1.
std::vector<int> canonical_codes(const std::vector<int>& code_length) {
    std::vector<int> order;
    for (std::size_t s = 0; s < code_length.size(); ++s)
        if (code_length[s] > 0) order.push_back(static_cast<int>(s));
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return code_length[static_cast<std::size_t>(a)] > code_length[static_cast<std::size_t>(b)];
    });
    std::vector<int> codes(code_length.size(), -1);
    uint64_t value = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const int length = code_length[static_cast<std::size_t>(order[k])];
        if (k > 0) {
            const int previous = code_length[static_cast<std::size_t>(order[k - 1])];
            // The shift must lose no set bit, as in a complete code; otherwise the shorter code
            // would be a prefix of the one before it.
            value = (value + 1) >> (previous - length);
        }
        codes[static_cast<std::size_t>(order[k])] = static_cast<int>(value);
    }
    return codes;
}

std::vector<uint8_t> write_track(uint32_t stream_length, const track_model& model, const std::vector<run>& runs,
                                 track_stats& stats) {
    stats = {};
    const std::vector<int> codes = canonical_codes(model.code_length);
    std::vector<int> record_of(model.phrases.size(), -1);  // phrase -> its record's index
    std::vector<uint8_t> track = {static_cast<uint8_t>(stream_length >> 8), static_cast<uint8_t>(stream_length), 0};
    for (std::size_t s = 0; s < model.code_length.size(); ++s) {
        const int length = model.code_length[s];
        if (length == 0) continue;
        const bool phrase = s >= byte_symbols;
        int realbyte = static_cast<int>(s);
        if (phrase) {
            record_of[s - byte_symbols] = static_cast<int>(stats.phrases);
            realbyte = static_cast<int>(stats.phrases++);
        }
        track.push_back(static_cast<uint8_t>(length | (phrase ? phrase_flag : 0)));
        track.push_back(static_cast<uint8_t>(codes[s]));
        track.push_back(static_cast<uint8_t>(realbyte));
        ++stats.entries;
    }
    track[2] = static_cast<uint8_t>(stats.entries);
    for (std::size_t p = 0; p < model.phrases.size(); ++p) {
        if (record_of[p] < 0) continue;
        track.push_back(static_cast<uint8_t>(model.phrases[p].size()));
        track.insert(track.end(), model.phrases[p].begin(), model.phrases[p].end());
    }
    std::vector<uint8_t> data;
    bit_writer bits(&data);
    for (const run& r : runs) {
        if (r.count == 1) {
            bits.put(1, 0);
        } else {
            // The prefix: width - 2 ones (the 1 and width - 3 further ones),
            // a 0, then the count field, least significant bit first.
            const int width = count_field_width(r.count);
            for (int i = 0; i < width - 2; ++i) bits.put(1, 1);
            bits.put(1, 0);
            for (int i = 0; i < width; ++i) bits.put(1, (r.count >> i) & 1U);
        }
        // A code longer than 8 bits is zeros before its last 8.
        const int length = model.code_length[static_cast<std::size_t>(r.symbol)];
        const int code = codes[static_cast<std::size_t>(r.symbol)];
        if (length > 8) bits.put_zeros(length - 8);
        bits.put(std::min(length, 8), static_cast<uint32_t>(code));
    }
    stats.bits = bits.bits();
    stats.runs = runs.size();
    bits.flush();
    track.insert(track.end(), data.begin(), data.end());
    return track;
}
