// The unpackers for the target machines, run in emulation by their runners
// (z80track, m68ktrack), against decode on a table of tracks: every stream
// of the examples, packer tracks of the shapes that stretch the format,
// random tracks with every choice the format leaves open, hand-made tracks
// for each rule, and the tracks decode refuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>

#include "decoder_fixtures.hpp"
#include "packer.hpp"
#include "tape_image.hpp"
#ifdef Z80TRACK_BINARY
#include "z80_tape.hpp"
#endif
#include "test_support.hpp"
#include "track_packer.hpp"

namespace {

struct runner {
    const char* name;
    const char* path;  // empty where the assembler or the emulator was missing
    const char* missing;
};

const runner runners[] = {
#ifdef Z80TRACK_BINARY
    {"z80", Z80TRACK_BINARY, ""},
#else
    {"z80", "", "pasmo or libz80ex-dev is missing"},
#endif
#ifdef M68KTRACK_BINARY
    {"m68k", M68KTRACK_BINARY, ""},
#else
    {"m68k", "", "binutils-m68k-linux-gnu or qemu-user is missing"},
#endif
};

void PrintTo(const runner& r, std::ostream* os) {
    *os << r.name;
}

struct named_track {
    std::string name;
    bytes track;
};

class TargetUnpacker : public testing::TestWithParam<runner> {
  protected:
    void SetUp() override {
        if (GetParam().path[0] == '\0') GTEST_SKIP() << GetParam().missing;
    }

    // The runner's bytes and status equal decode's: status 0 with the whole
    // output where decode unpacks the track, 1 with the bytes before the
    // refusal where decode refuses it.
    void expect_as_decode(const named_track& t) {
        expect_as_decode(t, {});
        if (also_whole_) expect_as_decode({t.name + " (trk_unpack)", t.track}, {"-whole"});
        // The 68000 unpacker also with each run read ahead of its need,
        // as the frame routine reads them.
        if (std::string(GetParam().name) == "m68k") expect_as_decode({t.name + " (trk_ahead)", t.track}, {"-ahead"});
    }

    void expect_as_decode(const named_track& t, std::vector<std::string> options) {
        const decoded want = decode_bytes(t.track);
        write_file(dir_.file("t.trk"), t.track);
        options.insert(options.end(), {"t.trk", "t.out"});
        const run_result got = run_program(GetParam().path, options, dir_.path(), {}, 120);
        const int want_status = want.status == decode_status::ok ? 0 : 1;
        EXPECT_EQ(got.status, want_status) << t.name << "\n" << got.out << got.err;
        const bytes out = read_file(dir_.file("t.out"));
        EXPECT_EQ(out.size(), want.raw.size()) << t.name;
        EXPECT_TRUE(out == want.raw) << t.name;
        // KEEP_FAILED_TRACKS=DIR keeps each track that fails, for a runner's trace.
        const bool failed = got.status != want_status || out != want.raw;
        if (failed && std::getenv("KEEP_FAILED_TRACKS")) {
            std::string name = t.name;
            for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
            write_file(std::string(std::getenv("KEEP_FAILED_TRACKS")) + "/" + name + ".trk", t.track);
        }
    }

    void expect_all_as_decode(const std::vector<named_track>& tracks) {
        for (const named_track& t : tracks) {
            expect_as_decode(t);
            if (HasFatalFailure()) return;
        }
    }

    scoped_temp_dir dir_;
    bool also_whole_ = false;  // each track also through the whole-track form
};

bytes packed(const bytes& stream) {
    pack_result result;
    EXPECT_EQ(pack_stream(stream.data(), stream.size(), pack_options{}, result), pack_status::ok);
    return result.track;
}

// A track made by hand, the rows' way: mapper entries as numbers and
// phrases as their bytes alone.
struct mapper_entry {
    int bits, code, realbyte;
};

bytes hand_track(int length, const std::vector<mapper_entry>& mapper, const std::vector<bytes>& phrases,
                 const bytes& bit_stream) {
    std::vector<bytes> entries;
    for (const mapper_entry& e : mapper) {
        entries.push_back(
            {static_cast<uint8_t>(e.bits), static_cast<uint8_t>(e.code), static_cast<uint8_t>(e.realbyte)});
    }
    std::vector<bytes> records;
    for (const bytes& p : phrases) {
        records.push_back({static_cast<uint8_t>(p.size())});
        records.back().insert(records.back().end(), p.begin(), p.end());
    }
    return track_of(static_cast<uint16_t>(length), entries, records, bit_stream);
}

// A runner ends with status 2, naming the cause, on what no test track is:
// output without end (a count of 2^25 bytes past a length of 3), a device
// that reads without end, and a directory.
TEST_P(TargetUnpacker, RunawaysAndNonTracksEndWithStatus2) {
    bit_writer b;
    b.repeat_prefix(1u << 25, 26), b.bits(0, 1);
    write_file(dir_.file("runaway.trk"), hand_track(3, {{1, 0, 0x5E}}, {}, b.finish()));
    make_dir(dir_.file("sub"));
    for (const char* input : {"runaway.trk", "/dev/zero", "sub"}) {
        SCOPED_TRACE(input);
        const run_result r = run_program(GetParam().path, {input, "t.out"}, dir_.path(), {}, 120);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(input), std::string::npos) << r.err;
    }
}

TEST_P(TargetUnpacker, EveryStreamOfTheExamples) {
    also_whole_ = true;
    std::vector<named_track> tracks;
    for (const char* example : {"arpeggio", "envelope", "pauses"}) {
        for (const char* layout : {"-ym3", "-ym5"}) {
            for (bool as : {false, true}) {
                std::vector<std::string> args{layout};
                if (as) args.push_back("-as");
                args.push_back(std::string(SOURCE_DIR) + "/examples/" + example + ".psg");
                args.push_back("t.ym");
                ASSERT_EQ(run_program(TONVEX_BINARY, args, dir_.path()).status, 0);
                for (int r = 0; r < 14; ++r) {
                    const run_result p =
                        run_program(TRACKPACK_BINARY, {"-r", std::to_string(r), "t.ym", "r.trk"}, dir_.path());
                    ASSERT_EQ(p.status, 0) << p.err;
                    tracks.push_back(
                        {std::string(example) + layout + (as ? " -as" : "") + " register " + std::to_string(r),
                         read_file(dir_.file("r.trk"))});
                }
            }
        }
    }
    tracks.push_back({"the shipped song.trk", read_file(std::string(SOURCE_DIR) + "/examples/song.trk")});
    expect_all_as_decode(tracks);
}

TEST_P(TargetUnpacker, PackerTracksThatStretchTheFormat) {
    std::mt19937 rng(28);
    std::vector<named_track> tracks;
    // Runs: one value, and counts around the 3-bit, 16-bit and chunk steps.
    tracks.push_back({"one value, 65535 times", packed(bytes(65535, 0x3C))});
    for (int n : {1, 7, 8, 127, 128, 129, 255, 256, 257, 4000}) {
        bytes s;
        for (int v = 0; v < 6; ++v) s.insert(s.end(), n, static_cast<uint8_t>(v * 40));
        tracks.push_back({"runs of " + std::to_string(n), packed(s)});
    }
    // A skewed alphabet: the rare values get codes of 16 bits and more.
    bytes skewed;
    for (int i = 0; i < 30000; ++i) {
        int v = 0;
        while (v < 40 && rng() % 2 == 0) ++v;
        skewed.push_back(static_cast<uint8_t>(v));
    }
    tracks.push_back({"skewed alphabet", packed(skewed)});
    // All 255 values a track can hold, each once, then at random.
    bytes wide;
    for (int v = 0; v < 255; ++v) wide.push_back(static_cast<uint8_t>(v));
    for (int i = 0; i < 5000; ++i) wide.push_back(static_cast<uint8_t>(rng() % 255));
    tracks.push_back({"255 values", packed(wide)});
    // Long phrases repeated, with variations between them.
    bytes phrased;
    bytes motif;
    for (int i = 0; i < 100; ++i) motif.push_back(static_cast<uint8_t>(rng() % 12));
    for (int i = 0; i < 300; ++i) {
        phrased.insert(phrased.end(), motif.begin(), motif.end());
        phrased.push_back(static_cast<uint8_t>(200 + i % 7));
    }
    tracks.push_back({"long phrases", packed(phrased)});
    // A 40 KB stream shaped like music: notes held, slides and rests.
    bytes music;
    while (music.size() < 40000) {
        const uint8_t note = static_cast<uint8_t>(rng() % 24);
        const int held = 1 + static_cast<int>(rng() % 12);
        for (int i = 0; i < held; ++i) music.push_back(note);
        if (rng() % 5 == 0) music.insert(music.end(), 1 + rng() % 20, 0);
    }
    tracks.push_back({"40 KB of music", packed(music)});
    expect_all_as_decode(tracks);
}

// The test packer makes every choice the format leaves open at random:
// code lengths up to 126 bits, both prefix forms, counts of 0, empty
// phrases, padding bits.
TEST_P(TargetUnpacker, RandomTracksWithEveryChoiceOfTheFormat) {
    std::mt19937 rng(2028);
    std::vector<named_track> tracks;
    for (int i = 0; i < 150; ++i) {
        const std::size_t size = rng() % (i < 100 ? 300 : 3000);
        const int alphabet = 1 + static_cast<int>(rng() % (i % 3 == 0 ? 255 : 12));
        bytes stream;
        while (stream.size() < size) {
            const uint8_t v = static_cast<uint8_t>(rng() % alphabet);
            const std::size_t run = rng() % 4 == 0 ? 1 + rng() % 40 : 1;
            stream.insert(stream.end(), run, v);
        }
        stream.resize(size);
        tracks.push_back({"random track " + std::to_string(i), pack_track(stream, rng)});
    }
    expect_all_as_decode(tracks);
}

// Each rule of the format as decode applies it, on a track made by hand.
TEST_P(TargetUnpacker, EachRuleOfTheFormat) {
    also_whole_ = true;
    std::vector<named_track> tracks;

    // The worked example of the format: 0F 07 07 07 01 02.
    const bytes example = {0x00, 0x06, 0x03, 0x01, 0x00, 0x07, 0x02, 0x02, 0x0F,
                           0x82, 0x03, 0x00, 0x02, 0x01, 0x02, 0x56, 0x30};
    tracks.push_back({"the worked example", example});
    // The last run is given in full past a length of 5.
    bytes short_length = example;
    short_length[1] = 5;
    tracks.push_back({"the last run in full", short_length});
    tracks.push_back({"a track of length 0", hand_track(0, {{1, 0, 9}}, {}, {0xFF})});
    tracks.push_back({"an empty file", {}});
    tracks.push_back({"the length cut after one byte", {0x00}});

    // The shortest match wins: 0 (1 bit) and 0 1 (2 bits); the bits 0 1
    // read as 0, then 1...
    {
        bit_writer b;
        b.bits(0, 1), b.bits(0, 1), b.bits(0, 1), b.bits(1, 2), b.bits(0, 1), b.bits(0, 1);
        tracks.push_back(
            {"the shortest match wins", hand_track(3, {{2, 1, 0x22}, {1, 0, 0x11}, {2, 3, 0x33}}, {}, b.finish())});
    }
    // Of two equal codes the later wins, for a byte and for a phrase (whose
    // record is its own).
    {
        bit_writer b;
        b.bits(0, 1), b.bits(1, 1), b.bits(0, 1), b.bits(0, 1);
        tracks.push_back(
            {"the later of two equal codes wins",
             hand_track(2, {{1, 1, 0x44}, {1, 1, 0x55}, {0x81, 0, 0}, {0x81, 0, 1}}, {{1, 2}, {3, 4, 5}}, b.finish())});
    }
    // Entries that never match: code length 0, a code too large for its
    // length, an entry under a shorter one.
    {
        bit_writer b;
        for (int i = 0; i < 3; ++i) b.bits(0, 1), b.bits(1, 2);
        b.bits(0, 1), b.bits(0, 1);
        tracks.push_back(
            {"entries that never match are ignored",
             hand_track(4, {{0, 0, 0x66}, {1, 3, 0x77}, {2, 1, 0x88}, {3, 2, 0x99}, {1, 0, 0xAA}}, {}, b.finish())});
    }
    // Codes of 9, 64 and 126 bits: all zero bits but the last eight.
    for (int length : {9, 64, 126}) {
        bit_writer b;
        b.bits(0, 1), b.bits(0xA5, length), b.bits(0, 1), b.bits(1, 1), b.bits(0, 1), b.bits(0xFE, length);
        tracks.push_back({"codes of " + std::to_string(length) + " bits",
                          hand_track(3, {{length, 0xA5, 1}, {1, 1, 2}, {length, 0xFE, 3}}, {}, b.finish())});
    }
    // Count fields of every width, with 0, 1, the width's largest and the
    // long form of 1.
    for (int width = 3; width <= 16; ++width) {
        bit_writer b;
        b.repeat_prefix(0, width), b.bits(1, 1);
        b.repeat_prefix(1, width), b.bits(0, 1);
        b.repeat_prefix((1u << width) - 1, width), b.bits(1, 1);
        tracks.push_back(
            {"a count field of " + std::to_string(width) + " bits",
             hand_track(std::min(1 << width, max_track_length), {{1, 0, 0x10}, {1, 1, 0x11}}, {}, b.finish())});
    }
    // The long fields with small counts: no count, 3 of the phrase (code
    // 00, a flagged entry) and 2 of a byte (code 01), 5 bytes in all.
    for (int width = 17; width <= 31; ++width) {
        bit_writer b;
        b.repeat_prefix(0, width), b.bits(1, 1);
        b.repeat_prefix(3, width), b.bits(0, 2);
        b.repeat_prefix(2, width), b.bits(1, 2);
        tracks.push_back({"a count field of " + std::to_string(width) + " bits, small counts",
                          hand_track(5, {{1, 1, 0x10}, {0x82, 0, 0}, {2, 1, 0x20}}, {{9}}, b.finish())});
        // The row holds what it says: decode reads every one of its runs.
        const decoded want = decode_bytes(tracks.back().track);
        EXPECT_EQ(want.status, decode_status::ok) << width;
        EXPECT_EQ(want.raw, (bytes{9, 9, 9, 0x20, 0x20})) << width;
    }
    // A count that ends the track far past its length: the run in full.
    {
        bit_writer b;
        b.repeat_prefix(70000, 17), b.bits(0, 1);
        tracks.push_back(
            {"a last run of 70000 bytes past a length of 3", hand_track(3, {{1, 0, 0x5E}}, {}, b.finish())});
        bit_writer p;
        p.repeat_prefix(40000, 16), p.bits(1, 1);
        tracks.push_back({"a last run of 40000 phrases past a length of 3",
                          hand_track(3, {{1, 0, 0x5E}, {0x81, 1, 0}}, {{1, 2, 3}}, p.finish())});
    }
    // Empty phrases add nothing however often; 100 phrases of 100 bytes.
    {
        bit_writer b;
        b.repeat_prefix(1000, 10), b.bits(1, 1), b.bits(0, 1), b.bits(0, 1);
        tracks.push_back({"an empty phrase repeated", hand_track(1, {{1, 0, 0x42}, {0x81, 1, 0}}, {{}}, b.finish())});
        std::vector<mapper_entry> mapper;
        std::vector<bytes> phrases;
        for (int p = 0; p < 100; ++p) {
            mapper.push_back({0x80 | 7, p, p});
            bytes phrase;
            for (int i = 0; i < 100; ++i) phrase.push_back(static_cast<uint8_t>(p + i));
            phrases.push_back(phrase);
        }
        bit_writer c;
        for (int p = 99; p >= 0; p -= 3) c.bits(0, 1), c.bits(static_cast<uint32_t>(p), 7);
        tracks.push_back({"100 phrases of 100 bytes", hand_track(3400, mapper, phrases, c.finish())});
    }
    // A phrase index at or above the phrase count names an empty record.
    {
        bit_writer b;
        b.bits(0, 1), b.bits(1, 1), b.bits(0, 1), b.bits(0, 1);
        tracks.push_back({"an index past the records is an empty phrase",
                          hand_track(1, {{1, 0, 0x31}, {0x81, 1, 57}}, {}, b.finish())});
    }
    // A cut track reads zeros after its end: in the bit stream, inside a
    // phrase record, inside the mapper.
    {
        bit_writer b;
        b.bits(0, 1), b.bits(1, 1);
        tracks.push_back({"cut in the bit stream", hand_track(9, {{1, 0, 0x31}, {1, 1, 0x32}}, {}, b.finish())});
        bytes in_phrase = hand_track(40, {{1, 0, 0x31}, {0x81, 1, 0}}, {{1, 2, 3, 4, 5, 6, 7, 8}}, {});
        for (std::size_t cut = in_phrase.size() - 8; cut < in_phrase.size(); ++cut) {
            tracks.push_back({"cut inside a phrase record at " + std::to_string(cut),
                              bytes(in_phrase.begin(), in_phrase.begin() + static_cast<long>(cut))});
        }
        tracks.push_back({"cut inside the mapper", {0x00, 0x04, 0x02, 0x01, 0x00}});
    }

    // What decode refuses, and the bytes it writes before.
    tracks.push_back({"a code length of 127", hand_track(1, {{1, 0, 1}, {127, 0, 2}}, {}, {0x00})});
    tracks.push_back({"a code of 255", hand_track(1, {{8, 255, 2}}, {}, {0x00})});
    tracks.push_back({"a phrase index of 100", hand_track(1, {{0x81, 0, 100}}, {{1}}, {0x00})});
    {
        std::vector<mapper_entry> mapper(101, {0x81, 0, 0});
        tracks.push_back({"101 phrases", hand_track(1, mapper, std::vector<bytes>(101, bytes{1}), {0x00})});
    }
    tracks.push_back({"a phrase of 101 bytes", hand_track(1, {{0x81, 0, 0}}, {bytes(101, 7)}, {0x00})});
    {
        bit_writer b;
        b.bits(0, 1), b.bits(0, 1), b.bits(0, 1), b.bits(1, 1);
        tracks.push_back({"an unknown code", hand_track(5, {{1, 0, 0x31}}, {}, b.finish())});
        bit_writer c;
        c.bits(0, 1), c.bits(1, 1), c.bits(0, 1), c.bits(0, 1);
        tracks.push_back({"no code within 126 bits", hand_track(5, {{1, 1, 0x31}, {126, 1, 0x32}}, {}, c.finish())});
        bit_writer d;
        d.bits(0, 1), d.bits(0, 1);
        for (int i = 0; i < 30; ++i) d.bit(1);
        d.bit(0);
        tracks.push_back({"a count field of 32 bits", hand_track(5, {{1, 0, 0x31}}, {}, d.finish())});
        bit_writer e;
        e.bits(0, 1), e.bits(0, 1), e.repeat_prefix(0x7FFFFFFF, 31), e.bits(0, 1);
        tracks.push_back({"more than 2147483647 bytes", hand_track(5, {{1, 0, 0x31}}, {}, e.finish())});
        bit_writer f;
        f.repeat_prefix(0x40000000, 31), f.bits(1, 1);
        tracks.push_back(
            {"2^30 repeats of a phrase of 2", hand_track(5, {{1, 0, 0x31}, {0x81, 1, 0}}, {{1, 2}}, f.finish())});
        bit_writer g;
        g.bits(0, 1), g.bits(1, 1);
        tracks.push_back({"zero bits that decode to an empty phrase",
                          hand_track(5, {{1, 1, 0x31}, {0x81, 0, 0}}, {{}}, g.finish())});
    }
    expect_all_as_decode(tracks);
}

// The decoding tree of the worst mapper the format allows stays within the
// block's stated size: the runner faults any write past it.
TEST_P(TargetUnpacker, TheLargestTreeFitsItsBlock) {
    std::vector<mapper_entry> mapper;
    for (int i = 0; i < 255; ++i) {
        const int length = 126 - (i % 118);  // 8-bit codes below every zero prefix
        mapper.push_back({length, 0x80 | (i * 37 % 127), i});
    }
    bit_writer b;
    b.bits(0, 1), b.bits(mapper[3].code, mapper[3].bits);
    expect_as_decode({"255 entries of long codes", hand_track(1, mapper, {}, b.finish())});
}

#ifdef Z80TRACK_BINARY
// The block size that trackpack -tap counts on for each track, before it
// writes a tape, holds the block trk_init really takes: on the examples'
// tracks within the 3 bytes of alignment, and on the worst tree too.
TEST(Z80BlockBound, HoldsTheBlockTrkInitTakes) {
    scoped_temp_dir dir;
    std::vector<named_track> tracks;
    for (const char* example : {"arpeggio", "envelope", "pauses"}) {
        ASSERT_EQ(run_program(TONVEX_BINARY,
                              {"-ym5", std::string(SOURCE_DIR) + "/examples/" + example + ".psg", "t.ym"}, dir.path())
                      .status,
                  0);
        for (int r = 0; r < 14; ++r) {
            ASSERT_EQ(run_program(TRACKPACK_BINARY, {"-r", std::to_string(r), "t.ym", "r.trk"}, dir.path()).status, 0);
            tracks.push_back({std::string(example) + " register " + std::to_string(r), read_file(dir.file("r.trk"))});
        }
    }
    std::vector<mapper_entry> mapper;
    for (int i = 0; i < 255; ++i) mapper.push_back({126 - (i % 118), 0x80 | (i * 37 % 127), i});
    const named_track worst = {"255 entries of long codes", hand_track(1, mapper, {}, {0})};
    tracks.push_back(worst);
    constexpr std::size_t state_size = z80_tape_TRK_STATE_SIZE;  // as trackpack -tap counts it
    for (const named_track& t : tracks) {
        SCOPED_TRACE(t.name);
        write_file(dir.file("t.trk"), t.track);
        const run_result run = run_program(Z80TRACK_BINARY, {"t.trk", "t.out"}, dir.path());
        const std::size_t at = run.out.find("block bytes ");
        ASSERT_NE(at, std::string::npos) << run.out << run.err;
        const std::size_t used = std::stoul(run.out.substr(at + 12));
        const std::size_t bound = z80_block_bound(t.track, state_size);
        EXPECT_GE(bound, used);
        if (t.name != worst.name) {
            EXPECT_LE(bound, used + 3);
        }
    }
}
#endif

#ifdef Z80TRACK_BINARY
// trk_refill's flags in B: bit 0 where the run has nothing left to set up
// after this chunk or repetition (a player then calls trk_ahead for the
// stream), bit 1 where it had to read the run itself. z80track -refills
// calls trk_refill where a player would, without trk_ahead, so each new
// run is read there. Listed: the byte at which each call comes, and B.
TEST(Z80Refill, TheFlagsSayTheLastChunkOrRepetitionAndARunReadHere) {
    using calls = std::vector<std::pair<std::size_t, unsigned>>;
    const auto listed = [](const std::string& out) {
        calls got;
        std::size_t at = 0;
        while ((at = out.find("refill ", at)) != std::string::npos) {
            std::size_t byte = 0;
            unsigned b = 0;
            if (std::sscanf(out.c_str() + at, "refill %zu B %u", &byte, &b) == 2) got.push_back({byte, b});
            at += 7;
        }
        return got;
    };
    // 300 bytes of 0x11 go as chunks of 128 (set up by init), 86 and the
    // last 86; 5 of 0x22 are one chunk, the last, read at the call.
    bit_writer two_runs;
    two_runs.repeat_prefix(300, 9), two_runs.bits(0, 1), two_runs.repeat_prefix(5, 3), two_runs.bits(1, 1);
    // 4 repetitions of a phrase of 3, then a byte.
    bit_writer phrase_runs;
    phrase_runs.repeat_prefix(4, 3), phrase_runs.bits(0, 1), phrase_runs.bits(0, 1), phrase_runs.bits(1, 1);
    // 300 repetitions of a phrase of 2: the count's borrow, the last at 598.
    bit_writer long_phrase;
    long_phrase.repeat_prefix(300, 9), long_phrase.bits(0, 1);
    calls many;
    for (std::size_t byte = 2; byte < 598; byte += 2) many.push_back({byte, 0});
    many.push_back({598, 1});
    // 128 bytes (one chunk), then 129, read at the call, as halves of 64 and 65.
    bit_writer halves;
    halves.repeat_prefix(128, 8), halves.bits(0, 1), halves.repeat_prefix(129, 8), halves.bits(1, 1);
    const struct {
        const char* what;
        bytes track;
        calls want;
    } cases[] = {
        {"byte runs",
         hand_track(305, {{1, 0, 0x11}, {1, 1, 0x22}}, {}, two_runs.finish()),
         {{128, 0}, {214, 1}, {300, 3}}},
        {"a phrase run",
         hand_track(13, {{0x81, 0, 0}, {1, 1, 0x22}}, {{1, 2, 3}}, phrase_runs.finish()),
         {{3, 0}, {6, 0}, {9, 1}, {12, 3}}},
        {"300 repetitions", hand_track(600, {{0x81, 0, 0}, {1, 1, 0x22}}, {{5, 6}}, long_phrase.finish()), many},
        {"a run split in halves",
         hand_track(257, {{1, 0, 0x11}, {1, 1, 0x22}}, {}, halves.finish()),
         {{128, 2}, {192, 1}}},
    };
    scoped_temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir.file("t.trk"), c.track);
        const run_result run = run_program(Z80TRACK_BINARY, {"-refills", "t.trk", "t.out"}, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_file(dir.file("t.out")), decode_bytes(c.track).raw);
        EXPECT_EQ(listed(run.out), c.want);
    }
}
#endif

INSTANTIATE_TEST_SUITE_P(Runners, TargetUnpacker, testing::ValuesIn(runners),
                         [](const testing::TestParamInfo<runner>& info) { return std::string(info.param.name); });

}  // namespace
