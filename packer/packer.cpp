#include "packer.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>

#include "code_lengths.hpp"
#include "run_parse.hpp"
#include "track_cost.hpp"
#include "track_format.hpp"

namespace {

constexpr uint64_t impossible = std::numeric_limits<uint64_t>::max();

struct solution {
    track_model model;
    parse_result parse;
    uint64_t size = impossible;  // bytes of the track
};

// Code lengths from how often runs use each symbol. Symbols no run uses lose
// their entry; a lone symbol gets a 1-bit code.
void set_code_lengths(track_model& model, const std::vector<uint32_t>& uses) {
    const int count = static_cast<int>(uses.size());
    std::vector<uint8_t> lengths(uses.size());
    build_code_lengths(uses.data(), count, max_code_length, lengths.data());
    int only = 0;
    const int used = used_symbols(uses.data(), count, only);
    model.code_length.assign(uses.size(), 0);
    for (std::size_t s = 0; s < uses.size(); ++s) model.code_length[s] = lengths[s];
    if (used == 1) model.code_length[static_cast<std::size_t>(only)] = 1;
}

std::vector<uint32_t> symbol_uses(const track_model& model, const std::vector<run>& runs) {
    std::vector<uint32_t> uses(byte_symbols + model.phrases.size(), 0);
    for (const run& r : runs) ++uses[static_cast<std::size_t>(r.symbol)];
    return uses;
}

// The bytes a run spells.
std::size_t spelled(const track_model& model, const run& r) {
    return r.symbol < byte_symbols ? r.count
                                   : r.count * model.phrases[static_cast<std::size_t>(r.symbol - byte_symbols)].size();
}

// Parse, set the code lengths from the parse, and again, while the track
// shrinks, at most `rounds` times. The model's phrases stay; their lengths
// are the starting prices. With a run price the size compared is the
// track's with each run's price in bits added, and the solution keeps it.
solution settle(const uint8_t* stream, std::size_t size, track_model model, int rounds, uint64_t run_price) {
    solution best;
    for (int round = 0; round < rounds; ++round) {
        parse_result parse = parse_runs(stream, size, model, run_price);
        if (!parse.possible) break;
        // The same runs with lengths fitted to them: never more bits, and
        // no entry nobody uses.
        track_model fitted = model;
        set_code_lengths(fitted, symbol_uses(model, parse.runs));
        uint64_t bits = 0;
        for (const run& r : parse.runs)
            bits += run_bits(r.count, fitted.code_length[static_cast<std::size_t>(r.symbol)]) + run_price;
        parse.bits = bits;
        unsigned entries = 0;
        for (int length : fitted.code_length) entries += length > 0 ? 1 : 0;
        if (entries > static_cast<unsigned>(max_mapper_entries)) break;  // the count byte cannot say so
        const uint64_t size_now = track_bytes(fitted, bits);
        if (size_now >= best.size) break;
        best.model = fitted;
        best.parse = std::move(parse);
        best.size = size_now;
        model = fitted;
    }
    return best;
}

// The first prices: each byte value as often as runs of it begin, and each
// phrase once. Values in `left_out` get no entry: a phrase must spell them.
track_model first_model(const uint8_t* stream, std::size_t size, const std::vector<byte_string>& phrases,
                        const std::vector<int>& left_out) {
    track_model model;
    model.phrases = phrases;
    std::vector<uint32_t> uses(byte_symbols + phrases.size(), 1);
    for (int v = 0; v < byte_symbols; ++v) uses[static_cast<std::size_t>(v)] = 0;
    for (std::size_t i = 0; i < size; ++i)
        if (i == 0 || stream[i] != stream[i - 1]) ++uses[stream[i]];
    for (int v : left_out) uses[static_cast<std::size_t>(v)] = 0;
    set_code_lengths(model, uses);
    return model;
}

// A substring that repeats. Of where it occurs, only the occurrences that
// a left-to-right reading takes without overlap are kept: they are all the
// estimate of its saving looks at, and a stream of equal bytes would
// otherwise list every position for every length.
struct candidate {
    byte_string text;
    std::size_t occurrences = 0;   // all of them, overlapping or not
    std::vector<uint32_t> starts;  // the non-overlapping ones, ascending
    void add(std::size_t at) {     // in ascending order
        ++occurrences;
        if (starts.empty() || at >= starts.back() + text.size()) starts.push_back(static_cast<uint32_t>(at));
    }
};

// The most promising few candidates, by how many bytes their repeats cover.
void keep_most_covering(std::vector<candidate>& of_length, std::size_t kept, std::vector<candidate>& all) {
    const auto covered = [&](const candidate& c) { return c.occurrences * c.text.size(); };
    std::sort(of_length.begin(), of_length.end(), [&](const candidate& a, const candidate& b) {
        return covered(a) != covered(b) ? covered(a) > covered(b) : a.text < b.text;
    });
    if (of_length.size() > kept) of_length.resize(kept);
    for (candidate& c : of_length) all.push_back(std::move(c));
}

// The stream's suffixes in the order of their first bytes, as many as a
// phrase may hold, with how many of those each shares with the one before.
// A substring of length L that occurs n times is then a stretch of n
// neighbours that share L bytes or more, so one sort serves every length.
struct sorted_suffixes {
    std::vector<uint32_t> order;
    std::vector<uint32_t> shared;  // with the one before; 0 for the first
};

sorted_suffixes sort_suffixes(const uint8_t* stream, std::size_t size) {
    const std::size_t reach = static_cast<std::size_t>(max_phrase_length);
    const auto head = [&](uint32_t at) { return std::min(reach, size - at); };
    sorted_suffixes sorted;
    sorted.order.resize(size);
    for (std::size_t i = 0; i < size; ++i) sorted.order[i] = static_cast<uint32_t>(i);
    std::sort(sorted.order.begin(), sorted.order.end(), [&](uint32_t a, uint32_t b) {
        const std::size_t la = head(a);
        const std::size_t lb = head(b);
        const int order = std::memcmp(stream + a, stream + b, std::min(la, lb));
        if (order != 0) return order < 0;
        return la != lb ? la < lb : a < b;
    });
    sorted.shared.assign(size, 0);
    for (std::size_t k = 1; k < size; ++k) {
        const uint32_t a = sorted.order[k - 1];
        const uint32_t b = sorted.order[k];
        const std::size_t most = std::min(head(a), head(b));
        std::size_t n = 0;
        while (n < most && stream[a + n] == stream[b + n]) ++n;
        sorted.shared[k] = static_cast<uint32_t>(n);
    }
    return sorted;
}

// Every occurrence of `text` (of up to a phrase's length, so a prefix of
// each sorted suffix it occurs at), from two binary searches over the
// sorted suffixes.
candidate occurrences_of(const uint8_t* stream, const sorted_suffixes& sorted, const byte_string& text) {
    const std::size_t size = sorted.order.size();
    const auto compare = [&](uint32_t at) {  // the suffix at `at` against text, over text's length
        const std::size_t n = std::min(text.size(), size - at);
        const int order = std::memcmp(stream + at, text.data(), n);
        if (order != 0) return order;
        return n < text.size() ? -1 : 0;
    };
    const auto first =
        std::partition_point(sorted.order.begin(), sorted.order.end(), [&](uint32_t at) { return compare(at) < 0; });
    const auto last = std::partition_point(first, sorted.order.end(), [&](uint32_t at) { return compare(at) == 0; });
    std::vector<uint32_t> at(first, last);
    std::sort(at.begin(), at.end());
    candidate c{text, 0, {}};
    for (uint32_t a : at) c.add(a);
    return c;
}

// The `kept` substrings of one length that cover most bytes with their
// occurrences, of those that occur at least twice; equal ones by their bytes.
// `owner` is room for the work: one entry per position, all -1 between calls.
void repeats_of_length(const uint8_t* stream, const sorted_suffixes& sorted, std::size_t length, std::size_t kept,
                       std::vector<int32_t>& owner, std::vector<candidate>& all) {
    struct stretch {
        std::size_t first, count;
    };
    std::vector<stretch> found;  // in the order of their bytes
    const std::size_t size = sorted.order.size();
    for (std::size_t k = 1; k < size;) {
        if (sorted.shared[k] < length) {
            ++k;
            continue;
        }
        const std::size_t first = k - 1;
        while (k < size && sorted.shared[k] >= length) ++k;
        found.push_back({first, k - first});
    }
    std::stable_sort(found.begin(), found.end(), [](const stretch& a, const stretch& b) { return a.count > b.count; });
    if (found.size() > kept) found.resize(kept);
    // Each kept substring's occurrences in stream order: every position
    // marked with its substring, then read from the start.
    const std::size_t first_kept = all.size();
    for (const stretch& st : found) {
        const uint32_t at = sorted.order[st.first];
        for (std::size_t k = st.first; k < st.first + st.count; ++k)
            owner[sorted.order[k]] = static_cast<int32_t>(all.size());
        all.push_back({byte_string(stream + at, stream + at + length), 0, {}});
    }
    if (all.size() == first_kept) return;
    for (std::size_t i = 0; i < size; ++i)
        if (owner[i] >= 0) {
            all[static_cast<std::size_t>(owner[i])].add(i);
            owner[i] = -1;
        }
}

// Substrings that occur at least twice, of lengths from 2 to 100, the most
// promising few of each length tried. The narrow pool tries a fixed list of
// lengths; the wide one every length, and keeps more of each.
std::vector<candidate> repeated_substrings(const uint8_t* stream, std::size_t size, const sorted_suffixes& sorted,
                                           bool wide, const pack_tuning& tuning) {
    static const std::size_t lengths[] = {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 18, 20, 22, 24,
                                          27, 30, 33, 36, 40, 42, 44, 48, 54, 60, 66, 72, 78, 80, 84, 90, 96, 100};
    std::vector<std::size_t> tried(std::begin(lengths), std::end(lengths));
    if (wide) {
        tried.clear();
        for (std::size_t length = 2; length <= static_cast<std::size_t>(max_phrase_length); ++length)
            tried.push_back(length);
    }
    std::vector<candidate> all;
    std::vector<int32_t> owner(size, -1);
    for (std::size_t length : tried) {
        if (length > static_cast<std::size_t>(max_phrase_length) || length * 2 > size) break;
        repeats_of_length(stream, sorted, length, wide ? tuning.wide_kept_per_length : tuning.kept_per_length, owner,
                          all);
    }
    return all;
}

// Substrings that begin and end where runs of equal bytes do, as sequences
// of one to `aligned_tokens` whole runs that occur at least twice. Where a
// value repeats a varying number of times between the same notes (a drum's
// sweep, then its tail), the byte-wise pool favours candidates that take in
// part of the tail, which fit nowhere else; these leave the tail to a run.
std::vector<candidate> run_aligned_substrings(const uint8_t* stream, std::size_t size, const pack_tuning& tuning) {
    std::vector<std::size_t> run_start;  // where each run begins, and the end
    for (std::size_t i = 0; i < size; ++i)
        if (i == 0 || stream[i] != stream[i - 1]) run_start.push_back(i);
    run_start.push_back(size);
    const std::size_t runs = run_start.size() - 1;
    std::vector<candidate> all;
    for (std::size_t tokens = 1; tokens <= tuning.aligned_tokens && tokens <= runs; ++tokens) {
        std::unordered_map<std::string, std::vector<std::size_t>> seen;
        for (std::size_t r = 0; r + tokens <= runs; ++r) {
            const std::size_t from = run_start[r];
            const std::size_t length = run_start[r + tokens] - from;
            if (length < 2 || length > static_cast<std::size_t>(max_phrase_length)) continue;
            seen[std::string(reinterpret_cast<const char*>(stream + from), length)].push_back(from);
        }
        std::vector<candidate> of_tokens;
        for (auto& entry : seen) {
            if (entry.second.size() < 2) continue;
            candidate c{byte_string(entry.first.begin(), entry.first.end()), 0, {}};
            for (std::size_t at : entry.second) c.add(at);
            of_tokens.push_back(std::move(c));
        }
        keep_most_covering(of_tokens, tuning.kept_per_length, all);
    }
    return all;
}

// What each byte costs in the current parse: every run's bits spread evenly
// over the bytes it spells, summed from the start (in parts of cost_scale),
// each run's price included.
std::vector<uint64_t> spread_costs(const solution& current, uint64_t run_price) {
    std::vector<uint64_t> sum = {0};
    for (const run& r : current.parse.runs) {
        const std::size_t bytes = spelled(current.model, r);
        const uint64_t bits =
            (run_bits(r.count, current.model.code_length[static_cast<std::size_t>(r.symbol)]) + run_price) * cost_scale;
        for (std::size_t b = 0; b < bytes; ++b) sum.push_back(sum.back() + bits / std::max<std::size_t>(1, bytes));
    }
    return sum;
}

// What a candidate would save in the current parse, roughly, in parts of
// cost_scale: what its kept occurrences cost now, less a run and a
// code for each group of occurrences in a row, less its entry and record.
// `groups` is room for the work, kept between calls.
int64_t estimated_saving(const candidate& c, const std::vector<uint64_t>& cost, uint64_t runs_total, uint64_t run_price,
                         std::vector<uint32_t>& groups) {
    if (c.starts.size() < 2) return 0;
    std::size_t previous_end = 0;
    uint64_t now = 0;
    groups.clear();
    for (std::size_t s : c.starts) {  // apart already
        const std::size_t end = s + c.text.size();
        now += cost[end] - cost[s];
        if (!groups.empty() && s == previous_end) {
            ++groups.back();
        } else {
            groups.push_back(1);
        }
        previous_end = end;
    }
    uint64_t code_bits = 1;
    for (uint64_t share = runs_total / groups.size(); share > 1; share >>= 1) code_bits += 1;
    uint64_t after = 0;
    for (uint32_t n : groups) after += static_cast<uint64_t>(prefix_bits(n)) + code_bits + run_price;
    const uint64_t table_bits = bits_per_byte * phrase_table_bytes(c.text.size());
    return static_cast<int64_t>(now) - static_cast<int64_t>((after + table_bits) * cost_scale);
}

// Candidates that the current parse suggests: the stretches it spells with
// byte values only, the costliest first, as long as a phrase may be, where
// they occur more than once. They fill the gaps that earlier phrases leave.
std::vector<candidate> gap_candidates(const uint8_t* stream, const sorted_suffixes& sorted, const solution& current,
                                      const std::vector<uint64_t>& cost, const pack_tuning& tuning) {
    const std::size_t size = sorted.order.size();
    // Each is looked for in the whole stream.
    const std::size_t most = size > tuning.long_stream ? tuning.gap_candidates_long : tuning.gap_candidates;
    std::vector<std::pair<std::size_t, std::size_t>> stretches;  // start, length
    std::size_t at = 0;
    std::size_t start = 0;
    for (const run& r : current.parse.runs) {
        const bool phrase = r.symbol >= byte_symbols;
        if (phrase && at > start) stretches.push_back({start, at - start});
        at += spelled(current.model, r);
        if (phrase) start = at;
    }
    if (at > start) stretches.push_back({start, at - start});
    // Long stretches in pieces a phrase can hold.
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    for (const auto& st : stretches) {
        for (std::size_t from = st.first; from + 2 <= st.first + st.second; from += max_phrase_length)
            pieces.push_back({from, std::min<std::size_t>(max_phrase_length, st.first + st.second - from)});
    }
    std::sort(pieces.begin(), pieces.end(), [&](const auto& a, const auto& b) {
        const uint64_t ca = cost[a.first + a.second] - cost[a.first];
        const uint64_t cb = cost[b.first + b.second] - cost[b.first];
        return ca != cb ? ca > cb : a.first < b.first;
    });
    std::vector<candidate> found;
    for (const auto& piece : pieces) {
        if (found.size() == most) break;
        const byte_string text(stream + piece.first, stream + piece.first + piece.second);
        bool seen = false;
        for (const candidate& f : found) seen = seen || f.text == text;
        if (seen) continue;
        candidate c = occurrences_of(stream, sorted, text);
        if (c.occurrences >= 2) found.push_back(std::move(c));
    }
    return found;
}

// Rows of two to `longest` runs of the current parse that come back as the
// same runs elsewhere: where the first begins, its length, how often.
struct recurring_row {
    uint32_t from, length, times;
};

std::vector<recurring_row> recurring_rows(const solution& current, std::size_t longest) {
    const std::vector<run>& runs = current.parse.runs;
    std::vector<std::size_t> at = {0};  // where each run begins, and the end
    for (const run& r : runs) at.push_back(at.back() + spelled(current.model, r));
    // Equal runs spell equal bytes, so a row of runs is known by a hash of
    // its symbols and counts. A row longer than a phrase ends the rows from
    // its first run.
    const auto rows_from = [&](std::size_t k, auto seen) {
        uint64_t hash = 0;
        for (std::size_t join = 1; join <= longest && k + join <= runs.size(); ++join) {
            const run& r = runs[k + join - 1];
            hash = (hash ^ (static_cast<uint64_t>(static_cast<uint32_t>(r.symbol)) << 32 | r.count)) *
                   0x9E3779B97F4A7C15ULL;
            hash ^= hash >> 29;
            const std::size_t length = at[k + join] - at[k];
            if (length > static_cast<std::size_t>(max_phrase_length)) break;
            if (join >= 2) seen(hash, length);
        }
    };
    std::size_t rows = 0;
    for (std::size_t k = 0; k < runs.size(); ++k) rows_from(k, [&](uint64_t, std::size_t) { ++rows; });
    // Counted in an open-addressed table whose slots are 8 bytes, so that it
    // stays in the cache: 32 bits of the hash, the times seen and the length;
    // the first place is kept apart, written once. Two rows that share the
    // 32 bits count as one, which misleads only the ranking: the candidates'
    // occurrences are looked up anew.
    struct slot {
        uint32_t hash;
        uint16_t times, length;
    };
    std::size_t slots = 16;
    while (slots < 2 * rows) slots <<= 1;
    std::vector<slot> table(slots, slot{0, 0, 0});
    std::vector<uint32_t> first_at(slots, 0);
    for (std::size_t k = 0; k < runs.size(); ++k) {
        rows_from(k, [&](uint64_t key, std::size_t length) {
            const uint32_t h = static_cast<uint32_t>(key >> 32) | 1;  // never 0, the free mark
            std::size_t s = static_cast<std::size_t>(key) & (slots - 1);
            while (table[s].hash != 0 && table[s].hash != h) s = (s + 1) & (slots - 1);
            if (table[s].hash == 0) {
                table[s] = {h, 0, static_cast<uint16_t>(length)};
                first_at[s] = static_cast<uint32_t>(at[k]);
            }
            if (table[s].times < UINT16_MAX) ++table[s].times;
        });
    }
    std::vector<recurring_row> found;
    for (std::size_t s = 0; s < slots; ++s)
        if (table[s].times >= 2) found.push_back({first_at[s], table[s].length, table[s].times});
    return found;
}

// Candidates that join neighbouring runs of the current parse. One phrase
// for a recurring row saves a prefix and a code at each place, and its
// edges fall where the parse's runs end already, which substrings taken by
// length seldom do once phrases spell most of the stream. The `most` that
// recur most often, weighed by their length, are looked for in the whole
// stream.
std::vector<candidate> joined_candidates(const uint8_t* stream, const sorted_suffixes& sorted, const solution& current,
                                         std::size_t most, std::size_t longest) {
    std::vector<recurring_row> ranked = recurring_rows(current, longest);
    const auto weight = [](const recurring_row& e) { return static_cast<uint64_t>(e.times) * (e.length + 8); };
    const auto ahead = [&](const recurring_row& a, const recurring_row& b) {
        return weight(a) != weight(b) ? weight(a) > weight(b) : a.from < b.from;
    };
    if (ranked.size() > most) {
        std::nth_element(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(most), ranked.end(), ahead);
        ranked.resize(most);
    }
    std::sort(ranked.begin(), ranked.end(), ahead);
    std::vector<candidate> found;
    for (const recurring_row& e : ranked) {
        const byte_string text(stream + e.from, stream + e.from + e.length);
        if (std::find(current.model.phrases.begin(), current.model.phrases.end(), text) != current.model.phrases.end())
            continue;
        candidate c = occurrences_of(stream, sorted, text);
        if (c.starts.size() >= 2) found.push_back(std::move(c));
    }
    return found;
}

// The current model with one more phrase, priced as its occurrences suggest.
track_model plus_phrase(const solution& current, const candidate& c) {
    track_model model = current.model;
    model.phrases.push_back(c.text);
    int guess = 1;
    const uint64_t share = std::max<uint64_t>(1, current.parse.runs.size() / std::max<std::size_t>(1, c.occurrences));
    for (uint64_t s = share; s > 1 && guess < max_code_length; s >>= 1) ++guess;
    model.code_length.push_back(std::min(guess, max_guessed_code_length));
    return model;
}

// The track's size with one more phrase, from a single parse with the
// lengths then fitted to the runs: the first round of settle().
uint64_t size_with_phrase(const uint8_t* stream, std::size_t size, const solution& current, const candidate& c,
                          uint64_t run_price) {
    return settle(stream, size, plus_phrase(current, c), 1, run_price).size;
}

// A stream with all 256 byte values needs at least one value that no entry
// of its own spells: a value whose every occurrence lies in the same longer
// substring, together with another value that occurs nowhere else, can be
// carried by that substring as a phrase, which frees an entry. Finds such a
// substring, or leaves `phrase` empty.
void free_an_entry(const uint8_t* stream, std::size_t size, byte_string& phrase, std::vector<int>& left_out) {
    std::vector<std::vector<std::size_t>> where(256);
    for (std::size_t i = 0; i < size; ++i) where[stream[i]].push_back(i);
    std::vector<int> order(256);
    for (int v = 0; v < 256; ++v) order[static_cast<std::size_t>(v)] = v;
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return where[static_cast<std::size_t>(a)].size() < where[static_cast<std::size_t>(b)].size();
    });
    for (int v : order) {
        const std::vector<std::size_t>& at = where[static_cast<std::size_t>(v)];
        // Grow the context around v while every occurrence agrees.
        std::size_t left = 0;
        std::size_t right = 0;
        for (bool grew = true; grew && left + right + 1 < static_cast<std::size_t>(max_phrase_length);) {
            grew = false;
            bool ok = true;
            for (std::size_t p : at) ok = ok && p >= left + 1 && stream[p - left - 1] == stream[at[0] - left - 1];
            if (ok) {
                ++left;
                grew = true;
                continue;
            }
            ok = true;
            for (std::size_t p : at)
                ok = ok && p + right + 1 < size && stream[p + right + 1] == stream[at[0] + right + 1];
            if (ok) {
                ++right;
                grew = true;
            }
        }
        // The occurrences must not overlap, so that one phrase per
        // occurrence spells them all.
        const std::size_t length = left + right + 1;
        bool apart = true;
        for (std::size_t k = 1; k < at.size(); ++k) apart = apart && at[k] - at[k - 1] >= length;
        if (length < 2 || !apart) continue;
        const byte_string context(stream + at[0] - left, stream + at[0] + right + 1);
        // Every value in it that occurs only inside it needs no entry.
        std::vector<int> freed;
        for (uint8_t u : context) {
            const std::size_t inside = static_cast<std::size_t>(std::count(context.begin(), context.end(), u));
            if (where[u].size() == inside * at.size() && std::find(freed.begin(), freed.end(), u) == freed.end())
                freed.push_back(u);
        }
        if (freed.size() >= 2) {
            phrase = context;
            left_out = freed;
            return;
        }
    }
}

// The phrase search's state: the candidates from repeated substrings, which
// stay for the whole search, and which of them are in the model.
struct phrase_search {
    const uint8_t* stream;
    std::size_t size;
    const pack_tuning& tuning;
    std::vector<candidate> fixed;
    std::size_t tries_per_round;
    std::vector<int> left_out;  // values only a phrase may spell
    const sorted_suffixes* suffixes;
};

// Adds phrases one at a time. Each round prices every candidate with the
// current parse, tries the most promising with one parse each, and keeps the
// one that shrinks the track most; when none does, it tries the next most
// promising, a batch at a time, and ends when a round's batches are spent.
// A fixed candidate that saves nothing is not priced again: each phrase
// added makes the parse cheaper, and a saving seldom comes back.
void add_phrases(const phrase_search& search, solution& best) {
    const uint8_t* stream = search.stream;
    const std::size_t size = search.size;
    const pack_tuning& tuning = search.tuning;
    std::vector<uint32_t> pricing(search.fixed.size());  // the fixed candidates still priced
    for (std::size_t k = 0; k < pricing.size(); ++k) pricing[k] = static_cast<uint32_t>(k);
    std::vector<uint32_t> still_saving;
    while (best.model.phrases.size() < static_cast<std::size_t>(max_phrases)) {
        const uint64_t runs_total = best.parse.runs.size();
        const std::vector<uint64_t> cost = spread_costs(best, tuning.run_price);
        std::vector<candidate> round = gap_candidates(stream, *search.suffixes, best, cost, tuning);
        for (candidate& c :
             joined_candidates(stream, *search.suffixes, best, tuning.joined_candidates, tuning.longest_join))
            round.push_back(std::move(c));
        // Candidates by number: the fixed ones first, then this round's.
        const auto candidate_at = [&](std::size_t k) -> const candidate& {
            return k < search.fixed.size() ? search.fixed[k] : round[k - search.fixed.size()];
        };
        const std::size_t candidate_count = search.fixed.size() + round.size();
        const auto in_model = [&](const byte_string& text) {
            return std::find(best.model.phrases.begin(), best.model.phrases.end(), text) != best.model.phrases.end();
        };
        std::vector<std::pair<int64_t, std::size_t>> ranked;
        std::vector<uint32_t> groups;
        const auto price = [&](std::size_t k) {
            const candidate& c = candidate_at(k);
            const int64_t saving = estimated_saving(c, cost, runs_total, tuning.run_price, groups);
            if (saving <= 0) return false;
            if (!in_model(c.text)) ranked.push_back({saving, k});
            return true;
        };
        still_saving.clear();
        for (uint32_t k : pricing)
            if (price(k)) still_saving.push_back(k);
        pricing.swap(still_saving);
        for (std::size_t k = search.fixed.size(); k < candidate_count; ++k) price(k);
        std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        });
        const std::size_t batch = search.tries_per_round;
        const std::size_t batches = size > tuning.batched_stream ? 1 : tuning.try_batches;
        if (ranked.size() > batch * batches) ranked.resize(batch * batches);
        uint64_t round_best = best.size;
        std::size_t chosen = candidate_count;
        for (std::size_t t = 0; t < ranked.size(); ++t) {
            if (t > 0 && t % batch == 0 && chosen != candidate_count) break;
            const std::size_t k = ranked[t].second;
            const uint64_t size_with = size_with_phrase(stream, size, best, candidate_at(k), tuning.run_price);
            if (size_with < round_best) {
                round_best = size_with;
                chosen = k;
            }
        }
        if (chosen == candidate_count) return;
        solution trial =
            settle(stream, size, plus_phrase(best, candidate_at(chosen)), tuning.quick_settle, tuning.run_price);
        if (trial.size >= best.size) return;
        best = std::move(trial);
    }
}

// Drops each phrase again where the track shrinks without it. Byte values
// that lost their entry to phrases get one back to try; a phrase that
// carries the left-out values cannot go. Whether anything was dropped.
bool drop_phrases(const phrase_search& search, solution& best) {
    bool present[256] = {};
    for (std::size_t i = 0; i < search.size; ++i) present[search.stream[i]] = true;
    for (int v : search.left_out) present[v] = false;
    bool dropped = false;
    for (std::size_t p = best.model.phrases.size(); p-- > 0;) {
        if (best.model.code_length[byte_symbols + p] == 0) continue;
        track_model fewer = best.model;
        fewer.code_length[byte_symbols + p] = 0;
        const int readded = readded_code_length(fewer);
        for (int v = 0; v < 256; ++v) {
            if (present[v] && fewer.code_length[static_cast<std::size_t>(v)] == 0)
                fewer.code_length[static_cast<std::size_t>(v)] = readded;
        }
        solution trial = settle(search.stream, search.size, fewer, search.tuning.quick_settle, search.tuning.run_price);
        if (trial.size < best.size) {
            best = std::move(trial);
            dropped = true;
        }
    }
    return dropped;
}

// Phrases without an entry are gone from the model for good, so that the
// search may find them again.
void forget_unused_phrases(solution& best) {
    track_model kept;
    kept.code_length.assign(best.model.code_length.begin(), best.model.code_length.begin() + byte_symbols);
    std::vector<int> new_index(best.model.phrases.size(), -1);
    for (std::size_t p = 0; p < best.model.phrases.size(); ++p) {
        if (best.model.code_length[byte_symbols + p] == 0) continue;
        new_index[p] = static_cast<int>(kept.phrases.size());
        kept.phrases.push_back(best.model.phrases[p]);
        kept.code_length.push_back(best.model.code_length[byte_symbols + p]);
    }
    for (run& r : best.parse.runs) {
        if (r.symbol >= byte_symbols)
            r.symbol = byte_symbols + new_index[static_cast<std::size_t>(r.symbol - byte_symbols)];
    }
    best.model = std::move(kept);
}

// Local search: takes each phrase out, even one that pays, lets the search
// refill from there, and keeps the result when the track is smaller.
void swap_phrases(const phrase_search& search, solution& best) {
    for (std::size_t p = best.model.phrases.size(); p-- > 0;) {
        if (p >= best.model.phrases.size() || best.model.code_length[byte_symbols + p] == 0) continue;
        solution trial = best;
        trial.model.code_length[byte_symbols + p] = 0;
        bool present[256] = {};
        for (std::size_t i = 0; i < search.size; ++i) present[search.stream[i]] = true;
        for (int v : search.left_out) present[v] = false;
        const int readded = readded_code_length(trial.model);
        for (int v = 0; v < 256; ++v) {
            if (present[v] && trial.model.code_length[static_cast<std::size_t>(v)] == 0)
                trial.model.code_length[static_cast<std::size_t>(v)] = readded;
        }
        trial = settle(search.stream, search.size, trial.model, search.tuning.quick_settle, search.tuning.run_price);
        if (trial.size == impossible) continue;
        forget_unused_phrases(trial);
        // The phrase taken out must stay out, or the refill finds it first.
        phrase_search without = search;
        without.tries_per_round = std::max<std::size_t>(1, search.tries_per_round / search.tuning.refill_share);
        const byte_string& out = best.model.phrases[p];
        without.fixed.erase(std::remove_if(without.fixed.begin(), without.fixed.end(),
                                           [&](const candidate& c) { return c.text == out; }),
                            without.fixed.end());
        add_phrases(without, trial);
        if (trial.size < best.size) {
            best = std::move(trial);
            forget_unused_phrases(best);
        }
    }
}

// Tunes are written in rows of a few frames, and a note often repeats its
// row whole (a vibrato, an arpeggio, a decay). The row-aligned chunks that
// repeat, all at once, are another place to start the search from than the
// empty set: the greedy search alone takes long phrases first, after which
// the row chunks no longer pay one by one. Returns the chunks of the row
// length and phase that cover the most bytes with repeats, or none; a row
// length of `skip_row` (one taken already) is not tried.
struct row_start {
    std::vector<byte_string> chunks;
    std::size_t row = 0;  // frames
};

row_start row_chunks(const uint8_t* stream, std::size_t size, const pack_tuning& tuning, std::size_t skip_row) {
    constexpr std::size_t record_overhead = phrase_table_bytes(0);  // a record's length byte and a mapper entry
    row_start found;
    std::vector<byte_string>& best = found.chunks;
    int64_t best_score = 0;
    for (std::size_t row = tuning.shortest_row; row <= tuning.longest_row && 2 * row <= size; ++row) {
        if (row == skip_row) continue;
        for (std::size_t phase = 0; phase < row; ++phase) {
            std::unordered_map<std::string, uint32_t> seen;
            for (std::size_t i = phase; i + row <= size; i += row)
                ++seen[std::string(reinterpret_cast<const char*>(stream + i), row)];
            int64_t covered = 0;
            std::vector<std::pair<uint32_t, std::string>> repeated;
            for (const auto& e : seen) {
                if (e.second < 2) continue;
                covered += static_cast<int64_t>(e.second * row) - static_cast<int64_t>(row + record_overhead);
                repeated.push_back({e.second, e.first});
            }
            if (covered <= best_score || repeated.size() > static_cast<std::size_t>(max_phrases)) continue;
            std::sort(repeated.begin(), repeated.end(), [](const auto& a, const auto& b) {
                return a.first != b.first ? a.first > b.first : a.second < b.second;
            });
            best_score = covered;
            found.row = row;
            best.clear();
            for (const auto& r : repeated) best.emplace_back(r.second.begin(), r.second.end());
        }
    }
    return found;
}

// Takes out byte values' entries where the track shrinks without them. A
// value that phrases spell nearly everywhere may not pay for its entry; the
// parse then has to spell it by phrases, and says whether it can. Only
// values that the phrases' occurrences cover everywhere are tried, the least
// used first.
void drop_entries(const phrase_search& search, solution& best) {
    const uint8_t* stream = search.stream;
    const std::size_t size = search.size;
    // How many phrase occurrences cover each byte, as differences.
    std::vector<int32_t> covering(size + 1, 0);
    for (std::size_t p = 0; p < best.model.phrases.size(); ++p) {
        const byte_string& phrase = best.model.phrases[p];
        if (best.model.code_length[byte_symbols + p] == 0 || phrase.empty()) continue;
        for (std::size_t i = 0; i + phrase.size() <= size; ++i) {
            if (stream[i] == phrase[0] && std::equal(phrase.begin(), phrase.end(), stream + i)) {
                ++covering[i];
                --covering[i + phrase.size()];
            }
        }
    }
    bool uncovered[256] = {};
    int32_t depth = 0;
    for (std::size_t i = 0; i < size; ++i) {
        depth += covering[i];
        if (depth == 0) uncovered[stream[i]] = true;
    }
    const std::vector<uint32_t> uses = symbol_uses(best.model, best.parse.runs);
    std::vector<int> order;
    for (int v = 0; v < byte_symbols; ++v) {
        const std::size_t s = static_cast<std::size_t>(v);
        if (!uncovered[v] && best.model.code_length[s] > 0) order.push_back(v);
    }
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return uses[static_cast<std::size_t>(a)] < uses[static_cast<std::size_t>(b)];
    });
    if (order.size() > search.tuning.entry_drop_tries) order.resize(search.tuning.entry_drop_tries);
    for (int v : order) {
        track_model fewer = best.model;
        fewer.code_length[static_cast<std::size_t>(v)] = 0;
        solution trial = settle(stream, size, fewer, search.tuning.quick_settle, search.tuning.run_price);
        if (trial.size < best.size) best = std::move(trial);
    }
}

// Each phrase's neighbours: a byte shorter at either end, or a byte longer
// by the byte that most often stands next to it where the parse uses it.
// The pools hold phrases of a few lengths each, taken where they began to
// pay; a neighbour may fit the tune's own figures better. The first
// neighbour that shrinks the track replaces the phrase.
void refine_phrases(const phrase_search& search, solution& best) {
    const uint8_t* stream = search.stream;
    const std::size_t size = search.size;
    const auto most_often = [](const uint32_t* counts) {
        int v = 0;
        for (int k = 1; k < 256; ++k)
            if (counts[k] > counts[v]) v = k;
        return counts[v] > 1 ? v : -1;  // once is no pattern
    };
    for (std::size_t pass = 0; pass < search.tuning.refine_passes; ++pass) {
        bool better = false;
        for (std::size_t p = 0; p < best.model.phrases.size(); ++p) {
            if (best.model.code_length[byte_symbols + p] == 0) continue;
            const byte_string text = best.model.phrases[p];
            uint32_t before[256] = {};
            uint32_t after[256] = {};
            std::size_t at = 0;
            for (const run& r : best.parse.runs) {
                const std::size_t bytes = spelled(best.model, r);
                if (r.symbol == static_cast<int>(byte_symbols + p)) {
                    if (at > 0) ++before[stream[at - 1]];
                    if (at + bytes < size) ++after[stream[at + bytes]];
                }
                at += bytes;
            }
            std::vector<byte_string> neighbours;
            if (text.size() > 2) {
                neighbours.emplace_back(text.begin() + 1, text.end());
                neighbours.emplace_back(text.begin(), text.end() - 1);
            }
            if (text.size() < static_cast<std::size_t>(max_phrase_length)) {
                const int b = most_often(before);
                const int a = most_often(after);
                if (b >= 0) {
                    neighbours.push_back(text);
                    neighbours.back().insert(neighbours.back().begin(), static_cast<uint8_t>(b));
                }
                if (a >= 0) {
                    neighbours.push_back(text);
                    neighbours.back().push_back(static_cast<uint8_t>(a));
                }
            }
            for (const byte_string& n : neighbours) {
                if (std::find(best.model.phrases.begin(), best.model.phrases.end(), n) != best.model.phrases.end())
                    continue;
                track_model changed = best.model;
                changed.phrases[p] = n;
                solution trial = settle(stream, size, changed, search.tuning.quick_settle, search.tuning.run_price);
                if (trial.size < best.size) {
                    best = std::move(trial);
                    better = true;
                    break;
                }
            }
        }
        if (!better) break;
    }
}

// The search from one start: add, drop, and add again from there, while
// dropping finds something to drop; then the entries that do not pay go.
void search_phrases(const phrase_search& search, solution& best) {
    for (int pass = 0; pass <= search.tuning.most_refills; ++pass) {
        add_phrases(search, best);
        if (!drop_phrases(search, best)) break;
        forget_unused_phrases(best);
    }
    if (search.tuning.drop_entries) drop_entries(search, best);
}

// The search from the row chunks of the likeliest row lengths, each with
// the phrases every start has (`phrases`); `best` becomes the smallest.
void search_from_rows(const phrase_search& search, const std::vector<byte_string>& phrases, solution& best) {
    std::size_t last_row = 0;  // none yet
    for (int start = 0; start < search.tuning.row_starts; ++start) {
        const row_start found = row_chunks(search.stream, search.size, search.tuning, last_row);
        if (found.chunks.empty()) break;
        last_row = found.row;
        std::vector<byte_string> start_phrases = phrases;
        for (const byte_string& c : found.chunks) {
            if (start_phrases.size() < static_cast<std::size_t>(max_phrases)) start_phrases.push_back(c);
        }
        solution rows =
            settle(search.stream, search.size, first_model(search.stream, search.size, start_phrases, search.left_out),
                   search.tuning.full_settle, search.tuning.run_price);
        if (rows.size == impossible) continue;
        drop_phrases(search, rows);
        forget_unused_phrases(rows);
        search_phrases(search, rows);
        if (rows.size < best.size) best = std::move(rows);
    }
}

// The winner's last steps, with the candidates it came from: the local
// search while a pass shrinks the track (fewer passes on long streams), each
// phrase's neighbours, and a full settle.
void polish(const phrase_search& search, solution& best) {
    const pack_tuning& tuning = search.tuning;
    const std::size_t passes =
        std::min(tuning.most_swap_passes, std::max<std::size_t>(1, tuning.swap_budget / search.size));
    for (std::size_t pass = 0; pass < passes; ++pass) {
        const uint64_t before = best.size;
        swap_phrases(search, best);
        if (best.size >= before) break;
    }
    refine_phrases(search, best);
    solution settled = settle(search.stream, search.size, best.model, tuning.full_settle, tuning.run_price);
    if (settled.size < best.size) best = std::move(settled);
}

}  // namespace

pack_status pack_stream(const uint8_t* stream, std::size_t size, const pack_options& options, pack_result& result) {
    if (size > static_cast<std::size_t>(max_track_length)) return pack_status::too_long;
    bool values[256] = {};
    int distinct = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (!values[stream[i]]) ++distinct;
        values[stream[i]] = true;
    }

    std::vector<byte_string> phrases;
    std::vector<int> left_out;  // values only a phrase may spell
    if (distinct > max_mapper_entries) {
        if (!options.phrases) return pack_status::unpackable;
        byte_string phrase;
        free_an_entry(stream, size, phrase, left_out);
        if (phrase.empty()) return pack_status::unpackable;
        phrases.push_back(phrase);
    }
    const pack_tuning& tuning = options.tuning;
    solution best =
        settle(stream, size, first_model(stream, size, phrases, left_out), tuning.full_settle, tuning.run_price);
    if (best.size == impossible) return pack_status::unpackable;

    if (options.phrases && size > 0) {
        const std::size_t tries =
            std::max(tuning.least_tries, std::min(tuning.most_tries, tuning.tries_budget / (size + 1)));
        const solution first = best;  // byte values alone, or with the phrase that frees an entry
        const sorted_suffixes suffixes = sort_suffixes(stream, size);
        const auto search_with = [&](std::vector<candidate> pool) {
            return phrase_search{stream, size, tuning, std::move(pool), tries, left_out, &suffixes};
        };
        const phrase_search narrow = search_with(repeated_substrings(stream, size, suffixes, false, tuning));
        // From the first model, then from the row chunks; then from the first
        // model again with the wide pool and with the run-aligned one. The
        // searches end in different places: the local search works on the
        // smallest, with the pool it came from.
        search_phrases(narrow, best);
        search_from_rows(narrow, phrases, best);
        const phrase_search wide = search_with(
            tuning.wide_start ? repeated_substrings(stream, size, suffixes, true, tuning) : std::vector<candidate>{});
        const phrase_search aligned =
            search_with(tuning.aligned_start ? run_aligned_substrings(stream, size, tuning) : std::vector<candidate>{});
        const phrase_search* best_search = &narrow;
        for (const phrase_search* other : {&wide, &aligned}) {
            if (other->fixed.empty()) continue;
            solution from_first = first;
            search_phrases(*other, from_first);
            if (from_first.size < best.size) {
                best = std::move(from_first);
                best_search = other;
            }
        }
        polish(*best_search, best);
    }

    result.track = write_track(static_cast<uint32_t>(size), best.model, best.parse.runs, result.stats);
    return pack_status::ok;
}
