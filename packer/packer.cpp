#include "packer.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "code_lengths.hpp"
#include "run_parse.hpp"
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

// Parse, set the code lengths from the parse, and again, while the track
// shrinks, at most `rounds` times. The model's phrases stay; their lengths
// are the starting prices.
constexpr int full_settle = 8;
constexpr int quick_settle = 2;  // while phrases are still being added

solution settle(const uint8_t* stream, std::size_t size, track_model model, int rounds = full_settle) {
    solution best;
    for (int round = 0; round < rounds; ++round) {
        parse_result parse = parse_runs(stream, size, model);
        if (!parse.possible) break;
        // The same runs with lengths fitted to them: never more bits, and
        // no entry nobody uses.
        track_model fitted = model;
        set_code_lengths(fitted, symbol_uses(model, parse.runs));
        uint64_t bits = 0;
        for (const run& r : parse.runs)
            bits += run_bits(r.count, fitted.code_length[static_cast<std::size_t>(r.symbol)]);
        parse.bits = bits;
        unsigned entries = 0;
        for (int length : fitted.code_length) entries += length > 0 ? 1 : 0;
        if (entries > static_cast<unsigned>(max_mapper_entries)) break;  // the count byte cannot say so
        const uint64_t size_now = track_size(fitted, bits);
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

struct candidate {
    byte_string text;
    std::vector<std::size_t> starts;  // where it occurs, ascending
};

// Substrings that occur at least twice, of lengths from 2 to 100, the most
// promising few of each length by how many bytes their repeats cover.
std::vector<candidate> repeated_substrings(const uint8_t* stream, std::size_t size) {
    static const std::size_t lengths[] = {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 18, 20,
                                          22, 24, 27, 30, 33, 36, 40, 44, 48, 54, 60, 66, 72, 80, 90, 100};
    constexpr std::size_t kept_per_length = 48;
    std::vector<candidate> all;
    for (std::size_t length : lengths) {
        if (length > static_cast<std::size_t>(max_phrase_length) || length * 2 > size) break;
        std::unordered_map<uint64_t, std::vector<std::size_t>> seen;
        // A polynomial hash over each window, rolled one byte at a time.
        constexpr uint64_t base = 0x100000001B3ULL;
        uint64_t top = 1;
        for (std::size_t k = 1; k < length; ++k) top *= base;
        uint64_t h = 0;
        for (std::size_t i = 0; i < size; ++i) {
            if (i >= length) h -= top * stream[i - length];
            h = h * base + stream[i];
            if (i + 1 >= length) seen[h].push_back(i + 1 - length);
        }
        std::vector<candidate> of_length;
        for (auto& entry : seen) {
            std::vector<std::size_t>& starts = entry.second;
            if (starts.size() < 2) continue;
            candidate c{byte_string(stream + starts[0], stream + starts[0] + length), {}};
            for (std::size_t s : starts) {  // hash collisions fall out here
                if (std::equal(c.text.begin(), c.text.end(), stream + s)) c.starts.push_back(s);
            }
            if (c.starts.size() >= 2) of_length.push_back(std::move(c));
        }
        const auto covered = [&](const candidate& c) { return c.starts.size() * c.text.size(); };
        std::sort(of_length.begin(), of_length.end(), [&](const candidate& a, const candidate& b) {
            return covered(a) != covered(b) ? covered(a) > covered(b) : a.text < b.text;
        });
        if (of_length.size() > kept_per_length) of_length.resize(kept_per_length);
        for (candidate& c : of_length) all.push_back(std::move(c));
    }
    return all;
}

// What each byte costs in the current parse: every run's bits spread evenly
// over the bytes it spells, summed from the start (bits x 2^8, to keep
// fractions).
std::vector<uint64_t> spread_costs(const solution& current) {
    std::vector<uint64_t> sum = {0};
    for (const run& r : current.parse.runs) {
        const std::size_t bytes =
            r.symbol < byte_symbols
                ? r.count
                : r.count * current.model.phrases[static_cast<std::size_t>(r.symbol - byte_symbols)].size();
        const uint64_t bits = run_bits(r.count, current.model.code_length[static_cast<std::size_t>(r.symbol)]) << 8;
        for (std::size_t b = 0; b < bytes; ++b) sum.push_back(sum.back() + bits / std::max<std::size_t>(1, bytes));
    }
    return sum;
}

// Bits a candidate would save in the current parse, roughly: what its
// non-overlapping occurrences cost now, less a run and a code for each group
// of occurrences in a row, less its entry and record.
double estimated_saving(const candidate& c, const std::vector<uint64_t>& cost, uint64_t runs_total) {
    std::size_t next_free = 0;
    uint64_t now = 0;
    uint64_t occurrences = 0;
    std::vector<uint32_t> groups;
    for (std::size_t s : c.starts) {
        if (s < next_free) continue;
        const std::size_t end = s + c.text.size();
        now += cost[end] - cost[s];
        ++occurrences;
        if (!groups.empty() && s == next_free) {
            ++groups.back();
        } else {
            groups.push_back(1);
        }
        next_free = end;
    }
    if (occurrences < 2) return 0;
    double code_bits = 1;
    for (uint64_t share = runs_total / groups.size(); share > 1; share >>= 1) code_bits += 1;
    double after = 0;
    for (uint32_t n : groups) after += prefix_bits(n) + code_bits;
    const double table_bits = 8.0 * (mapper_entry_size + 1 + static_cast<double>(c.text.size()));
    return static_cast<double>(now) / 256.0 - after - table_bits;
}

// Candidates that the current parse suggests: the stretches it spells with
// byte values only, the costliest first, as long as a phrase may be, where
// they occur more than once. They fill the gaps that earlier phrases leave.
std::vector<candidate> gap_candidates(const uint8_t* stream, std::size_t size, const solution& current,
                                      const std::vector<uint64_t>& cost) {
    const std::size_t most = size > 16384 ? 24 : 64;             // each is looked for in the whole stream
    std::vector<std::pair<std::size_t, std::size_t>> stretches;  // start, length
    std::size_t at = 0;
    std::size_t start = 0;
    for (const run& r : current.parse.runs) {
        const bool phrase = r.symbol >= byte_symbols;
        if (phrase) {
            if (at > start) stretches.push_back({start, at - start});
            at += r.count * current.model.phrases[static_cast<std::size_t>(r.symbol - byte_symbols)].size();
            start = at;
        } else {
            at += r.count;
        }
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
        candidate c{byte_string(stream + piece.first, stream + piece.first + piece.second), {}};
        bool seen = false;
        for (const candidate& f : found) seen = seen || f.text == c.text;
        if (seen) continue;
        for (std::size_t i = 0; i + c.text.size() <= size; ++i) {
            if (stream[i] == c.text[0] && std::equal(c.text.begin(), c.text.end(), stream + i)) c.starts.push_back(i);
        }
        if (c.starts.size() >= 2) found.push_back(std::move(c));
    }
    return found;
}

// The current model with one more phrase, priced as its occurrences suggest.
track_model plus_phrase(const solution& current, const candidate& c) {
    track_model model = current.model;
    model.phrases.push_back(c.text);
    int guess = 1;
    const uint64_t share = std::max<uint64_t>(1, current.parse.runs.size() / std::max<std::size_t>(1, c.starts.size()));
    for (uint64_t s = share; s > 1 && guess < max_code_length; s >>= 1) ++guess;
    model.code_length.push_back(std::min(guess, 16));
    return model;
}

// The track's size with one more phrase, from a single parse with the
// lengths then fitted to the runs: the first round of settle().
uint64_t size_with_phrase(const uint8_t* stream, std::size_t size, const solution& current, const candidate& c) {
    return settle(stream, size, plus_phrase(current, c), 1).size;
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
    solution best = settle(stream, size, first_model(stream, size, phrases, left_out));
    if (best.size == impossible) return pack_status::unpackable;

    if (options.phrases && size > 0) {
        std::vector<candidate> candidates = repeated_substrings(stream, size);
        const std::size_t fixed_candidates = candidates.size();
        std::vector<bool> taken(candidates.size(), false);
        // Each round prices every candidate with the current parse, tries the
        // most promising with one parse each, and keeps the one that shrinks
        // the track most. Fewer tries per round on long streams keep the
        // time to a few seconds.
        const std::size_t tries_per_round = std::max<std::size_t>(4, std::min<std::size_t>(16, 200000 / (size + 1)));
        while (best.model.phrases.size() < static_cast<std::size_t>(max_phrases)) {
            const uint64_t runs_total = best.parse.runs.size();
            const std::vector<uint64_t> cost = spread_costs(best);
            candidates.resize(fixed_candidates);
            taken.resize(fixed_candidates);
            for (candidate& c : gap_candidates(stream, size, best, cost)) {
                candidates.push_back(std::move(c));
                taken.push_back(false);
            }
            std::vector<std::pair<double, std::size_t>> ranked;
            for (std::size_t k = 0; k < candidates.size(); ++k) {
                if (taken[k]) continue;
                const double saving = estimated_saving(candidates[k], cost, runs_total);
                if (saving > 0) ranked.push_back({saving, k});
            }
            std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
                return a.first != b.first ? a.first > b.first : a.second < b.second;
            });
            if (ranked.size() > tries_per_round) ranked.resize(tries_per_round);
            uint64_t round_best = best.size;
            std::size_t chosen = candidates.size();
            for (const auto& r : ranked) {
                const uint64_t size_with = size_with_phrase(stream, size, best, candidates[r.second]);
                if (size_with < round_best) {
                    round_best = size_with;
                    chosen = r.second;
                }
            }
            if (chosen == candidates.size()) break;
            taken[chosen] = true;
            solution trial = settle(stream, size, plus_phrase(best, candidates[chosen]), quick_settle);
            if (trial.size >= best.size) break;
            best = std::move(trial);
        }
        // Drop each phrase again where the track shrinks without it. Byte
        // values that lost their entry to phrases get one back to try; a
        // phrase that carries the left-out values cannot go.
        bool present[256] = {};
        for (std::size_t i = 0; i < size; ++i) present[stream[i]] = true;
        for (int v : left_out) present[v] = false;
        for (std::size_t p = best.model.phrases.size(); p-- > 0;) {
            if (best.model.code_length[byte_symbols + p] == 0) continue;
            track_model fewer = best.model;
            fewer.code_length[byte_symbols + p] = 0;
            int longest = 1;
            for (int length : fewer.code_length) longest = std::max(longest, length);
            for (int v = 0; v < 256; ++v) {
                if (present[v] && fewer.code_length[static_cast<std::size_t>(v)] == 0)
                    fewer.code_length[static_cast<std::size_t>(v)] = std::min(longest + 1, max_code_length);
            }
            solution trial = settle(stream, size, fewer, quick_settle);
            if (trial.size < best.size) best = std::move(trial);
        }
        solution settled = settle(stream, size, best.model);
        if (settled.size < best.size) best = std::move(settled);
    }

    result.track = write_track(static_cast<uint32_t>(size), best.model, best.parse.runs, result.stats);
    return pack_status::ok;
}
