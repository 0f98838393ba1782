#include "lh5_encoder.hpp"

#include <algorithm>
#include <vector>

#include "bit_writer.hpp"
#include "huffman.hpp"
#include "match_finder.hpp"

namespace {

constexpr int chain_limit = 256;               // candidates per position
constexpr uint32_t far_for_three = 4096;       // a 3-byte copy from further back costs more than 3 literals
constexpr std::size_t min_split_codes = 2048;  // smaller blocks rarely pay for their tables
constexpr std::size_t segment_blocks = 4;      // codes gathered before blocks are chosen, in full blocks
constexpr int t_special = 3;                   // the T table's skip field follows its third length

// A code of the parse: the C symbol in bits 0 to 8, distance - 1 above.
using token = uint32_t;
constexpr int token_distance_shift = 9;
constexpr uint32_t token_symbol_mask = (1U << token_distance_shift) - 1;

token literal(uint8_t byte) {
    return byte;
}

token copy(const match& m) {
    return static_cast<token>(256 + m.length - lh5_min_match) | ((m.distance - 1) << token_distance_shift);
}

// The P symbol of a copy's distance - 1: its bit length.
int position_symbol(uint32_t offset) {
    int bits = 0;
    while (offset >> bits) ++bits;
    return bits;
}

struct block_code {
    uint32_t c_freq[lh5_nc] = {};
    uint32_t p_freq[lh5_np] = {};
    uint32_t t_freq[lh5_nt] = {};
    uint8_t c_len[lh5_nc] = {};
    uint8_t p_len[lh5_np] = {};
    uint8_t t_len[lh5_nt] = {};
    uint16_t c_code[lh5_nc] = {};
    uint16_t p_code[lh5_np] = {};
    uint16_t t_code[lh5_nt] = {};
    int c_used = 0, c_only = 0;
    int p_used = 0, p_only = 0;
    int t_used = 0, t_only = 0;
};

// Walks the C lengths as the T code writes them; `symbol(t, extra_bits,
// extra)` receives each T symbol with its extra field.
template <typename F>
void for_each_c_length_symbol(const block_code& code, F symbol) {
    int n = lh5_nc;
    while (n > 0 && code.c_len[n - 1] == 0) --n;
    for (int i = 0; i < n;) {
        if (code.c_len[i] != 0) {
            symbol(code.c_len[i] + 2, 0, 0);
            ++i;
            continue;
        }
        int zeros = 0;
        while (i < n && code.c_len[i] == 0) ++i, ++zeros;
        if (zeros <= 2) {
            for (int k = 0; k < zeros; ++k) symbol(0, 0, 0);
        } else if (zeros <= 18) {
            symbol(1, 4, zeros - 3);
        } else if (zeros == 19) {
            symbol(0, 0, 0);
            symbol(1, 4, 15);
        } else {
            symbol(2, lh5_cbit, zeros - 20);
        }
    }
}

void build_block_code(const token* tokens, std::size_t count, block_code& code) {
    for (std::size_t i = 0; i < count; ++i) {
        const uint32_t symbol = tokens[i] & token_symbol_mask;
        ++code.c_freq[symbol];
        if (symbol >= 256) ++code.p_freq[position_symbol(tokens[i] >> token_distance_shift)];
    }
    code.c_used = used_symbols(code.c_freq, lh5_nc, code.c_only);
    code.p_used = used_symbols(code.p_freq, lh5_np, code.p_only);
    build_code_lengths(code.c_freq, lh5_nc, lh5_max_code_length, code.c_len);
    build_code_lengths(code.p_freq, lh5_np, lh5_max_code_length, code.p_len);
    make_canonical_codes(code.c_len, lh5_nc, code.c_code);
    make_canonical_codes(code.p_len, lh5_np, code.p_code);
    if (code.c_used >= 2) {
        for_each_c_length_symbol(code, [&](int t, int, int) { ++code.t_freq[t]; });
        code.t_used = used_symbols(code.t_freq, lh5_nt, code.t_only);
        build_code_lengths(code.t_freq, lh5_nt, lh5_max_code_length, code.t_len);
        make_canonical_codes(code.t_len, lh5_nt, code.t_code);
    }
}

void put_length(bit_writer& bits, int length) {
    if (length < 7) {
        bits.put(3, static_cast<uint32_t>(length));
    } else {
        bits.put(length - 3, (1U << (length - 3)) - 2);  // 111, then ones, then 0
    }
}

// The T or P table: lengths with a count field, or the short form.
void put_small_table(bit_writer& bits, const uint8_t* lengths, int count, int count_bits, int used, int only,
                     int special) {
    if (used < 2) {
        bits.put(count_bits, 0);
        bits.put(count_bits, static_cast<uint32_t>(only));
        return;
    }
    int n = count;
    while (n > 0 && lengths[n - 1] == 0) --n;
    bits.put(count_bits, static_cast<uint32_t>(n));
    for (int i = 0; i < n;) {
        put_length(bits, lengths[i]);
        ++i;
        if (i == special) {
            int skipped = 0;
            while (skipped < 3 && i < n && lengths[i] == 0) ++i, ++skipped;
            bits.put(2, static_cast<uint32_t>(skipped));
        }
    }
}

void put_tables(bit_writer& bits, const block_code& code) {
    if (code.c_used < 2) {
        bits.put(lh5_tbit, 0);
        bits.put(lh5_tbit, 0);
        bits.put(lh5_cbit, 0);
        bits.put(lh5_cbit, static_cast<uint32_t>(code.c_only));
    } else {
        put_small_table(bits, code.t_len, lh5_nt, lh5_tbit, code.t_used, code.t_only, t_special);
        int n = lh5_nc;
        while (n > 0 && code.c_len[n - 1] == 0) --n;
        bits.put(lh5_cbit, static_cast<uint32_t>(n));
        for_each_c_length_symbol(code, [&](int t, int extra_bits, int extra) {
            bits.put(code.t_len[t], code.t_code[t]);
            if (extra_bits) bits.put(extra_bits, static_cast<uint32_t>(extra));
        });
    }
    put_small_table(bits, code.p_len, lh5_np, lh5_pbit, code.p_used, code.p_only, -1);
}

// Bits a block of these codes takes, tables included.
uint64_t block_cost(const token* tokens, std::size_t count) {
    block_code code;
    build_block_code(tokens, count, code);
    bit_writer counter;
    counter.put(16, 0);
    put_tables(counter, code);
    uint64_t bits = counter.bits();
    for (int s = 0; s < lh5_nc; ++s) bits += uint64_t{code.c_freq[s]} * code.c_len[s];
    for (int p = 0; p < lh5_np; ++p) bits += uint64_t{code.p_freq[p]} * (code.p_len[p] + (p > 0 ? p - 1 : 0));
    return bits;
}

void put_block(bit_writer& bits, const token* tokens, std::size_t count) {
    block_code code;
    build_block_code(tokens, count, code);
    bits.put(16, static_cast<uint32_t>(count));
    put_tables(bits, code);
    for (std::size_t i = 0; i < count; ++i) {
        const uint32_t symbol = tokens[i] & token_symbol_mask;
        bits.put(code.c_len[symbol], code.c_code[symbol]);
        if (symbol < 256) continue;
        const uint32_t offset = tokens[i] >> token_distance_shift;
        const int p = position_symbol(offset);
        bits.put(code.p_len[p], code.p_code[p]);
        if (p > 1) bits.put(p - 1, offset - (1U << (p - 1)));
    }
}

// Writes the codes as one block, or as two or more where splitting saves
// more bits than the extra tables cost.
void put_blocks(bit_writer& bits, const token* tokens, std::size_t count) {
    if (count >= 2 * min_split_codes) {
        const uint64_t whole = block_cost(tokens, count);
        uint64_t best = whole;
        std::size_t best_split = 0;
        for (std::size_t quarter = 1; quarter <= 3; ++quarter) {
            const std::size_t split = count * quarter / 4;
            if (split < min_split_codes || count - split < min_split_codes) continue;
            const uint64_t cost = block_cost(tokens, split) + block_cost(tokens + split, count - split);
            if (cost < best) {
                best = cost;
                best_split = split;
            }
        }
        if (best_split != 0) {
            put_blocks(bits, tokens, best_split);
            put_blocks(bits, tokens + best_split, count - best_split);
            return;
        }
    }
    put_block(bits, tokens, count);
}

// Cuts the gathered codes into blocks of at most 65535 codes each, of even
// size, and writes them.
void flush_segment(bit_writer& bits, std::vector<token>& tokens) {
    const std::size_t pieces = (tokens.size() + lh5_max_block_codes - 1) / lh5_max_block_codes;
    std::size_t at = 0;
    for (std::size_t piece = 0; piece < pieces; ++piece) {
        const std::size_t end = tokens.size() * (piece + 1) / pieces;
        put_blocks(bits, tokens.data() + at, end - at);
        at = end;
    }
    tokens.clear();
}

bool worth_copying(const match& m) {
    return m.length > lh5_min_match || (m.length == lh5_min_match && m.distance <= far_for_three);
}

}  // namespace

uint64_t lh5_encode(const uint8_t* data, std::size_t size, FILE* out) {
    bit_writer bits(out);
    match_finder finder(data, size, chain_limit);
    std::vector<token> tokens;
    const std::size_t segment_codes = segment_blocks * lh5_max_block_codes;
    tokens.reserve(segment_codes);
    auto emit = [&](token t) {
        tokens.push_back(t);
        if (tokens.size() == segment_codes) flush_segment(bits, tokens);
    };

    // Lazy matching: a match found at p is kept back one position, and
    // dropped for a literal when p + 1 starts a longer one.
    match pending;  // the match at position - 1, if any
    bool literal_pending = false;
    for (std::size_t position = 0; position < size;) {
        finder.insert(position);
        match current = finder.longest(position);
        if (!worth_copying(current)) current = match{};
        if (pending.length > 0 && current.length <= pending.length) {
            emit(copy(pending));
            const std::size_t end = position - 1 + static_cast<std::size_t>(pending.length);
            for (std::size_t p = position + 1; p < end; ++p) finder.insert(p);
            position = end;
            pending = match{};
            literal_pending = false;
            continue;
        }
        if (literal_pending) emit(literal(data[position - 1]));
        pending = current;
        literal_pending = true;
        ++position;
    }
    if (literal_pending) {
        if (pending.length > 0) {
            emit(copy(pending));
        } else {
            emit(literal(data[size - 1]));
        }
    }
    if (!tokens.empty()) flush_segment(bits, tokens);
    bits.flush();
    return bits.bits() / 8;
}
