// Archives read back by every LHA reader that is installed: lhasa, unar,
// 7-Zip (7zz), libarchive (bsdtar) and jLHA (jlha, on a subset: each run
// starts a JVM). Readers that are missing are named and skipped. The table
// keeps every input that once failed in one of them, with the reader's rule
// it broke; the end rules themselves are tested on their own below.

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "archive_writer.hpp"
#include "bit_writer.hpp"
#include "lh5_blocks.hpp"
#include "lh5_tables.hpp"
#include "test_support.hpp"

namespace {

struct reader {
    const char* name;
    const char* program;
    // Reads tonvex.bin back from a.lzh in `dir`.
    bytes (*read)(const scoped_temp_dir& dir);
};

bytes stdout_of(const char* program, const std::vector<std::string>& args, const scoped_temp_dir& dir) {
    const run_result r = run_program(program, args, dir.path());
    if (r.status != 0) return bytes{'f', 'a', 'i', 'l', 'e', 'd'};
    return bytes(r.out.begin(), r.out.end());
}

const reader readers[] = {
    {"lhasa", "/usr/bin/lhasa",
     [](const scoped_temp_dir& d) {
         return stdout_of("/usr/bin/lhasa", {"pq", "a.lzh"}, d);
     }},
    {"unar", "/usr/bin/unar",
     [](const scoped_temp_dir& d) {
         return stdout_of("/usr/bin/unar", {"-q", "-o", "-", "a.lzh"}, d);
     }},
    {"7zz", "/usr/bin/7zz",
     [](const scoped_temp_dir& d) {
         return stdout_of("/usr/bin/7zz", {"e", "-so", "a.lzh"}, d);
     }},
    {"bsdtar", "/usr/bin/bsdtar",
     [](const scoped_temp_dir& d) {
         return stdout_of("/usr/bin/bsdtar", {"-xOf", "a.lzh"}, d);
     }},
    {"jlha", "/usr/bin/jlha",
     [](const scoped_temp_dir& d) {
         run_program("/usr/bin/jlha", {"xw=" + d.file("j"), "a.lzh"}, d.path());
         return file_exists(d.file("j/tonvex.bin")) ? read_file(d.file("j/tonvex.bin")) : bytes{'n', 'o', 'n', 'e'};
     }},
};
constexpr std::size_t jlha_reader = 4;

struct reader_case {
    std::string what;
    bytes data;
    bool with_jlha;
};

bytes random_bytes(std::size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    bytes b(size);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

bytes mixed(std::size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    bytes b;
    while (b.size() < size) {
        switch (rng() % 3) {
        case 0: b.insert(b.end(), 1 + rng() % 300, static_cast<uint8_t>(rng())); break;
        case 1:
            for (int i = static_cast<int>(rng() % 50); i > 0; --i) b.push_back(static_cast<uint8_t>(rng()));
            break;
        default:
            if (b.size() > 10) {
                const std::size_t from = rng() % b.size();
                const std::size_t n = std::min<std::size_t>(3 + rng() % 200, b.size() - from);
                const bytes copy(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
                b.insert(b.end(), copy.begin(), copy.end());
            }
        }
    }
    b.resize(size);
    return b;
}

bytes example_ym(const char* example, const char* layout) {
    scoped_temp_dir dir;
    run_program(TONVEX_BINARY, {layout, SOURCE_DIR "/examples/" + std::string(example), "t.ym"}, dir.path());
    return read_file(dir.file("t.ym"));
}

std::vector<reader_case> reader_cases() {
    bytes tail_run = {0xF6, 0xF6, 0xF6};
    tail_run.insert(tail_run.end(), 41, 0x10);
    std::vector<reader_case> cases = {
        {"empty", {}, true},
        // Data of 7 bytes or fewer: libarchive takes them for padding.
        {"one byte 00", {0x00}, true},
        {"one byte 42", {0x42}, true},
        {"two equal bytes", {0x42, 0x42}, true},
        {"three equal bytes", {0x42, 0x42, 0x42}, true},
        {"00 01", {0x00, 0x01}, true},
        {"00 01 02 03", {0x00, 0x01, 0x02, 0x03}, true},
        {"YM3! alone, the shortest file tonvex writes", {'Y', 'M', '3', '!'}, true},
        // A last copy whose zero-bit position code starts on the data's last
        // byte boundary: jLHA lost its 40 bytes.
        {"a run after three literals", tail_run, true},
        // Read only because the last symbol gets the longest code of its
        // table: without that, unar's lookahead passes the end.
        {"10 46 10 10 10 10 55 10 C8 10", {0x10, 0x46, 0x10, 0x10, 0x10, 0x10, 0x55, 0x10, 0xC8, 0x10}, true},
        {"a run of 256", bytes(256, 0), true},
        {"a run of 257", bytes(257, 0), true},
        {"a run of 65536", bytes(65536, 0), true},
    };
    for (const char* example : {"arpeggio", "envelope", "pauses"}) {
        for (const char* layout : {"-ym3", "-ym5"}) {
            cases.push_back({std::string(example) + " " + layout, example_ym(example, layout), true});
        }
    }
    // Random sizes of random and mixed bytes; jLHA on every tenth.
    std::mt19937 sizes(11);
    for (uint32_t i = 0; i < 120; ++i) {
        const std::size_t size = i < 40 ? sizes() % 64 : i < 80 ? sizes() % 4096 : sizes() % (300 * 1024);
        const bytes data = i % 2 ? random_bytes(size, i) : mixed(size, i);
        cases.push_back({"generated " + std::to_string(i) + ", " + std::to_string(size) + " bytes", data, i % 10 == 0});
    }
    cases.push_back({"1 MiB mixed", mixed(1 << 20, 99), true});
    return cases;
}

TEST(LhaReaders, EveryReaderReadsEveryArchive) {
    // The readers are Linux programs; CI reads the Windows build's archives
    // with them on Linux.
    SKIP_ON_WINDOWS("the LHA readers are Linux programs, which do not run under wine");
    std::vector<const reader*> present;
    for (const reader& r : readers) {
        if (access(r.program, X_OK) == 0) {
            present.push_back(&r);
        } else {
            std::fprintf(stderr, "%s is not installed: its reads are skipped\n", r.name);
        }
    }
    if (present.empty()) GTEST_SKIP() << "no LHA reader is installed";
    for (const reader_case& c : reader_cases()) {
        SCOPED_TRACE(c.what);
        scoped_temp_dir dir;
        FILE* f = std::fopen(dir.file("a.lzh").c_str(), "w+b");
        ASSERT_NE(f, nullptr);
        const archive_entry entry{"tonvex.bin", c.data.data(), c.data.size(), 0x5A9285C9};
        ASSERT_EQ(write_archive(f, entry), archive_status::ok);
        std::fclose(f);
        for (const reader* r : present) {
            if (r == &readers[jlha_reader] && !c.with_jlha) continue;
            EXPECT_TRUE(r->read(dir) == c.data) << r->name << " reads other bytes";
        }
    }
}

// The compressed data of one byte, field by field. The short form (tables of
// one symbol, a zero-bit code) would take 52 bits, 7 bytes, which libarchive
// refuses; the encoder writes every table out instead.
TEST(LhaBlocks, OneByteExactly) {
    const uint8_t data[] = {0x42};
    // 0000000000000001    one code
    // 00100               T table: 4 lengths
    // 000 000 001 00 001  T lengths 0, 0, 1, (skip none), 1: symbols 2 and 3
    // 001000011           C table: 67 lengths, in T codes:
    // 1                     T 3: length 1 for C symbol 0 (added, never used)
    // 0 000101101           T 2: 20 + 45 zeros
    // 1                     T 3: length 1 for C symbol 0x42
    // 1110                P table: 14 lengths
    // 001 000 x 12 001    P lengths 1, twelve 0, 1 (added, no copy uses them)
    // 1                   the literal 0x42
    // 0                   padding
    const std::vector<uint8_t> expected = {0x00, 0x01, 0x20, 0x04, 0x24, 0x38, 0x5B,
                                           0xE2, 0x00, 0x00, 0x00, 0x00, 0x06};
    bool readable = false;
    EXPECT_EQ(lh5_encode(data, 1, readable), expected);
    EXPECT_TRUE(readable);
}

// Without the other forms of the last block, the plain form of a one-byte
// file breaks libarchive's rule: the encoder says so rather than hand on
// data that a reader cannot open, and the archive is not written.
TEST(LhaBlocks, NoReadableFormIsAFailure) {
    const uint8_t data[] = {0x42};
    lh5_tuning plain_only;
    plain_only.last_block_forms = false;
    bool readable = true;
    lh5_encode(data, 1, readable, plain_only);
    EXPECT_FALSE(readable);
    lh5_encode(data, 1, readable);
    EXPECT_TRUE(readable);
}

// Each end rule on its own, on made-up layouts of the last block.
TEST(LhaBlocks, EndRules) {
    const struct {
        const char* what;
        lh5_end_facts facts;
        std::vector<lh5_lookup> lookups;
        bool readable;
    } cases[] = {
        {"a long block, codes well before the end", {0, 200}, {{100, 10}, {150, 10}}, true},
        {"a lookahead of 10 bits passing the padded end", {0, 200}, {{195, 10}}, false},
        {"the same lookahead just reaching it", {0, 198}, {{190, 10}}, true},  // padded end 200
        {"a short longest code looks ahead less", {0, 200}, {{197, 3}}, true},
        {"a longest code of 12 looks ahead 10 only", {0, 200}, {{190, 12}}, true},
        {"a zero-bit code before the end", {0, 197}, {{197, 0}}, true},
        {"a zero-bit code right at a byte-boundary end", {0, 200}, {{200, 0}}, false},
        {"a last block of 56 bits", {0, 56}, {}, false},
        {"a last block of 57 bits, padded to 64", {0, 57}, {}, true},
        {"a last block starting 60 bits before the end", {140, 200}, {}, true},
        {"a last block starting 56 bits before the padded end", {144, 197}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(lh5_end_is_readable(c.facts, c.lookups), c.readable);
    }
}

}  // namespace
