#include "lh5_tables.hpp"

#include "huffman.hpp"

namespace {

// Walks the C lengths as the T code writes them; `symbol(t, extra_bits,
// extra)` receives each T symbol with its extra field.
template <typename F>
void for_each_c_length_symbol(const lh5_block_code& code, F symbol) {
    int n = lh5_nc;
    while (n > 0 && code.c_len[n - 1] == 0) --n;
    constexpr int short_run_limit = 2;  // zero runs this short are cheaper one by one
    constexpr int four_bit_run_max = 18;
    constexpr int nine_bit_run_min = 20;
    for (int i = 0; i < n;) {
        if (code.c_len[i] != 0) {
            symbol(code.c_len[i] + 2, 0, 0);
            ++i;
            continue;
        }
        int zeros = 0;
        while (i < n && code.c_len[i] == 0) ++i, ++zeros;
        if (zeros <= short_run_limit) {
            for (int k = 0; k < zeros; ++k) symbol(0, 0, 0);
        } else if (zeros <= four_bit_run_max) {
            symbol(1, 4, zeros - 3);
        } else if (zeros == four_bit_run_max + 1) {
            symbol(0, 0, 0);
            symbol(1, 4, 15);
        } else {
            symbol(2, lh5_cbit, zeros - nine_bit_run_min);
        }
    }
}

// Trades the length of `symbol` with the rarest symbol of the longest
// length, so that `symbol` has the longest code; the lengths stay a
// complete code.
void make_longest(uint8_t* lengths, const uint32_t* freq, int count, int symbol) {
    if (symbol < 0 || lengths[symbol] == 0) return;
    const int longest = longest_code(lengths, count);
    if (lengths[symbol] == longest) return;
    int rarest = -1;
    for (int s = 0; s < count; ++s) {
        if (lengths[s] == longest && (rarest < 0 || freq[s] < freq[rarest])) rarest = s;
    }
    lengths[rarest] = lengths[symbol];
    lengths[symbol] = static_cast<uint8_t>(longest);
}

// A table of one used symbol (or of none) gains unused ones, so that its
// codes take a bit each. The added symbol stands at the far end of the
// table, so that the table's description is long enough for the rule on
// the last block's start.
void add_second_symbol(uint32_t* freq, int count, int& used, int only) {
    if (used >= 2) return;
    if (used == 0) {  // a position table with no copies to code
        freq[0] = 1;
        only = 0;
    }
    freq[only == 0 ? count - 1 : 0] = 1;
    used = 2;
}

void put_length(bit_writer& bits, int length) {
    constexpr int three_bit_max = 6;
    if (length <= three_bit_max) {
        bits.put(3, static_cast<uint32_t>(length));
    } else {
        bits.put(length - 3, (1U << (length - 3)) - 2);  // 111, then ones, then 0
    }
}

// The T or P table: lengths with a count field, or the short form.
void put_small_table(bit_writer& bits, const uint8_t* lengths, int count, int count_bits, int used, int only,
                     int skip_after) {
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
        if (i == skip_after) {
            constexpr int max_skip = 3;
            int skipped = 0;
            while (skipped < max_skip && i < n && lengths[i] == 0) ++i, ++skipped;
            bits.put(2, static_cast<uint32_t>(skipped));
        }
    }
}

}  // namespace

int longest_code(const uint8_t* lengths, int count) {
    int longest = 0;
    for (int s = 0; s < count; ++s) {
        if (lengths[s] > longest) longest = lengths[s];
    }
    return longest;
}

void build_block_code(const lh5_token* tokens, std::size_t count, const lh5_code_shape& shape, lh5_block_code& code) {
    for (std::size_t i = 0; i < count; ++i) {
        ++code.c_freq[lh5_symbol(tokens[i])];
        if (lh5_is_copy(tokens[i])) ++code.p_freq[lh5_position_symbol(lh5_copy_offset(tokens[i]))];
    }
    code.c_used = used_symbols(code.c_freq, lh5_nc, code.c_only);
    code.p_used = used_symbols(code.p_freq, lh5_np, code.p_only);
    if (shape.no_zero_bit_codes) {
        add_second_symbol(code.c_freq, lh5_nc, code.c_used, code.c_only);
        add_second_symbol(code.p_freq, lh5_np, code.p_used, code.p_only);
    }
    build_code_lengths(code.c_freq, lh5_nc, lh5_max_code_length, code.c_len);
    build_code_lengths(code.p_freq, lh5_np, lh5_max_code_length, code.p_len);
    make_longest(code.c_len, code.c_freq, lh5_nc, shape.longest_c);
    make_longest(code.p_len, code.p_freq, lh5_np, shape.longest_p);
    make_canonical_codes(code.c_len, lh5_nc, code.c_code);
    make_canonical_codes(code.p_len, lh5_np, code.p_code);
    if (code.c_used >= 2) {
        for_each_c_length_symbol(code, [&](int t, int, int) { ++code.t_freq[t]; });
        code.t_used = used_symbols(code.t_freq, lh5_nt, code.t_only);
        if (shape.no_zero_bit_codes) add_second_symbol(code.t_freq, lh5_nt, code.t_used, code.t_only);
        build_code_lengths(code.t_freq, lh5_nt, lh5_max_code_length, code.t_len);
        make_canonical_codes(code.t_len, lh5_nt, code.t_code);
    }
}

void put_tables(bit_writer& bits, const lh5_block_code& code, std::vector<lh5_lookup>* log) {
    if (code.c_used < 2) {
        bits.put(lh5_tbit, 0);
        bits.put(lh5_tbit, 0);
        bits.put(lh5_cbit, 0);
        bits.put(lh5_cbit, static_cast<uint32_t>(code.c_only));
    } else {
        put_small_table(bits, code.t_len, lh5_nt, lh5_tbit, code.t_used, code.t_only, lh5_t_skip_after);
        int n = lh5_nc;
        while (n > 0 && code.c_len[n - 1] == 0) --n;
        bits.put(lh5_cbit, static_cast<uint32_t>(n));
        const int t_lookup = code.t_used < 2 ? 0 : longest_code(code.t_len, lh5_nt);
        for_each_c_length_symbol(code, [&](int t, int extra_bits, int extra) {
            if (log) log->push_back({bits.bits(), t_lookup});
            bits.put(code.t_len[t], code.t_code[t]);
            if (extra_bits) bits.put(extra_bits, static_cast<uint32_t>(extra));
        });
    }
    put_small_table(bits, code.p_len, lh5_np, lh5_pbit, code.p_used, code.p_only, -1);
}
