// The packer's layers (prefix costs, canonical codes, the shortest-path
// parse) and whole tracks, each unpacked again by the decoder library.

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "decoder_fixtures.hpp"
#include "packer.hpp"
#include "run_parse.hpp"
#include "test_support.hpp"
#include "track_cost.hpp"
#include "track_format.hpp"
#include "track_writer.hpp"

namespace {

// From 2 on, a count whose field is w bits wide, w at least 3, costs 2w - 1 bits: w - 2 ones, a
// zero and the field. The rows stand on both sides of the class borders, so a border moved by one
// shows: 7 still fits 3 bits and costs 5, 8 needs 4 bits and costs 7.
TEST(TrackpackPrefix, BitsPerCount) {
    const struct {
        uint32_t count;
        int bits;
    } cases[] = {
        {1, 1},       // 0
        {2, 5},       // 1 0 and a 3-bit field
        {7, 5},       //
        {8, 7},       // 1 1 0 and a 4-bit field
        {15, 7},      //
        {16, 9},      //
        {65535, 31},  // fifteen ones, a zero, 16 bits
    };
    for (const auto& c : cases) EXPECT_EQ(prefix_bits(c.count), c.bits) << c.count;
}

// Builds the code lengths of random complete prefix codes, gives them to random symbols, and
// checks that canonical_codes returns codes that fit their lengths, stay within max_code and
// remain prefix-free.
TEST(TrackpackCodes, CanonicalLongestFirstStayWithinTheFormat) {
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        // Lengths of a complete prefix code: split leaves at random.
        std::vector<int> leaves = {0};
        // From 1 to 255 leaves, as many entries as the track's one-byte entry count can hold.
        const int wanted = 1 + static_cast<int>(rng() % 255);
        while (static_cast<int>(leaves.size()) < wanted) {
            // Splitting turns a leaf at depth d into two at d + 1, so the lengths still make a
            // complete code: {0} becomes {1, 1}, then perhaps {2, 1, 2}. A leaf already at the
            // longest length is left alone and another is drawn.
            const std::size_t k = rng() % leaves.size();
            if (leaves[k] >= max_code_length) continue;
            const int depth = ++leaves[k];
            leaves.push_back(depth);
        }
        // A lone leaf was never split and has depth 0, but length 0 means a symbol without a code,
        // so it gets one bit.
        if (leaves.size() == 1) leaves[0] = 1;
        // 100 phrase symbols follow the byte symbols, and the shuffle below spreads the lengths
        // over both kinds, so that no order of symbols goes with an order of lengths.
        std::vector<int> lengths(byte_symbols + 100, 0);
        std::vector<std::size_t> symbols(lengths.size());
        for (std::size_t s = 0; s < symbols.size(); ++s) symbols[s] = s;
        std::shuffle(symbols.begin(), symbols.end(), rng);
        for (std::size_t k = 0; k < leaves.size(); ++k) lengths[symbols[k]] = leaves[k];
        const std::vector<int> codes = canonical_codes(lengths);
        std::vector<std::pair<int, int>> used;  // length, code
        for (std::size_t s = 0; s < lengths.size(); ++s) {
            if (lengths[s] == 0) continue;
            ASSERT_GE(codes[s], 0);
            ASSERT_LE(codes[s], max_code);
            // Limits the shift to a width where it is defined; a longer code has no bound of its
            // own here beyond max_code.
            if (lengths[s] < 63) {
                ASSERT_LT(static_cast<uint64_t>(codes[s]), uint64_t{1} << lengths[s]);
            }
            used.push_back({lengths[s], codes[s]});
        }
        // No code is the beginning of another: compare them as bit strings,
        // the leading zeros included.
        for (std::size_t i = 0; i < used.size(); ++i) {
            for (std::size_t j = 0; j < used.size(); ++j) {
                const auto& a = used[i];
                const auto& b = used[j];
                // Only a code at least as long can begin with a. Pairs of equal length do go on,
                // with shift 0, so two symbols given the same code fail as well.
                if (i == j || a.first > b.first) continue;
                const int shift = b.first - a.first;
                // Dropping the last shift bits leaves as many leading bits of b as a has: 101
                // against a 1-bit code is shifted by 2 and leaves 1. An int code has no bits left
                // after 63 places, so 0 is the exact answer there, and a shift of 64 or more would
                // be undefined.
                const uint64_t head = shift >= 63 ? 0 : static_cast<uint64_t>(b.second) >> shift;
                ASSERT_NE(head, static_cast<uint64_t>(a.second))
                    << a.first << "/" << a.second << " begins " << b.first << "/" << b.second;
            }
        }
    }
}

// The cheapest runs by brute force: every split of the stream into runs of
// one symbol, tried.
uint64_t brute_force_bits(const byte_string& s, const track_model& model) {
    // best[i] is the lowest cost of spelling the first i bytes, UINT64_MAX while no runs reach i.
    // Each run leads forward, so best[i] is final by the time the loop comes to it.
    std::vector<uint64_t> best(s.size() + 1, UINT64_MAX);
    best[0] = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (best[i] == UINT64_MAX) continue;
        for (std::size_t symbol = 0; symbol < model.code_length.size(); ++symbol) {
            const int length = model.code_length[symbol];
            if (length == 0) continue;
            const byte_string unit = symbol < byte_symbols ? byte_string{static_cast<uint8_t>(symbol)}
                                                           : model.phrases[symbol - byte_symbols];
            // An empty phrase would match without moving on, and the loop over n would never end.
            if (unit.empty()) continue;
            std::size_t at = i;
            // Every repeat count that still matches is tried, not just the longest, since a
            // shorter run can leave the rest cheaper to spell.
            for (uint32_t n = 1; at + unit.size() <= s.size() &&
                                 std::equal(unit.begin(), unit.end(), s.begin() + static_cast<long>(at));
                 ++n) {
                at += unit.size();
                best[at] = std::min(best[at], best[i] + static_cast<uint64_t>(prefix_bits(n) + length));
            }
        }
    }
    // Still UINT64_MAX if the model cannot spell the whole stream; the parse test compares that
    // with parse.possible.
    return best[s.size()];
}

// Streams of under 40 bytes over three values keep the brute force quick and still give many
// repeats and phrase matches. The lengths are used as costs only, so they need not form a prefix
// code.
TEST(TrackpackParse, MatchesABruteForceSearch) {
    std::mt19937 rng(9);
    for (int round = 0; round < 500; ++round) {
        SCOPED_TRACE(round);
        byte_string s;
        const std::size_t size = rng() % 40;
        while (s.size() < size) s.insert(s.end(), 1 + rng() % 12, static_cast<uint8_t>(rng() % 3));
        s.resize(size);
        track_model model;
        // About one value in four gets no code, so some streams can be spelled only with phrases
        // and some not at all.
        for (int v = 0; v < 3; ++v)
            model.code_length[static_cast<std::size_t>(v)] = rng() % 4 == 0 ? 0 : 1 + static_cast<int>(rng() % 6);
        for (int p = static_cast<int>(rng() % 4); p > 0; --p) {
            byte_string phrase;
            for (std::size_t n = 1 + rng() % 4; n > 0; --n) phrase.push_back(static_cast<uint8_t>(rng() % 3));
            model.phrases.push_back(phrase);
            // The length of phrase p stands at byte_symbols + p, so phrases and lengths must be
            // appended in step.
            model.code_length.push_back(1 + static_cast<int>(rng() % 6));
        }
        const uint64_t expected = brute_force_bits(s, model);
        const parse_result parse = parse_runs(s.data(), s.size(), model);
        ASSERT_EQ(parse.possible, expected != UINT64_MAX);
        if (!parse.possible) continue;
        ASSERT_EQ(parse.bits, expected);
        // The runs spell the stream at that cost.
        byte_string spelled;
        uint64_t bits = 0;
        // The total alone could be right with the wrong runs, so they are spelled out and their
        // cost is added up again.
        for (const run& r : parse.runs) {
            const byte_string unit = r.symbol < byte_symbols
                                         ? byte_string{static_cast<uint8_t>(r.symbol)}
                                         : model.phrases[static_cast<std::size_t>(r.symbol - byte_symbols)];
            for (uint32_t n = 0; n < r.count; ++n) spelled.insert(spelled.end(), unit.begin(), unit.end());
            bits += static_cast<uint64_t>(prefix_bits(r.count) + model.code_length[static_cast<std::size_t>(r.symbol)]);
        }
        EXPECT_EQ(spelled, s);
        EXPECT_EQ(bits, expected);
    }
}

// Runs of a phrase more than 64 times in a row, where the cheapest path
// leaves the repeat at a count that is neither a class's end nor the whole
// repeat: here a second phrase, 30 repeats and the byte after them, can only
// start 70 repeats in, and one run of 70 (7-bit field) beats 64 + 6.
TEST(TrackpackParse, LongPhraseRunsMatchBruteForce) {
    std::mt19937 rng(21);
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        // The byte 2 occurs only once in the stream, at its end, and only the tail phrase holds
        // it. So the tail is the last run, used once, and the unit must cover exactly repeats -
        // tail_repeats repeats before it.
        const byte_string unit = {0, 1};
        // At least 66 repeats against at most 45 in the tail, so the tail always fits inside the
        // stream.
        const uint32_t repeats = round == 0 ? 100 : 66 + rng() % 200;
        const uint32_t tail_repeats = round == 0 ? 30 : 1 + rng() % 45;
        byte_string s;
        for (uint32_t n = 0; n < repeats; ++n) s.insert(s.end(), unit.begin(), unit.end());
        s.push_back(2);
        byte_string tail;
        for (uint32_t n = 0; n < tail_repeats; ++n) tail.insert(tail.end(), unit.begin(), unit.end());
        tail.push_back(2);
        track_model model;  // no byte value has an entry: only the phrases spell the stream
        model.phrases = {unit, tail};
        model.code_length.push_back(1 + static_cast<int>(rng() % 8));
        model.code_length.push_back(1 + static_cast<int>(rng() % 8));
        const parse_result parse = parse_runs(s.data(), s.size(), model);
        ASSERT_TRUE(parse.possible);
        EXPECT_EQ(parse.bits, brute_force_bits(s, model));
        // The stream has 201 bytes and the tail 61, so the tail starts at byte 140, after 70
        // units. One run of 70 costs 13 prefix bits and one code; 64 + 6 costs 13 + 5 and two
        // codes.
        if (round == 0) {
            ASSERT_EQ(parse.runs.size(), 2u);
            EXPECT_EQ(parse.runs[0].count, 70u);
        }
    }
}

// The size the search optimises is the size of the bytes written, for
// models with and without phrases, empty phrases and unused symbols.
TEST(TrackpackWriter, TrackSizeIsTheWrittenSize) {
    std::mt19937 rng(13);
    int compared = 0;
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        byte_string s;
        const std::size_t size = rng() % 300;
        while (s.size() < size) s.insert(s.end(), 1 + rng() % 9, static_cast<uint8_t>(rng() % 6));
        s.resize(size);
        track_model model;
        for (int v = 0; v < 6; ++v)
            model.code_length[static_cast<std::size_t>(v)] = rng() % 5 == 0 ? 0 : 1 + static_cast<int>(rng() % 9);
        for (int p = static_cast<int>(rng() % 6); p > 0; --p) {
            byte_string phrase;
            // Zero bytes is a possible length here, unlike in the parse test, and a phrase may
            // also have code length 0.
            for (std::size_t n = rng() % 7; n > 0; --n) phrase.push_back(static_cast<uint8_t>(rng() % 6));
            model.phrases.push_back(phrase);
            model.code_length.push_back(rng() % 4 == 0 ? 0 : 1 + static_cast<int>(rng() % 9));
        }
        const parse_result parse = parse_runs(s.data(), s.size(), model);
        // Without a parse there are no runs to write; compared counts the rounds that got further,
        // so that the test cannot pass by skipping nearly all of them.
        if (!parse.possible) continue;
        track_stats stats;
        const std::vector<uint8_t> track = write_track(static_cast<uint32_t>(s.size()), model, parse.runs, stats);
        EXPECT_EQ(track_bytes(model, parse.bits), track.size());
        EXPECT_EQ(stats.bits, parse.bits);
        ++compared;
    }
    EXPECT_GT(compared, 100);
}

TEST(TrackpackParse, LongRunsOfOneValueCostTheirClass) {
    // 65535 equal bytes: one run with the widest field the length needs.
    const byte_string s(65535, 0x33);
    track_model model;
    model.code_length[0x33] = 1;
    const parse_result parse = parse_runs(s.data(), s.size(), model);
    ASSERT_TRUE(parse.possible);
    ASSERT_EQ(parse.runs.size(), 1u);
    // 31 bits of prefix for the count 65535 and the 1-bit code.
    EXPECT_EQ(parse.bits, 31u + 1u);
}

// The limits of the format, read off the track's own bytes; returns where
// the bit stream starts.
std::size_t bit_stream_start(const bytes& track) {
    // ASSERT_ macros need a function returning void, so a track too short to read is reported with
    // ADD_FAILURE and the function returns 0.
    if (track.size() < 3) {
        ADD_FAILURE() << "no header";
        return 0;
    }
    const std::size_t entries = track[2];
    if (track.size() < 3 + 3 * entries) {
        ADD_FAILURE() << "entries cut short";
        return 0;
    }
    // Each entry with the phrase flag stands for one phrase record after the entries, so this
    // count says how many records to step over.
    std::size_t flagged = 0;
    for (std::size_t e = 0; e < entries; ++e) {
        // An entry is three bytes: the code length in the low seven bits with the phrase flag, the
        // code, and then the byte value or, if flagged, the phrase number.
        const uint8_t bits = track[3 + 3 * e];
        const int length = bits & 0x7F;
        EXPECT_GE(length, 1);
        EXPECT_LE(length, max_code_length);
        EXPECT_LE(track[4 + 3 * e], max_code);
        if (bits & phrase_flag) {
            EXPECT_LT(track[5 + 3 * e], max_phrases);
            ++flagged;
        }
    }
    EXPECT_LE(flagged, static_cast<std::size_t>(max_phrases));
    std::size_t at = 3 + 3 * entries;
    // A record is a length byte and that many bytes. The test on at keeps the length byte inside
    // the track; a record whose bytes run past the end is caught after the loop.
    for (std::size_t p = 0; p < flagged && at < track.size(); ++p) {
        EXPECT_LE(track[at], max_phrase_length);
        at += 1 + track[at];
    }
    EXPECT_LE(at, track.size());
    return at;
}

bytes example_stream(const char* example, int r) {
    scoped_temp_dir dir;
    run_program(TONVEX_BINARY, {"-ym3", SOURCE_DIR "/examples/" + std::string(example), "t.ym"}, dir.path());
    const bytes ym = read_file(dir.file("t.ym"));
    // After the 4-byte ID a YM3 file holds 14 streams of equal length, one per register, so
    // register r starts at 4 + frames * r.
    const std::size_t frames = (ym.size() - 4) / 14;
    const auto from = ym.begin() + 4 + static_cast<long>(frames * static_cast<std::size_t>(r));
    return bytes(from, from + static_cast<long>(frames));
}

// Register-like streams: runs, repeated figures and noise.
bytes structured_stream(std::mt19937& rng) {
    // One stream in four is shorter than 16 bytes, to reach the small cases often.
    const std::size_t size = rng() % 4 == 0 ? rng() % 16 : rng() % 2000;
    const int alphabet = 1 + static_cast<int>(rng() % 64);
    bytes s;
    while (s.size() < size) {
        switch (rng() % 4) {
        case 0: s.insert(s.end(), 1 + rng() % 50, static_cast<uint8_t>(rng() % alphabet)); break;
        case 1:
            if (!s.empty()) {
                const std::size_t from = rng() % s.size();
                // The piece is cut to what s held before the copy, so the source never runs into
                // the bytes being appended.
                const std::size_t n = std::min<std::size_t>(2 + rng() % 60, s.size() - from);
                for (std::size_t i = 0; i < n; ++i) s.push_back(s[from + i]);
            }
            break;
        case 2: {  // an arpeggio: a figure of a few values over and over
            bytes figure(2 + rng() % 3);
            for (auto& b : figure) b = static_cast<uint8_t>(rng() % 256);
            for (std::size_t k = rng() % 20; k > 0; --k) s.insert(s.end(), figure.begin(), figure.end());
            break;
        }
        default: s.push_back(static_cast<uint8_t>(rng())); break;
        }
    }
    // The last step may have gone past the size drawn.
    s.resize(size);
    return s;
}

struct round_trip_case {
    std::string what;
    bytes stream;
};

std::vector<round_trip_case> round_trip_cases() {
    std::vector<round_trip_case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"one byte", {0x5A}});
    cases.push_back({"65535 equal bytes", bytes(65535, 0x0F)});
    bytes distinct;
    // 7 has no factor in common with 256, so the 255 products are all different. They need 255
    // entries without phrases, the most the count byte holds.
    for (int v = 0; v < 255; ++v) distinct.push_back(static_cast<uint8_t>(v * 7 % 256));
    cases.push_back({"255 distinct values", distinct});
    // All 256 values; 254 and 255 come only as the pair 254 255, which a
    // phrase can carry, freeing two entries for its one.
    bytes all;
    for (int k = 0; k < 4; ++k) {
        // 5 has no factor in common with 254, so each pass holds every value from 0 to 253 once,
        // and k makes the four passes differ. With one phrase for the pair that comes to 255
        // entries.
        for (int v = 0; v < 254; ++v) all.push_back(static_cast<uint8_t>((v * 5 + k) % 254));
        all.insert(all.end(), {254, 255});
    }
    cases.push_back({"all 256 values, two only as a pair", all});
    // Each value once: one phrase of 100 of them frees 99 entries.
    bytes once;
    for (int v = 0; v < 256; ++v) once.push_back(static_cast<uint8_t>(v));
    cases.push_back({"each of the 256 values once", once});
    bytes saw;
    for (int i = 0; i < 6000; ++i) saw.push_back(static_cast<uint8_t>(i % 37));
    cases.push_back({"a sawtooth", saw});
    for (const char* example : {"arpeggio.psg", "envelope.psg", "pauses.psg"}) {
        for (int r = 0; r < 14; ++r)
            cases.push_back({std::string(example) + " register " + std::to_string(r), example_stream(example, r)});
    }
    // A fixed seed, so that a failing "structured" case comes back under the same number.
    std::mt19937 rng(21);
    for (int k = 0; k < 200; ++k) cases.push_back({"structured " + std::to_string(k), structured_stream(rng)});
    return cases;
}

TEST(Trackpack, RoundTripsThroughTheDecoder) {
    for (const round_trip_case& c : round_trip_cases()) {
        SCOPED_TRACE(c.what);
        pack_result packed;
        ASSERT_EQ(pack_stream(c.stream.data(), c.stream.size(), pack_options{}, packed), pack_status::ok);
        const std::size_t bits_at = bit_stream_start(packed.track);
        EXPECT_EQ(packed.track[0] << 8 | packed.track[1], static_cast<int>(c.stream.size()));
        const decoded d = decode_bytes(packed.track);
        ASSERT_EQ(d.status, decode_status::ok);
        ASSERT_EQ(d.raw, c.stream);  // exactly: no run passes the end
        EXPECT_EQ(d.total, static_cast<int32_t>(c.stream.size()));
        EXPECT_EQ(packed.track.size() - bits_at, (packed.stats.bits + 7) / 8);
        // Priced for the player, it still spells exactly the stream.
        pack_result fast;
        pack_options priced;
        priced.tuning.run_price = fast_run_price;
        ASSERT_EQ(pack_stream(c.stream.data(), c.stream.size(), priced, fast), pack_status::ok);
        EXPECT_EQ(decode_bytes(fast.track).raw, c.stream);
        // Phrases only ever help: never larger than runs of byte values alone.
        pack_result baseline;
        pack_options no_phrases;
        no_phrases.phrases = false;
        if (pack_stream(c.stream.data(), c.stream.size(), no_phrases, baseline) == pack_status::ok) {
            EXPECT_LE(packed.track.size(), baseline.track.size());
            EXPECT_EQ(baseline.stats.phrases, 0u);
            EXPECT_EQ(decode_bytes(baseline.track).raw, c.stream);
        }
    }
}

TEST(Trackpack, Refusals) {
    std::mt19937 rng(4);
    bytes random(65536);
    for (auto& b : random) b = static_cast<uint8_t>(rng());
    // One byte less than the length limit, so that the refusal comes from the contents and not
    // from the length.
    const bytes random_64k(random.begin(), random.begin() + 65535);
    const struct {
        const char* what;
        bytes stream;
        pack_status status;
    } cases[] = {
        {"65536 bytes: the length field holds no more", bytes(65536, 0), pack_status::too_long},
        {"random 64 KiB: all 256 values, no phrase to carry one", random_64k, pack_status::unpackable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pack_result packed;
        EXPECT_EQ(pack_stream(c.stream.data(), c.stream.size(), pack_options{}, packed), c.status);
    }
}

TEST(Trackpack, EmptyStreamIsTheSmallestTrack) {
    pack_result packed;
    // An empty stream needs no entries and no bits: two length bytes and an entry count, all 0.
    // The same result object is used again below, so the second call must replace the track left
    // by this one.
    ASSERT_EQ(pack_stream(nullptr, 0, pack_options{}, packed), pack_status::ok);
    EXPECT_EQ(packed.track, (bytes{0x00, 0x00, 0x00}));
    // One value: one entry with a 1-bit code, one run.
    const bytes one(5, 0x44);
    ASSERT_EQ(pack_stream(one.data(), one.size(), pack_options{}, packed), pack_status::ok);
    EXPECT_EQ(packed.track, (bytes{
                                0x00, 0x05,        // length
                                0x01,              // one entry
                                0x01, 0x00, 0x44,  // 1 bit, code 0, byte 0x44
                                0xA8,              // 1 0, field 1 0 1 (5, low bit first), code 0, padding
                            }));
    EXPECT_EQ(packed.stats.bits, 6u);
    EXPECT_EQ(packed.stats.entries, 1u);
}

}  // namespace
