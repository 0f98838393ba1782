/*
 * Turns a byte stream into one of many packed tracks that stand for it: a header with the unpacked
 * length and symbol count, a table of prefix codes, the phrases, then a bit stream of runs.
 * pack_track cuts the stream into runs of bytes or phrases first, assigns codes once the symbol
 * list is complete, and writes the bits last. track_of joins ready-made pieces in the same layout
 * without checking them. Both lean on bit_writer's order, in which bits fill each byte from the
 * top down.
 */
#include "track_packer.hpp"

#include <algorithm>
#include <map>

void bit_writer::bit(int b) {
    // used_ counts the bits taken in the last byte; 0 means no byte is open, so a zero byte is
    // added and a 0 bit needs no further write.
    if (used_ == 0) out_.push_back(0);
    if (b) out_.back() = static_cast<uint8_t>(out_.back() | (0x80 >> used_));
    used_ = (used_ + 1) % 8;
}

void bit_writer::bits(uint32_t value, int count) {
    // Shifting a 32-bit value by 32 or more is undefined, hence the test on i.
    for (int i = count - 1; i >= 0; --i) bit(i < 32 ? (value >> i) & 1 : 0);  // long codes lead with zeros
}

// The width goes out as width - 3 ones closed by a 0, so it must be at least 3, and the count must
// fit in it. The count follows lowest bit first, unlike in bits(): 10 at width 4 gives 1, 1, 0,
// then 0, 1, 0, 1.
void bit_writer::repeat_prefix(uint32_t count, int width) {
    bit(1);
    for (int i = 0; i < width - 3; ++i) bit(1);
    bit(0);
    for (int i = 0; i < width; ++i) bit((count >> i) & 1);
}

bytes track_of(uint16_t length, const std::vector<bytes>& entries, const std::vector<bytes>& phrase_records,
               const bytes& bit_stream) {
    bytes t = {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF),
               static_cast<uint8_t>(entries.size())};
    for (const bytes& e : entries) t.insert(t.end(), e.begin(), e.end());
    // The header counts entries only; in pack_track's layout each phrase record starts with its
    // own length byte.
    for (const bytes& p : phrase_records) t.insert(t.end(), p.begin(), p.end());
    t.insert(t.end(), bit_stream.begin(), bit_stream.end());
    return t;
}

// Adds nothing when the bits already end on a byte boundary, so an empty writer gives no bytes.
bytes bit_writer::finish(int padding_bit) {
    while (used_ != 0) bit(padding_bit);
    return out_;
}

namespace {

struct symbol {
    bool is_phrase;
    int value;  // byte value or phrase index
    int length = 0;
    uint32_t code = 0;
};

struct run {
    // An index into pack_track's symbol list, not a byte value, so that list may grow but must not
    // be reordered.
    int symbol;
    uint32_t count;
};

struct code_word {
    int length;
    uint32_t value;
};

// The leaves of a random full binary tree of at most `max_depth` levels.
std::vector<code_word> random_subtree(std::size_t leaves, int max_depth, std::mt19937& rng) {
    std::vector<code_word> words{{0, 0}};
    // Needs leaves <= 2^max_depth; otherwise every leaf ends up at the depth limit and the loop
    // never finishes.
    while (words.size() < leaves) {
        const std::size_t pick = rng() % words.size();
        if (words[pick].length >= max_depth) continue;
        const code_word parent = words[pick];
        words[pick] = {parent.length + 1, parent.value << 1};
        words.push_back({parent.length + 1, (parent.value << 1) | 1});
    }
    return words;
}

// A random prefix code of n words. A code longer than 8 bits must begin with
// zero bits (its value is at most 254), so the tree is a spine of zeros with
// small subtrees hanging off it: at depth d the subtree under 0...01 (d bits),
// and at the end of the spine the subtree under 0...0.
std::vector<code_word> random_prefix_code(std::size_t n, std::mt19937& rng) {
    constexpr int subtree_depth = 6;  // keeps every value below 128
    constexpr std::size_t subtree_leaves = 64;
    const std::size_t slots_wanted = 1 + (rng() % 2 ? rng() % std::min<std::size_t>(n, 100) : 0);
    // n must be at least 1. Enough slots are taken to hold n words at 64 each: 200 words need at
    // least 4. There are never more slots than words, so each can start with one.
    std::size_t slots = std::max(slots_wanted, (n + subtree_leaves - 1) / subtree_leaves);
    std::vector<std::size_t> per_slot(slots, 1);
    for (std::size_t left = n - slots; left > 0; --left) {
        std::size_t s = rng() % slots;
        while (per_slot[s] == subtree_leaves) s = (s + 1) % slots;
        ++per_slot[s];
    }
    std::vector<code_word> code;
    const int spine = static_cast<int>(slots) - 1;
    for (std::size_t s = 0; s < slots; ++s) {
        const bool end_of_spine = static_cast<int>(s) == spine;
        // Sibling slot s hangs under s zeros and a 1; the end under `spine` zeros.
        const int prefix_length = end_of_spine ? spine : static_cast<int>(s) + 1;
        const uint32_t prefix_value = end_of_spine ? 0 : 1;
        for (const code_word& leaf : random_subtree(per_slot[s], subtree_depth, rng)) {
            // With three slots the prefixes are 1, 01 and 00. In slot 1, a leaf of length 2 and
            // value 3 becomes length 4, value 7, that is 0111.
            code_word word{prefix_length + leaf.length, (prefix_value << leaf.length) | leaf.value};
            if (word.length == 0) word.length = 1 + static_cast<int>(rng() % 20);  // a lone word of zeros
            code.push_back(word);
        }
    }
    // Phrases come first in the symbol list, so without the shuffle they would always get the
    // words of the first slots.
    std::shuffle(code.begin(), code.end(), rng);
    return code;
}

}  // namespace

bytes pack_track(const bytes& stream, std::mt19937& rng) {
    // Phrases: pieces of the stream itself, and now and then an empty one.
    std::vector<bytes> phrase_table;
    const int phrase_wish = static_cast<int>(rng() % 12);
    for (int p = 0; p < phrase_wish && !stream.empty(); ++p) {
        const std::size_t at = rng() % stream.size();
        const std::size_t length = std::min<std::size_t>(1 + rng() % 100, stream.size() - at);
        phrase_table.emplace_back(stream.begin() + static_cast<long>(at),
                                  stream.begin() + static_cast<long>(at + length));
    }
    if (rng() % 4 == 0) phrase_table.emplace_back();

    std::vector<symbol> symbols;
    std::map<int, int> byte_symbol;
    // Phrases are added before any byte, so phrase p is also symbol p; the runs below rely on
    // this.
    for (std::size_t p = 0; p < phrase_table.size(); ++p) symbols.push_back({true, static_cast<int>(p)});

    auto symbol_of_byte = [&](int v) {
        auto found = byte_symbol.find(v);
        if (found != byte_symbol.end()) return found->second;
        symbols.push_back({false, v});
        return byte_symbol[v] = static_cast<int>(symbols.size() - 1);
    };

    std::vector<run> runs;
    std::size_t pos = 0;
    while (pos < stream.size()) {
        if (rng() % 10 == 0) {  // a run of 0 of any symbol adds nothing
            // Makes sure the symbol list is not empty before the modulo on its size.
            symbol_of_byte(stream[pos]);
            runs.push_back({static_cast<int>(rng() % symbols.size()), 0});
        }
        bool used_phrase = false;
        if (!phrase_table.empty() && rng() % 2 == 0) {
            const std::size_t p = rng() % phrase_table.size();
            const bytes& phrase = phrase_table[p];
            uint32_t repeats = 0;
            // Counts whole copies of the phrase in a row from pos. An empty phrase would match
            // forever, so it is ruled out first.
            while (!phrase.empty() && pos + (repeats + 1) * phrase.size() <= stream.size() &&
                   std::equal(phrase.begin(), phrase.end(),
                              stream.begin() + static_cast<long>(pos + repeats * phrase.size()))) {
                ++repeats;
            }
            if (repeats > 0) {
                // Taking only part of the possible run varies the split: three copies of a 2-byte
                // phrase may be cut to two, moving pos by 4.
                repeats = 1 + static_cast<uint32_t>(rng() % repeats);
                runs.push_back({static_cast<int>(p), repeats});
                pos += repeats * phrase.size();
                used_phrase = true;
            }
        }
        if (!used_phrase) {
            uint32_t same = 1;
            while (pos + same < stream.size() && stream[pos + same] == stream[pos]) ++same;
            same = 1 + static_cast<uint32_t>(rng() % same);
            runs.push_back({symbol_of_byte(stream[pos]), same});
            pos += same;
        }
    }
    // An empty stream can leave no symbols, but random_prefix_code needs at least one; no run uses
    // this one.
    if (symbols.empty()) symbols.push_back({false, static_cast<int>(rng() % 256)});

    const std::vector<code_word> code = random_prefix_code(symbols.size(), rng);
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        symbols[i].length = code[i].length;
        symbols[i].code = code[i].value;
    }

    bytes track = {static_cast<uint8_t>(stream.size() >> 8), static_cast<uint8_t>(stream.size() & 0xFF),
                   static_cast<uint8_t>(symbols.size())};
    // Shuffles indices rather than the symbols, since runs refer to symbols by position.
    std::vector<std::size_t> entry_order(symbols.size());
    for (std::size_t i = 0; i < entry_order.size(); ++i) entry_order[i] = i;
    std::shuffle(entry_order.begin(), entry_order.end(), rng);
    for (std::size_t i : entry_order) {
        const symbol& s = symbols[i];
        // The top bit marks a phrase, so code lengths must stay below 128; the longest here is 99
        // spine bits plus 6.
        track.push_back(static_cast<uint8_t>(s.length | (s.is_phrase ? 0x80 : 0)));
        track.push_back(static_cast<uint8_t>(s.code));
        track.push_back(static_cast<uint8_t>(s.value));
    }
    // Table order must be kept, because a phrase entry's value is its index here.
    for (const bytes& phrase : phrase_table) {
        track.push_back(static_cast<uint8_t>(phrase.size()));
        track.insert(track.end(), phrase.begin(), phrase.end());
    }

    bit_writer bits;
    for (const run& r : runs) {
        int needed = 0;
        while ((r.count >> needed) != 0) ++needed;
        if (r.count == 1 && rng() % 3 != 0) {
            bits.bit(0);
        } else {
            // Spare width only adds high zero bits: a count of 10 needs 4 bits and may be written
            // with 4 to 6.
            const int width = std::max(3, needed) + static_cast<int>(rng() % 3);
            bits.repeat_prefix(r.count, std::min(width, 31));
        }
        bits.bits(symbols[static_cast<std::size_t>(r.symbol)].code, symbols[static_cast<std::size_t>(r.symbol)].length);
    }
    const bytes stream_bits = bits.finish(static_cast<int>(rng() % 2));
    track.insert(track.end(), stream_bits.begin(), stream_bits.end());
    // The track stores no size for its bit stream, so a reader has to stop by the unpacked length,
    // not at the last byte.
    for (uint32_t extra = rng() % 3; extra > 0; --extra) track.push_back(static_cast<uint8_t>(rng()));
    return track;
}
