// The archiver's layers one by one (CRC, bits, Huffman lengths, matches,
// header), then whole archives read back by two independent decoders:
// liblhasa in this process and Debian's lhasa program.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <unordered_map>

#include "archive_writer.hpp"
#include "bit_writer.hpp"
#include "crc16.hpp"
#include "huffman.hpp"
#include "lh5_blocks.hpp"
#include "lh5_format.hpp"
#include "lha_header.hpp"
#include "match_finder.hpp"
#include "memory_streams.hpp"
#include "test_support.hpp"

namespace {

// The text column is a std::string and not a char pointer, so that the row with one zero byte
// keeps its length of 1 and does not end at that byte.
TEST(Crc16, KnownValues) {
    const struct {
        std::string text;
        uint16_t crc;
    } cases[] = {
        {"", 0x0000},
        {"123456789", 0xBB3D},  // the ARC variant's check value
        {"A", 0x30C0},
        {std::string(1, '\0'), 0x0000},  // initial value 0: leading zeros do not show
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(crc16_update(0, reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size()), c.crc);
    }
    // In pieces, the same as whole.
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // The CRC of the first four digits goes in as the start value for the other five. This works
    // only while the function returns its plain running value, with no final inversion, so a
    // change to that return value breaks callers that feed data in pieces.
    EXPECT_EQ(crc16_update(crc16_update(0, digits, 4), digits + 4, 5), 0xBB3D);
}

TEST(BitWriter, MostSignificantBitFirst) {
    std::vector<uint8_t> out;
    bit_writer bits(&out);
    bits.put(3, 0b101);
    bits.put(9, 0b1'1000'0001);
    bits.put(1, 1);
    bits.put(16, 0xABCD);
    // 3 + 9 + 1 + 16 = 29 bits, counted before the flush, so the padding is not in the number.
    EXPECT_EQ(bits.bits(), 29u);
    bits.flush();
    // 10111000 00011101 01011110 01101 and three zero bits of padding
    EXPECT_EQ(out, (bytes{0xB8, 0x1D, 0x5E, 0x68}));
    // A mark forgets what follows it, pending bits included.
    const bit_writer::mark m = bits.here();
    // Twelve ones are a byte and a half past the mark, so the rewind has to undo both a whole byte
    // and four loose bits. The four bits 1001 written next are padded to 0x90, and a one left over
    // from before would show in that byte.
    bits.put(12, 0xFFF);
    bits.rewind(m);
    bits.put(4, 0x9);
    bits.flush();
    EXPECT_EQ(out, (bytes{0xB8, 0x1D, 0x5E, 0x68, 0x90}));
    // Without an output vector the writer only counts, which gives the size of a code sequence
    // without storing it.
    bit_writer counter;
    counter.put(5, 0x1F);
    EXPECT_EQ(counter.bits(), 5u);
}

// A code of n bits takes 2^-n of the code space, so a prefix code that leaves no bit pattern
// unused sums to exactly 1. Lengths 2, 1, 3, 3 give 1/4 + 1/2 + 1/8 + 1/8 = 1. Length 0 means no
// code and must be skipped, as 2^0 would count as the whole space.
double kraft_sum(const uint8_t* lengths, int count) {
    double sum = 0;
    for (int s = 0; s < count; ++s)
        if (lengths[s]) sum += std::ldexp(1.0, -lengths[s]);
    return sum;
}

TEST(Huffman, CompleteCodesWithinTheLimit) {
    std::vector<std::vector<uint32_t>> cases;
    cases.push_back({5, 5});                   // two symbols: one bit each
    cases.push_back({0, 7, 0, 0, 1, 1, 2});    // unused symbols keep length 0
    // Forty Fibonacci counts make an unlimited Huffman tree 39 levels deep, because each merge
    // joins the sum so far with the next count.
    std::vector<uint32_t> fibonacci = {1, 1};  // the deepest tree for its size: needs the limit
    while (fibonacci.size() < 40)
        fibonacci.push_back(fibonacci[fibonacci.size() - 1] + fibonacci[fibonacci.size() - 2]);
    cases.push_back(fibonacci);
    // 510 is no power of two, so equal counts still need two lengths: two codes of 8 bits and 508
    // of 9 bits fill the space, 4/512 + 508/512 = 1.
    cases.push_back(std::vector<uint32_t>(510, 1));  // the full C alphabet, flat
    std::mt19937 rng(7);
    for (int i = 0; i < 50; ++i) {
        // 1 to 510 symbols; an empty alphabet is not tried.
        std::vector<uint32_t> f(1 + rng() % 510);
        // About a third of the symbols stay unused. The others get counts from 1 to 2^19, and the
        // random shift makes small counts as common as large ones, which skews the tree.
        for (auto& x : f) x = rng() % 3 == 0 ? 0 : 1 + rng() % (1u << (rng() % 20));
        cases.push_back(f);
    }
    for (const auto& freq : cases) {
        const int count = static_cast<int>(freq.size());
        std::vector<uint8_t> lengths(freq.size());
        build_code_lengths(freq.data(), count, lh5_max_code_length, lengths.data());
        int only = 0;
        const int used = used_symbols(freq.data(), count, only);
        for (int s = 0; s < count; ++s) {
            EXPECT_LE(lengths[static_cast<std::size_t>(s)], lh5_max_code_length);
            // A length of 0 has two allowed causes: the symbol does not occur, or fewer than two
            // symbols occur and the whole table stays 0. With two or more in use, a used symbol
            // with length 0 could not be written at all.
            EXPECT_EQ(lengths[static_cast<std::size_t>(s)] == 0, freq[static_cast<std::size_t>(s)] == 0 || used < 2);
        }
        if (used >= 2) {
            // The terms are powers of two, which a double adds without rounding here, so the sum
            // is exact and one wrong length shows.
            EXPECT_DOUBLE_EQ(kraft_sum(lengths.data(), count), 1.0);
        }
    }
    // A single used symbol is left for the short form.
    const uint32_t one[] = {0, 0, 9};
    // The array starts as ones, so the 0 expected for symbol 2 must have been written by the call.
    uint8_t lengths[3] = {1, 1, 1};
    build_code_lengths(one, 3, 16, lengths);
    EXPECT_EQ(lengths[2], 0);
}

// Codes go by length and, within a length, by symbol number; after each code the next is one
// higher, shifted left when the length grows. Here symbol 1 takes 0, then 0 + 1 shifted gives 10
// for symbol 0, then 10 + 1 shifted gives 110 for symbol 2, and symbol 4 follows with 111. A
// decoder rebuilds the codes from the lengths alone, so this order is part of the format.
TEST(Huffman, CanonicalCodesCountUpShorterFirst) {
    const uint8_t lengths[] = {2, 1, 3, 0, 3};
    uint16_t codes[5] = {};
    make_canonical_codes(lengths, 5, codes);
    EXPECT_EQ(codes[1], 0b0);
    EXPECT_EQ(codes[0], 0b10);
    EXPECT_EQ(codes[2], 0b110);
    EXPECT_EQ(codes[4], 0b111);
}

TEST(MatchFinder, AgreesWithABruteForceSearch) {
    std::mt19937 rng(3);
    for (int round = 0; round < 20; ++round) {
        // A small alphabet and copied pieces make many matches of every length.
        bytes data;
        while (data.size() < 20000) {
            if (!data.empty() && rng() % 3 == 0) {
                const std::size_t from = rng() % data.size();
                // The piece is cut at the end of the data as they stand before the copy, so it
                // reads only bytes that were there when it began.
                const std::size_t n = std::min<std::size_t>(1 + rng() % 300, data.size() - from);
                for (std::size_t i = 0; i < n; ++i) data.push_back(data[from + i]);
            } else {
                data.push_back(static_cast<uint8_t>(rng() % 4));
            }
        }
        match_finder finder(data.data(), data.size(), 1 << 20);
        for (std::size_t p = 0; p < data.size(); ++p) {
            // Every position is inserted, in rising order and before the search at it, including
            // those that are not compared. Skipping one would hide a source from the finder that
            // the brute force still sees.
            finder.insert(p);
            // The brute force tries each distance in the window, so only every 97th position is
            // checked against it.
            if (p % 97 != 0) continue;
            int best = 0;
            // d <= p keeps the source from starting before the data. The source may run on into
            // the bytes being matched: in a run of equal bytes, distance 1 gives a match far
            // longer than 1.
            for (std::size_t d = 1; d <= lh5_max_distance && d <= p; ++d) {
                int n = 0;
                while (n < lh5_max_match && p + static_cast<std::size_t>(n) < data.size() &&
                       data[p + static_cast<std::size_t>(n)] == data[p - d + static_cast<std::size_t>(n)])
                    ++n;
                best = std::max(best, n);
            }
            const match m = finder.longest(p);
            // Only the lengths are compared, as several distances can give the same longest match
            // and the finder may choose among them. A best below the minimum counts as no match,
            // length 0.
            ASSERT_EQ(m.length, best < lh5_min_match ? 0 : best) << p;
            if (m.length > 0) {
                ASSERT_LE(m.distance, lh5_max_distance);
                // Whichever distance was chosen, the bytes there must really repeat for the whole
                // length, or a decoder would copy other data.
                ASSERT_TRUE(std::equal(data.begin() + static_cast<long>(p),
                                       data.begin() + static_cast<long>(p) + m.length,
                                       data.begin() + static_cast<long>(p - m.distance)));
            }
        }
    }
}

// Fixes the time zone, so that the expected values hold on a machine in any zone, and puts the old
// one back for the tests that run later in this process.
class LocalTimeIsUtc : public testing::Test {
  protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // The text is copied before TZ changes, as the pointer from getenv need not stay valid
        // after that. had_ tells an unset TZ from an empty one, which saved_ alone cannot.
        saved_ = tz ? tz : "";
        had_ = tz != nullptr;
        set_env("TZ", "UTC");
        // The C library keeps its own copy of the zone, and tzset makes it read TZ again.
        tzset();
    }
    void TearDown() override {
        if (had_) {
            set_env("TZ", saved_);
        } else {
            unset_env("TZ");
        }
        tzset();
    }

  private:
    std::string saved_;
    bool had_ = false;
};

TEST_F(LocalTimeIsUtc, DosTimes) {
    // The date is the upper half: 7 bits of years since 1980, 4 of month, 5 of day. The time is
    // the lower half: 5 bits of hour, 6 of minute, 5 of seconds halved. 2026-12-18 16:40:26 gives
    // 0x5D92 and 0x850D, so 0x5D92850D. Halving drops the odd second.
    const auto dos = [](int year, int month, int day, int hour, int minute, int second) {
        return static_cast<uint32_t>(((year - 1980) << 9 | month << 5 | day) << 16 |
                                     (hour << 11 | minute << 5 | second / 2));
    };
    const struct {
        const char* what;
        // The table needs a std::time_t wider than 32 bits: 4354819200 and -4000000000 do not fit
        // in a signed 32-bit value.
        std::time_t t;
        uint32_t expected;
    } cases[] = {
        {"2026-12-18 16:40:27 rounds down to an even second", 1797612027, dos(2026, 12, 18, 16, 40, 26)},
        {"the Unix epoch is before 1980", 0, dos(1980, 1, 1, 0, 0, 0)},
        {"1980-01-01 00:00:00 itself", 315532800, dos(1980, 1, 1, 0, 0, 0)},
        {"the last DOS second", 4354819199, dos(2107, 12, 31, 23, 59, 58)},
        {"2108 clamps to the last DOS time", 4354819200, dos(2107, 12, 31, 23, 59, 58)},
        {"far past", -4000000000LL, dos(1980, 1, 1, 0, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dos_time_of(c.t), c.expected);
    }
}

// The bytes of each number differ from one another, so a field written in the wrong byte order or
// place cannot pass.
TEST(LhaHeader, Level0Bytes) {
    entry_header e;
    e.name = "tonvex.bin";
    e.packed_size = 0x01020304;
    e.original_size = 0x0A0B0C0D;
    e.dos_time = 0x5A9285C9;
    e.crc = 0xBEEF;
    const bytes h = level0_header(e);
    bytes expected = {
        32,   0,                                                    // header size 22 + 10; checksum, below
        '-',  'l',  'h',  '5',  '-',                                // method
        0x04, 0x03, 0x02, 0x01,                                     // packed size, little-endian
        0x0D, 0x0C, 0x0B, 0x0A,                                     // original size
        0xC9, 0x85, 0x92, 0x5A,                                     // DOS time, then date
        0x20,                                                       // attribute
        0x00,                                                       // level
        10,   't',  'o',  'n',  'v', 'e', 'x', '.', 'b', 'i', 'n',  // name
        0xEF, 0xBE,                                                 // CRC
    };
    // The checksum is the low byte of the sum of everything after the first two bytes, which are
    // the size and the checksum itself. Here the sum is 2487, which leaves 183, or 0xB7.
    unsigned sum = 0;
    for (std::size_t i = 2; i < expected.size(); ++i) sum += expected[i];
    expected[1] = static_cast<uint8_t>(sum);
    EXPECT_EQ(h, expected);
    // The size is a single byte that counts 22 fixed bytes and the name, so 255 is the most it can
    // hold. A larger name limit would make it wrap.
    e.name = std::string(max_level0_name, 'n');
    EXPECT_EQ(level0_header(e)[0], 255);
}

// Random bytes in which no 3-byte string repeats within the window, so each
// byte must be a literal code, and the statistics are even throughout, so
// splitting the codes into blocks saves nothing.
bytes without_repeats(std::size_t size) {
    std::mt19937 rng(5);
    std::unordered_map<uint32_t, std::size_t> last_seen;  // 3-byte string -> its position
    bytes out = {1, 2};
    while (out.size() < size) {
        const uint8_t next = static_cast<uint8_t>(rng());
        // The start of the 3-byte string that `next` would complete, and so the position its
        // distance is measured from.
        const std::size_t at = out.size() - 2;
        const uint32_t three = uint32_t{out[at]} << 16 | uint32_t{out[at + 1]} << 8 | next;
        const auto seen = last_seen.find(three);
        // A draw that would repeat a string within reach is thrown away and another is drawn for
        // the same place. Nothing has been stored yet, so the map holds only strings that are in
        // the output.
        if (seen != last_seen.end() && at - seen->second <= lh5_max_distance) continue;
        last_seen[three] = at;
        out.push_back(next);
    }
    return out;
}

// The first `distance` bytes are random and the last 2000 repeat them, so the long matches in the
// tail all lie at exactly this distance.
bytes repeat_at(std::size_t distance) {
    std::mt19937 rng(static_cast<uint32_t>(distance));
    bytes data(distance + 2000);
    for (std::size_t i = 0; i < distance; ++i) data[i] = static_cast<uint8_t>(rng());
    for (std::size_t i = distance; i < data.size(); ++i) data[i] = data[i - distance];
    return data;
}

bytes example_ym(const char* example, const char* layout) {
    scoped_temp_dir dir;
    const run_result r =
        run_program(TONVEX_BINARY, {layout, SOURCE_DIR "/examples/" + std::string(example), "t.ym"}, dir.path());
    // EXPECT and not ASSERT, as ASSERT needs a function that returns void; a failed run is
    // reported and the function goes on to read the file.
    EXPECT_EQ(r.status, 0);
    return read_file(dir.file("t.ym"));
}

struct round_trip_case {
    std::string what;
    bytes data;
};

std::vector<round_trip_case> round_trip_cases() {
    std::vector<round_trip_case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"one byte", {0x42}});
    cases.push_back({"two bytes", {0x00, 0xFF}});
    bytes all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i);
    cases.push_back({"all 256 byte values", all});
    cases.push_back({"100000 equal bytes: copies of 256", bytes(100000, 0x07)});
    // These four distances lie around the 8 KiB window of -lh5-, where an error of one gives a
    // match that a decoder cannot reach.
    for (std::size_t d : {8190, 8191, 8192, 8193})
        cases.push_back({"a repeat at distance " + std::to_string(d), repeat_at(d)});
    std::mt19937 rng(11);
    bytes random(1 << 20);
    for (auto& b : random) b = static_cast<uint8_t>(rng());
    cases.push_back({"1 MiB of random bytes", random});
    for (const char* example : {"arpeggio.psg", "envelope.psg", "pauses.psg"}) {
        for (const char* layout : {"-ym3", "-ym5"}) {
            cases.push_back({std::string(example) + " " + layout, example_ym(example, layout)});
        }
    }
    // One code for each byte, as nothing repeats: 65535 is the largest count that 16 bits hold,
    // and one byte more forces a second block.
    cases.push_back({"65535 literal codes", without_repeats(65535)});
    cases.push_back({"65536 literal codes", without_repeats(65536)});
    return cases;
}

// The archive as the program writes it, in a file.
bytes archive_bytes(const archive_entry& entry) {
    FILE* f = temporary_stream();
    EXPECT_EQ(write_archive(f, entry), archive_status::ok);
    std::string problem;
    EXPECT_TRUE(archive_holds(f, entry, problem)) << problem;
    // The position at the end of the stream is the archive's size, which the vector needs before
    // the read.
    std::fseek(f, 0, SEEK_END);
    bytes out(static_cast<std::size_t>(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
    std::fclose(f);
    return out;
}

// The 16-bit code count that opens the first block.
uint32_t first_block_codes(const bytes& archive) {
    // The first header byte does not count itself or the checksum, so the packed data start two
    // bytes further: at 34 for a 10-letter name. The count there is big-endian, unlike the numbers
    // in the header.
    const std::size_t data_at = archive[0] + 2u;
    return uint32_t{archive[data_at]} << 8 | archive[data_at + 1];
}

TEST(LhaArchive, RoundTripsThroughTwoDecoders) {
    // Under wine a Linux program gives exit code 0 and no output at once.
    const bool have_lhasa = !on_windows && access("/usr/bin/lhasa", X_OK) == 0;
    if (!have_lhasa)
        std::fprintf(stderr, "lhasa is missing (apt-get install lhasa) or is a Linux program under wine: "
                             "liblhasa alone reads back\n");
    for (const round_trip_case& c : round_trip_cases()) {
        SCOPED_TRACE(c.what);
        const archive_entry entry{"tonvex.bin", c.data.data(), c.data.size(), 0x5A9285C9};
        const bytes archive = archive_bytes(entry);  // liblhasa reads it back in there
        // 24 header bytes, 10 of name and the end byte are the least an archive can have. ASSERT
        // stops here, as the lines below index into these bytes.
        ASSERT_GE(archive.size(), 24u + 10u + 1u);
        EXPECT_EQ(std::string(archive.begin() + 2, archive.begin() + 7), "-lh5-");  // even where it does not shrink
        EXPECT_EQ(archive[20], 0);                                                  // level 0
        EXPECT_EQ(archive.back(), end_of_archive);
        // Bytes 7 to 10, little-endian, after the size, the checksum and the five letters of the
        // method. The top byte is widened first, so that its shift does not run into an int's sign
        // bit.
        const uint32_t packed = archive[7] | archive[8] << 8 | archive[9] << 16 | uint32_t{archive[10]} << 24;
        // 34 bytes of header and one end byte make 35; all the rest is packed data.
        EXPECT_EQ(packed, archive.size() - 35);
        if (c.data.size() == 65535) {
            EXPECT_EQ(first_block_codes(archive), 65535u);  // the largest block there is
        }
        if (c.data.size() == 65536) {
            EXPECT_LE(first_block_codes(archive), 65535u);  // one code too many for a block
        }
        if (c.what == "100000 equal bytes: copies of 256") {
            // 100000 bytes take 391 copies of up to 256. With 35 bytes around them, an archive
            // below 400 bytes means that a copy costs less than a byte on average.
            EXPECT_LT(archive.size(), 400u);
        }
        if (have_lhasa) {
            scoped_temp_dir dir;
            write_file(dir.file("a.lzh"), archive);
            // p prints the entry to standard output and q keeps lhasa's own messages out of it, so
            // r.out can be compared with the data.
            const run_result r = run_program("/usr/bin/lhasa", {"pq", "a.lzh"}, dir.path());
            EXPECT_EQ(r.status, 0) << r.err;
            // Compared inside EXPECT_TRUE, so a failure prints one sentence and not up to a
            // megabyte of binary data.
            EXPECT_TRUE(r.out == std::string(c.data.begin(), c.data.end())) << "lhasa pq gives other bytes";
        }
    }
}

TEST(LhaArchive, ReadBackFindsAnyDifference) {
    const bytes data(5000, 0x31);
    const archive_entry entry{"tonvex.bin", data.data(), data.size(), 0};
    FILE* f = temporary_stream();
    ASSERT_EQ(write_archive(f, entry), archive_status::ok);
    std::string problem;
    bytes other = data;
    // The last of the 5000 bytes, so a comparison that stops early would miss it.
    other[4999] = 0x32;
    const struct {
        const char* what;
        archive_entry expected;
    } cases[] = {
        {"other data", {"tonvex.bin", other.data(), other.size(), 0}},
        {"shorter data", {"tonvex.bin", data.data(), 4999, 0}},
        {"another name", {"other.bin", data.data(), data.size(), 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(archive_holds(f, c.expected, problem));
        EXPECT_NE(problem, "");
    }
    // The same stream has been read for each row by now, so this also proves that a failed
    // comparison leaves the archive intact and readable again.
    EXPECT_TRUE(archive_holds(f, entry, problem));
    std::fclose(f);
}

// Data whose packed form some reader would misread are refused before a
// byte is written, so that the archive's old bytes and the data stay as
// they were. The encoder decides it; this one always says so.
TEST(LhaArchive, AFormNotEveryReaderReadsIsNeverWritten) {
    const bytes data(5000, 0x31);
    const archive_entry entry{"tonvex.bin", data.data(), data.size(), 0};
    FILE* f = temporary_stream();
    const entry_packer unreadable = [](const uint8_t* in, std::size_t size) {
        // The packing is real and only the flag is changed, so the refusal can come from nothing
        // but `readable`.
        packed_entry packed = pack_lh5(in, size);
        packed.readable = false;
        return packed;
    };
    EXPECT_EQ(write_archive(f, entry, unreadable), archive_status::unreadable);
    EXPECT_EQ(std::fseek(f, 0, SEEK_END), 0);
    // The end lies at offset 0: not even the header was written before the refusal.
    EXPECT_EQ(std::ftell(f), 0L);
    std::fclose(f);
}

}  // namespace
