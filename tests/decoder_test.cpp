#include "decoder.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "decoder_fixtures.hpp"
#include "track_packer.hpp"

namespace {

TEST(Decoder, WorkedExample) {
    const decoded d = decode_bytes(worked_example);
    EXPECT_EQ(d.status, decode_status::ok);
    EXPECT_EQ(d.listing, worked_listing);
    EXPECT_EQ(d.raw, (bytes{0x0F, 0x07, 0x07, 0x07, 0x01, 0x02}));
}

TEST(Decoder, LastRunPassingTheTrackLengthIsExpandedInFull) {
    bytes track = worked_example;
    track[1] = 5;
    const decoded d = decode_bytes(track);
    EXPECT_EQ(d.raw, (bytes{0x0F, 0x07, 0x07, 0x07, 0x01, 0x02}));
    EXPECT_EQ(d.total, 6);
}

TEST(Decoder, EmptyTrack) {
    const decoded d = decode_bytes({});
    EXPECT_EQ(d.status, decode_status::ok);
    EXPECT_EQ(d.listing, " DW 0 ; length of track \n; mapper for ym_register 0 \n DB $00 ; uses different bytes \n"
                         "; Phrases follow (0) \n; Data follows...\n");
    EXPECT_TRUE(d.raw.empty());
}

// One entry for byte 0x41 with a code of `length` zero bits, then a bit
// stream of zeros: the short prefix 0 and the code.
bytes one_code_track(int bits_byte) {
    return {0x00, 0x01, 0x01, static_cast<uint8_t>(bits_byte), 0x00, 0x41};
}

TEST(Decoder, CodeLengths) {
    EXPECT_EQ(decode_bytes(one_code_track(126)).raw, bytes{0x41});  // 126 is the longest
    for (int bits : {0x7F, 0xFF}) {
        const decoded d = decode_bytes(one_code_track(bits));
        EXPECT_EQ(d.status, decode_status::bit_overflow);
        // The listing ends with the offending entry's line.
        const std::string last =
            bits == 0x7F ? " DB 7F, 00, 41 ; bits, code, realbyte \n" : " DB FF, 00, 41 ; bits, code, realbyte \n";
        EXPECT_EQ(d.listing.substr(d.listing.size() - last.size()), last);
        EXPECT_TRUE(d.raw.empty());
    }
}

TEST(Decoder, RunsAndCodes) {
    {  // The long prefix 1,0,1,0,0 is a repeat count of 1, like the short 0.
        bit_writer b;
        b.repeat_prefix(1, 3);
        b.bits(0, 1);
        b.bit(0);
        b.bits(1, 1);
        EXPECT_EQ(decode_bytes(track_of(2, {{1, 0, 0x11}, {1, 1, 0x22}}, {}, b)).raw, (bytes{0x11, 0x22}));
    }
    {  // A phrase of length 0 adds nothing, however often it repeats.
        bit_writer b;
        b.repeat_prefix(200, 8);
        b.bits(1, 1);  // the empty phrase
        b.bit(0);
        b.bits(0, 1);  // byte 0x33
        const decoded d = decode_bytes(track_of(1, {{1, 0, 0x33}, {0x81, 1, 0}}, {{0}}, b));
        EXPECT_EQ(d.raw, bytes{0x33});
        EXPECT_NE(d.listing.find("; Phrases follow (1) \n DB 00 \n; Data"), std::string::npos);
    }
    {  // A phrase's length and bytes are listed in upper-case hex: 10 bytes are 0A.
        bit_writer b;
        b.bit(0);
        b.bits(1, 1);
        const bytes phrase = {0xAB, 1, 2, 3, 4, 5, 6, 7, 8, 0xCD};
        bytes record = {static_cast<uint8_t>(phrase.size())};
        record.insert(record.end(), phrase.begin(), phrase.end());
        const decoded d = decode_bytes(track_of(10, {{1, 0, 0x33}, {0x81, 1, 0}}, {record}, b));
        EXPECT_EQ(d.raw, phrase);
        EXPECT_NE(d.listing.find("; Phrases follow (1) \n DB 0A, AB, 01, 02, 03, 04, 05, 06, 07, 08, CD \n"),
                  std::string::npos)
            << d.listing;
    }
    {  // Shortest match wins: after the bit 0 the 1-bit entry matches, never 0,1.
        bit_writer b;
        b.bit(0);
        b.bits(1, 2);  // 0 then 1
        EXPECT_EQ(decode_bytes(track_of(1, {{1, 0, 0x44}, {2, 1, 0x55}}, {}, b)).raw, bytes{0x44});
    }
    {  // Of two equal entries the later decides; a flagged duplicate keeps its own record.
        bit_writer b;
        b.bit(0);
        b.bits(1, 1);
        const decoded d = decode_bytes(
            track_of(1, {{0x81, 1, 0}, {0x81, 1, 1}, {1, 1, 0x66}, {1, 0, 0x77}}, {{1, 0xA0}, {1, 0xB0}}, b));
        EXPECT_EQ(d.status, decode_status::ok);
        EXPECT_NE(d.listing.find("; Phrases follow (2) \n DB 01, A0 \n DB 01, B0 \n"), std::string::npos);
        EXPECT_EQ(d.raw, (bytes{0x66}));  // the later of the three entries for the code 1
    }
    {  // A repeat count of 0 consumes its prefix and code and adds nothing.
        bit_writer b;
        b.repeat_prefix(0, 3);
        b.bits(0, 1);
        b.repeat_prefix(3, 5);
        b.bits(1, 1);
        EXPECT_EQ(decode_bytes(track_of(3, {{1, 0, 0x01}, {1, 1, 0x02}}, {}, b)).raw, (bytes{2, 2, 2}));
    }
    {  // A flagged entry naming a phrase index beyond the records writes nothing.
        bit_writer b;
        b.repeat_prefix(7, 3);
        b.bits(1, 1);
        b.bit(0);
        b.bits(0, 1);
        EXPECT_EQ(decode_bytes(track_of(1, {{1, 0, 0x09}, {0x81, 1, 99}}, {{0}}, b)).raw, bytes{0x09});
    }
    {  // A code longer than 8 bits: 30 zero bits then 1, value 1.
        bit_writer b;
        b.bit(0);
        b.bits(0, 30);
        b.bit(1);
        EXPECT_EQ(decode_bytes(track_of(1, {{31, 1, 0xEE}, {1, 1, 0x01}}, {}, b)).raw, bytes{0xEE});
    }
    {  // A track cut short decodes as if zero bytes followed.
        const bytes cut = {0x00, 0x03, 0x01, 0x01, 0x00, 0x5A};
        EXPECT_EQ(decode_bytes(cut).raw, (bytes{0x5A, 0x5A, 0x5A}));
    }
}

struct refusal_case {
    const char* what;
    bytes track;
    decode_status status;
    const char* listing_tail;  // how the listing ends, or nullptr
};

bytes mapper_track(const std::vector<bytes>& entries) {
    return track_of(1, entries, {}, bit_writer());
}

bytes phrases_track(int flagged, int index_base) {
    std::vector<bytes> entries;
    for (int i = 0; i < flagged; ++i)
        entries.push_back({0x88, static_cast<uint8_t>(i), static_cast<uint8_t>((index_base + i) % 100)});
    return mapper_track(entries);
}

bytes wide_prefix_track(int further_ones) {
    bit_writer b;
    b.bit(1);
    for (int i = 0; i < further_ones; ++i) b.bit(1);
    b.bit(0);
    return track_of(1, {{1, 0, 1}}, {}, b);
}

bytes huge_count_track(uint32_t count, int phrase_length) {
    bit_writer b;
    b.repeat_prefix(count, 31);
    b.bits(0, 1);
    if (phrase_length == 0) return track_of(1, {{1, 0, 7}}, {}, b);
    bytes record = {static_cast<uint8_t>(phrase_length)};
    record.insert(record.end(), static_cast<std::size_t>(phrase_length), 0x42);
    return track_of(1, {{0x81, 0, 0}}, {record}, b);
}

const refusal_case refusal_cases[] = {
    {"code 255 has no column", mapper_track({{8, 0xFF, 1}}), decode_status::code_overflow,
     " DB 08, FF, 01 ; bits, code, realbyte \n"},
    {"bit overflow is tested before the code", mapper_track({{0x7F, 0xFF, 1}}), decode_status::bit_overflow, nullptr},
    {"phrase index 100", mapper_track({{0x81, 0, 100}}), decode_status::phrase_index_overflow,
     " DB 81, 00, 64 ; bits, code, realbyte \n"},
    {"a 101st flagged entry", phrases_track(101, 0), decode_status::too_many_phrases,
     " DB 88, 64, 00 ; bits, code, realbyte \n"},
    {"phrase longer than 100", track_of(1, {{0x81, 0, 0}, {0x81, 1, 1}}, {{0}, {101}}, bit_writer()),
     decode_status::phrase_too_long, "; Phrases follow (2) \n DB 00 \n"},
    {"29 further ones", wide_prefix_track(29), decode_status::repeat_count_overflow, nullptr},
    {"no entry matches within 126 bits", mapper_track({{127 - 1, 1, 0}}), decode_status::unknown_code, nullptr},
    {"the code value passes 254",
     track_of(1, {{1, 0, 0}}, {},
              [] {
                  bit_writer b;
                  b.bit(0);
                  b.bits(0xFF, 8);
                  return b;
              }()),
     decode_status::unknown_code, nullptr},
    {"2^31 - 1 bytes fit, a phrase of 2 does not", huge_count_track(0x7FFFFFFF, 2), decode_status::output_overflow,
     "; Data follows...\n"},
    {"2^31 - 1 times 100 bytes must not wrap", huge_count_track(0x7FFFFFFF, 100), decode_status::output_overflow,
     nullptr},
};

TEST(Decoder, Refusals) {
    for (const refusal_case& c : refusal_cases) {
        SCOPED_TRACE(c.what);
        const decoded d = decode_bytes(c.track);
        EXPECT_EQ(d.status, c.status);
        if (c.listing_tail) {
            const std::string tail = c.listing_tail;
            ASSERT_GE(d.listing.size(), tail.size());
            EXPECT_EQ(d.listing.substr(d.listing.size() - tail.size()), tail);
        }
        EXPECT_TRUE(d.raw.empty());
    }
}

// The rows just inside the limits that the refusals above pass: each with the
// exact result it must give.
TEST(Decoder, JustInsideTheLimits) {
    const struct {
        const char* what;
        bytes track;
        decode_status status;
        bytes raw;
    } cases[] = {
        // 100 phrases are allowed; their records are missing, so they read as
        // empty, and the zero bits after them only name empty phrase 0.
        {"100 flagged entries", phrases_track(100, 0), decode_status::unexpected_end, {}},
        // The widest count field: 31 bits, all zero past the data (a count of
        // 0), then runs of 1 of the only byte.
        {"28 further ones: a count field of 31 bits", wide_prefix_track(28), decode_status::ok, {0x01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const decoded d = decode_bytes(c.track);
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.raw, c.raw);
    }
}

TEST(Decoder, RefusalMessages) {
    const std::pair<decode_status, const char*> messages[] = {
        {decode_status::bit_overflow, "Bit overflow - bye! \n"},
        {decode_status::code_overflow, "Code overflow - bye! \n"},
        {decode_status::phrase_index_overflow, "Phrase index overflow - bye! \n"},
        {decode_status::too_many_phrases, "Too many phrases - bye! \n"},
        {decode_status::phrase_too_long, "Phrase too long - bye! \n"},
        {decode_status::repeat_count_overflow, "Repeat count overflow - bye! \n"},
        {decode_status::unknown_code, "Unknown code - bye! \n"},
        {decode_status::unexpected_end, "Unexpected end of track - bye! \n"},
        {decode_status::output_overflow, "Output overflow - bye! \n"},
    };
    for (const auto& m : messages) EXPECT_STREQ(decode_status_message(m.first), m.second);
    EXPECT_EQ(decode_status_message(decode_status::ok), nullptr);
}

TEST(Decoder, ReadingPastTheBufferIsRefused) {
    // Runs of 0 never reach the track length; the reads run off the end of
    // the whole 2,000,000-byte buffer instead of looping for ever.
    bytes track(MAXBUFF, 0);
    const bytes head = {0x00, 0x01, 0x01, 0x01, 0x00, 0x07};
    std::copy(head.begin(), head.end(), track.begin());
    bit_writer b;
    for (int i = 0; i < 8; ++i) {
        b.repeat_prefix(0, 3);  // 1,0,0,0,0
        b.bit(0);               // the code 0
    }
    const bytes pattern = b.finish();  // 48 bits = 6 bytes, repeated to the very end
    for (std::size_t at = head.size(); at < track.size(); ++at)
        track[at] = pattern[(at - head.size()) % pattern.size()];
    EXPECT_EQ(decode_bytes(track).status, decode_status::unexpected_end);
}

TEST(Decoder, ZeroBitsPastTheDataThatNeverProduceEndLikeAFullBuffer) {
    // The code 0 names an empty phrase, so the zero bytes that follow the data
    // decode as runs that add nothing, until the reads pass the end of buf.
    bit_writer b;
    b.bit(0);
    b.bits(3, 2);  // one byte 0x21 first
    const bytes short_track = track_of(5, {{0x81, 0, 0}, {2, 3, 0x21}}, {{0}}, b);
    bytes full_buffer(MAXBUFF, 0);  // the same track, its zeros read as data
    std::copy(short_track.begin(), short_track.end(), full_buffer.begin());
    const decoded quick = decode_bytes(short_track);
    const decoded slow = decode_bytes(full_buffer);
    EXPECT_EQ(quick.status, decode_status::unexpected_end);
    EXPECT_EQ(slow.status, decode_status::unexpected_end);
    EXPECT_EQ(quick.raw, bytes{0x21});
    EXPECT_EQ(quick.raw, slow.raw);
    EXPECT_EQ(quick.listing, slow.listing);

    // A zero code that writes a byte makes progress: no shortcut.
    const bytes progressing = {0x00, 0x04, 0x01, 0x01, 0x00, 0x07};
    EXPECT_EQ(decode_bytes(progressing).raw, (bytes{7, 7, 7, 7}));
}

TEST(Decoder, HugeRunsOfAnEmptyPhraseEndAtOnce) {
    // A thousand runs of 2^31 - 1 repeats of an empty phrase, then one byte.
    // Looping over the repeats would take hours; ctest's timeout guards it.
    bit_writer b;
    for (int i = 0; i < 1000; ++i) {
        b.repeat_prefix(0x7FFFFFFF, 31);
        b.bit(1);  // the empty phrase
    }
    b.bit(0);
    b.bit(0);  // byte 0x44
    const decoded d = decode_bytes(track_of(1, {{0x81, 1, 0}, {1, 0, 0x44}}, {{0}}, b));
    EXPECT_EQ(d.status, decode_status::ok);
    EXPECT_EQ(d.raw, bytes{0x44});
}

TEST(Decoder, OutputCapRefusesBeforeWriting) {
    bytes track = huge_count_track(5000, 0);
    const decoded d = decode_bytes(track, 4999);
    EXPECT_EQ(d.status, decode_status::output_overflow);
    EXPECT_TRUE(d.raw.empty());
    EXPECT_EQ(decode_bytes(track, 5000).raw.size(), 5000u);
}

// Register-like streams: runs, a small alphabet and repeated patterns.
bytes random_stream(std::mt19937& rng) {
    const std::size_t length = rng() % 4 == 0 ? rng() % 8 : rng() % 3000;
    const int alphabet = 1 + static_cast<int>(rng() % 200);
    bytes stream;
    while (stream.size() < length) {
        switch (rng() % 3) {
        case 0: stream.insert(stream.end(), 1 + rng() % 40, static_cast<uint8_t>(rng() % alphabet)); break;
        case 1:
            if (!stream.empty()) {
                const std::size_t from = rng() % stream.size();
                const std::size_t n = std::min<std::size_t>(1 + rng() % 30, stream.size() - from);
                for (std::size_t i = 0; i < n; ++i) stream.push_back(stream[from + i]);
            }
            break;
        default: stream.push_back(static_cast<uint8_t>(rng() % alphabet)); break;
        }
    }
    stream.resize(length);
    return stream;
}

TEST(Decoder, RoundTripsPackedStreams) {
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        const bytes stream = random_stream(rng);
        const bytes track = pack_track(stream, rng);
        const decoded d = decode_bytes(track);
        ASSERT_EQ(d.status, decode_status::ok);
        ASSERT_EQ(d.raw, stream);
        // The listing holds one data line per byte, in the same order.
        const std::size_t data_at = d.listing.find("; Data follows...\n") + 18;
        ASSERT_EQ(d.listing.size() - data_at, 9 * stream.size());
        if (!stream.empty()) {
            char line[16];
            std::snprintf(line, sizeof line, " DB $%02X \n", stream.back());
            EXPECT_EQ(d.listing.substr(d.listing.size() - 9), line);
        }
    }
}

TEST(Decoder, EveryPrefixOfATrackIsHandled) {
    std::mt19937 rng(77);
    bytes stream = random_stream(rng);
    stream.resize(std::min<std::size_t>(stream.size(), 300));
    const bytes track = pack_track(stream, rng);
    for (std::size_t n = 0; n <= track.size(); ++n) {
        const decoded d = decode_bytes(bytes(track.begin(), track.begin() + static_cast<long>(n)), 1 << 20);
        EXPECT_LE(d.raw.size(), 1u << 20);
        EXPECT_EQ(static_cast<std::size_t>(d.total), d.raw.size());
    }
}

}  // namespace
