#include "lh5_blocks.hpp"

#include <algorithm>

#include "lh5_parse.hpp"
#include "lh5_tables.hpp"

// The end of the data. The reference decoder stops when it has produced the
// entry's original size, and so do most readers, but three of them look at
// the data's end in ways of their own:
//  - a reader that decodes every code through a lookahead of
//    min(longest code of the table, 10) bits (no bits for a table of one
//    symbol) fails when that lookahead passes the last byte, so every code
//    must start at least that many bits before the end of the padded data;
//  - a reader that decodes blocks until the data run out takes a block start
//    with 56 bits or fewer left for the padding after the last block, and
//    fails, so the last block must start more than 56 bits before the end;
//  - a reader that refills its bit buffer before every code takes an empty
//    buffer at the end of the data for the end of the stream, even when the
//    code to read takes no bits, so no zero-bit code may start right at the
//    end of the padded data (a copy whose position code is a table of one
//    symbol, with its C code ending on a byte boundary, loses its bytes).
// A padding byte of its own breaks two other readers, so the only slack is
// the last byte's spare bits. The encoder meets the rules by its choices in
// the last block: which symbol gets the longest code, whether a table of one
// symbol takes zero-bit codes, and how the last copy is spelled.

namespace {

struct token_span {
    const lh5_token* tokens;
    std::size_t count;
};

void put_block(bit_writer& bits, token_span block, const lh5_code_shape& shape, std::vector<lh5_lookup>* log) {
    lh5_block_code code;
    build_block_code(block.tokens, block.count, shape, code);
    bits.put(lh5_block_count_bits, static_cast<uint32_t>(block.count));
    put_tables(bits, code, log);
    const int c_lookup = code.c_used < 2 ? 0 : longest_code(code.c_len, lh5_nc);
    const int p_lookup = code.p_used < 2 ? 0 : longest_code(code.p_len, lh5_np);
    for (std::size_t i = 0; i < block.count; ++i) {
        const uint32_t symbol = lh5_symbol(block.tokens[i]);
        if (log) log->push_back({bits.bits(), c_lookup});
        bits.put(code.c_len[symbol], code.c_code[symbol]);
        if (symbol < lh5_literals) continue;
        const uint32_t offset = lh5_copy_offset(block.tokens[i]);
        const int p = lh5_position_symbol(offset);
        if (log) log->push_back({bits.bits(), p_lookup});
        bits.put(code.p_len[p], code.p_code[p]);
        if (p > 1) bits.put(p - 1, offset - (1U << (p - 1)));
    }
}

// Bits a block of these codes takes, tables included.
uint64_t block_cost(token_span block) {
    bit_writer counter;
    put_block(counter, block, lh5_code_shape{}, nullptr);
    return counter.bits();
}

// Cuts the codes into one block, or two or more where splitting saves more
// bits than the extra tables cost, and appends the blocks' spans.
void choose_blocks(token_span codes, const lh5_tuning& tuning, std::vector<token_span>& blocks) {
    if (tuning.split_blocks && codes.count >= 2 * tuning.min_split_codes) {
        uint64_t best = block_cost(codes);
        std::size_t best_split = 0;
        constexpr std::size_t split_points = 4;  // tried at 1/4, 1/2 and 3/4
        for (std::size_t part = 1; part < split_points; ++part) {
            const std::size_t split = codes.count * part / split_points;
            if (split < tuning.min_split_codes || codes.count - split < tuning.min_split_codes) continue;
            const uint64_t cost =
                block_cost({codes.tokens, split}) + block_cost({codes.tokens + split, codes.count - split});
            if (cost < best) {
                best = cost;
                best_split = split;
            }
        }
        if (best_split != 0) {
            choose_blocks({codes.tokens, best_split}, tuning, blocks);
            choose_blocks({codes.tokens + best_split, codes.count - best_split}, tuning, blocks);
            return;
        }
    }
    blocks.push_back(codes);
}

// Cuts gathered codes into pieces of at most 65535 codes each, of even
// size, and those into blocks.
void choose_segment_blocks(const std::vector<lh5_token>& tokens, const lh5_tuning& tuning,
                           std::vector<token_span>& blocks) {
    const std::size_t pieces = (tokens.size() + lh5_max_block_codes - 1) / lh5_max_block_codes;
    std::size_t at = 0;
    for (std::size_t piece = 0; piece < pieces; ++piece) {
        const std::size_t end = tokens.size() * (piece + 1) / pieces;
        choose_blocks({tokens.data() + at, end - at}, tuning, blocks);
        at = end;
    }
}

// Other spellings of the last block's end: the last copy, shortened by one
// or two bytes that follow as literals, or spelled as literals alone when it
// is short. `data_end` points just past the data's last byte.
std::vector<std::vector<lh5_token>> other_endings(token_span block, const uint8_t* data_end) {
    std::vector<std::vector<lh5_token>> endings;
    if (block.count == 0 || !lh5_is_copy(block.tokens[block.count - 1])) return endings;
    const lh5_token last = block.tokens[block.count - 1];
    const int length = lh5_copy_length(last);
    const uint32_t distance = lh5_copy_offset(last) + 1;
    const std::vector<lh5_token> head(block.tokens, block.tokens + block.count - 1);
    constexpr int most_literals = 8;  // a longer copy is not spelled out
    for (int literals = 1; literals <= std::min(length, most_literals); ++literals) {
        const int shorter = length - literals;
        if (shorter != 0 && shorter < lh5_min_match) continue;
        if (head.size() + 1 + static_cast<std::size_t>(literals) > lh5_max_block_codes) break;
        std::vector<lh5_token> ending = head;
        if (shorter > 0) ending.push_back(lh5_copy(shorter, distance));
        for (int k = literals; k > 0; --k) ending.push_back(lh5_literal(data_end[-k]));
        endings.push_back(std::move(ending));
    }
    return endings;
}

// Writes the last block in the smallest form that keeps every reader's end
// rules. Whether one does: when none does (no input of the tests or of the
// sweep tool's 3002 has come to that), the plain form stands in the data,
// which the caller must then not hand on.
bool put_last_block(bit_writer& bits, token_span block, const uint8_t* data_end, bool other_forms) {
    const bit_writer::mark start = bits.here();
    std::vector<std::vector<lh5_token>> endings;
    if (other_forms) endings = other_endings(block, data_end);
    std::vector<token_span> spans = {block};
    for (const auto& ending : endings) spans.push_back({ending.data(), ending.size()});

    bool found = false;
    uint64_t best_bits = 0;
    token_span best_span = block;
    lh5_code_shape best_shape;
    std::vector<lh5_lookup> lookups;
    for (const token_span& span : spans) {
        const lh5_token last = span.tokens[span.count - 1];
        const int last_c = static_cast<int>(lh5_symbol(last));
        const int last_p = lh5_is_copy(last) ? lh5_position_symbol(lh5_copy_offset(last)) : -1;
        const lh5_code_shape shapes[] = {
            {}, {last_c, -1, false}, {last_c, last_p, false}, {-1, -1, true}, {last_c, last_p, true},
        };
        const std::size_t shape_count = other_forms ? sizeof shapes / sizeof shapes[0] : 1;
        for (std::size_t k = 0; k < shape_count; ++k) {
            const lh5_code_shape& shape = shapes[k];
            lookups.clear();
            bit_writer counter;
            counter.put(static_cast<int>(start.bits % 8), 0);  // the same alignment as in the data
            const uint64_t at = counter.bits();
            lh5_end_facts facts;
            put_block(counter, span, shape, &lookups);
            facts.last_block_at = at;
            facts.end = counter.bits();
            const uint64_t cost = counter.bits() - at;
            if ((!found || cost < best_bits) && lh5_end_is_readable(facts, lookups)) {
                found = true;
                best_bits = cost;
                best_span = span;
                best_shape = shape;
            }
        }
    }
    bits.rewind(start);
    put_block(bits, best_span, found ? best_shape : lh5_code_shape{}, nullptr);
    return found;
}

}  // namespace

bool lh5_end_is_readable(const lh5_end_facts& facts, const std::vector<lh5_lookup>& lookups) {
    const uint64_t padded_end = (facts.end + 7) / 8 * 8;
    for (const lh5_lookup& l : lookups) {
        const int ahead = std::min(l.bits, lh5_lookahead_reader_bits);
        if (l.at + static_cast<uint64_t>(ahead) > padded_end) return false;
        if (l.at >= padded_end) return false;  // a zero-bit code right at the end
    }
    return padded_end - facts.last_block_at > static_cast<uint64_t>(lh5_short_tail_bits);
}

std::vector<uint8_t> lh5_encode(const uint8_t* data, std::size_t size, bool& readable, const lh5_tuning& tuning) {
    std::vector<uint8_t> out;
    readable = true;  // an empty input has no last block
    bit_writer bits(&out);
    std::vector<lh5_token> tokens;
    const std::size_t segment_codes = tuning.segment_blocks * lh5_max_block_codes;
    tokens.reserve(segment_codes);
    std::vector<token_span> blocks;
    // A full segment is written once the parse has gone past it, so that the
    // last block of the data is always known as the last.
    std::vector<lh5_token> ready;
    auto write_segment = [&](const std::vector<lh5_token>& segment, bool last) {
        blocks.clear();
        choose_segment_blocks(segment, tuning, blocks);
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            if (last && b + 1 == blocks.size()) {
                readable = put_last_block(bits, blocks[b], data + size, tuning.last_block_forms);
            } else {
                put_block(bits, blocks[b], lh5_code_shape{}, nullptr);
            }
        }
    };
    lh5_parse(data, size, tuning, [&](lh5_token t) {
        tokens.push_back(t);
        if (tokens.size() == segment_codes) {
            if (!ready.empty()) write_segment(ready, false);
            ready.swap(tokens);
            tokens.clear();
        }
    });
    if (!ready.empty()) write_segment(ready, tokens.empty());
    if (!tokens.empty()) write_segment(tokens, true);
    bits.flush();
    return out;
}
