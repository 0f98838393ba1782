// Upper bounds on what the two compressors make of a fixed corpus: the
// examples and the two composed tunes, as tracks of every register and as
// archives of their YM3 and YM5 files, and a made-up file whose statistics
// change part way (where blocks and far copies matter). Both compressors are
// deterministic, so the figures are exact on every machine. A change that
// makes compression worse fails here; when a change makes it better, lower
// the bound to the new figure. Never raise one.

#include <gtest/gtest.h>

#include <random>

#include "example_tunes.hpp"
#include "packer.hpp"
#include "test_support.hpp"
#ifdef TONVEX_HAVE_LHA_CORE
#include "lh5_blocks.hpp"
#endif

namespace {

// The YM3 and YM5 files of every example and composed tune.
struct corpus_file {
    std::string name;
    bytes ym;
};

const std::vector<corpus_file>& corpus() {
    static const std::vector<corpus_file> files = [] {
        std::vector<corpus_file> out;
        scoped_temp_dir dir;
        const run_result composed = run_program(COMPOSE_EXAMPLES, {"--long", dir.path()}, dir.path());
        EXPECT_EQ(composed.status, 0) << composed.err;
        const std::vector<std::string> logs = {SOURCE_DIR "/examples/arpeggio.psg", SOURCE_DIR "/examples/envelope.psg",
                                               SOURCE_DIR "/examples/pauses.psg", dir.file("suite.psg"),
                                               dir.file("rondo.psg")};
        for (const std::string& log : logs) {
            for (const char* layout : {"-ym3", "-ym5"}) {
                const run_result r = run_program(TONVEX_BINARY, {layout, log, "t.ym"}, dir.path());
                EXPECT_EQ(r.status, 0) << log;
                out.push_back({log + " " + layout, read_file(dir.file("t.ym"))});
            }
        }
        return out;
    }();
    return files;
}

// The tracks of the fourteen streams of a YM3 file: their bytes and runs.
struct tune_tracks_size {
    uint64_t bytes = 0, runs = 0;
};

tune_tracks_size packed_tune(const bytes& ym3, const pack_options& options) {
    const std::size_t frames = (ym3.size() - 4) / 14;
    tune_tracks_size total;
    for (std::size_t r = 0; r < 14; ++r) {
        pack_result packed;
        EXPECT_EQ(pack_stream(ym3.data() + 4 + r * frames, frames, options, packed), pack_status::ok);
        total.bytes += packed.track.size();
        total.runs += packed.stats.runs;
    }
    return total;
}

uint64_t tracks_of(const bytes& ym3) {
    return packed_tune(ym3, pack_options{}).bytes;
}

TEST(CompressionBounds, Tracks) {
    uint64_t total = 0;
    for (const corpus_file& f : corpus()) {
        if (f.ym.size() < 4 || f.ym[2] != '3') continue;  // the YM3 files: the same streams
        total += tracks_of(f.ym);
    }
    std::printf("tracks: %llu bytes\n", static_cast<unsigned long long>(total));
    EXPECT_LE(total, 4242u);
}

// A log shaped like the benchmark's music (see example_tunes.hpp). Its long
// repeats are best spelled by phrases of lengths that the fixed list of
// lengths skips.
TEST(CompressionBounds, MusicShapedTracks) {
    scoped_temp_dir dir;
    const uint64_t total = tracks_of(converted_music_shaped(dir));
    std::printf("music-shaped tracks: %llu bytes\n", static_cast<unsigned long long>(total));
    EXPECT_LE(total, 1171u);
}

// Tracks priced for the player's time as well (trackpack -fast): fewer
// runs, the bound on their bytes of their own. Both bounds, and the share of
// runs taken away, hold together: a price that gave up its runs' saving, or
// one that bought it with too many bytes, fails.
TEST(CompressionBounds, FastTracksTakeFewerRuns) {
    scoped_temp_dir dir;
    pack_options fast;
    fast.tuning.run_price = fast_run_price;
    std::vector<bytes> tunes = {converted_music_shaped(dir)};
    for (const corpus_file& f : corpus())
        if (f.ym.size() >= 4 && f.ym[2] == '3') tunes.push_back(f.ym);
    tune_tracks_size plain, priced;
    for (const bytes& ym3 : tunes) {
        const tune_tracks_size p = packed_tune(ym3, pack_options{});
        const tune_tracks_size q = packed_tune(ym3, fast);
        plain.bytes += p.bytes;
        plain.runs += p.runs;
        priced.bytes += q.bytes;
        priced.runs += q.runs;
    }
    std::printf("tracks: %llu bytes, %llu runs; -fast: %llu bytes, %llu runs\n",
                static_cast<unsigned long long>(plain.bytes), static_cast<unsigned long long>(plain.runs),
                static_cast<unsigned long long>(priced.bytes), static_cast<unsigned long long>(priced.runs));
    EXPECT_LE(priced.bytes, 5914u);
    EXPECT_LE(priced.runs, 2297u);
    EXPECT_LE(priced.runs * 100, plain.runs * 85);  // at least 15 % fewer runs
}

// Streams of a few short figures over a small alphabet, where a figure
// often begins with the byte the last one ended on and shares it. Phrases
// can cover every place some values occur, and then their entries no
// longer pay.
TEST(CompressionBounds, OverlappingFigures) {
    uint64_t total = 0;
    for (unsigned seed = 0; seed < 64; ++seed) {
        std::mt19937 rng(seed * 7919 + 1);
        const unsigned alphabet = 3 + rng() % 10;
        std::vector<bytes> figures(2 + rng() % 8);
        for (bytes& figure : figures) {
            figure.resize(2 + rng() % 5);
            for (uint8_t& b : figure) b = static_cast<uint8_t>(rng() % alphabet);
        }
        bytes stream;
        const std::size_t size = 200 + rng() % 2000;
        while (stream.size() < size) {
            const bytes& figure = figures[rng() % figures.size()];
            const bool shared = rng() % 2 == 0 && !stream.empty() && stream.back() == figure[0];
            stream.insert(stream.end(), figure.begin() + (shared ? 1 : 0), figure.end());
        }
        pack_result packed;
        ASSERT_EQ(pack_stream(stream.data(), stream.size(), pack_options{}, packed), pack_status::ok);
        total += packed.track.size();
    }
    std::printf("overlapping figures: %llu bytes\n", static_cast<unsigned long long>(total));
    EXPECT_LE(total, 13121u);
}

// A tone stream shaped like a tracker tune's: 32 patterns of 12 notes over
// 70 pitches, each note held 4 frames and then swung up and down in a
// vibrato for as long as it lasts (6 to 24 frames), and 64 patterns in a
// song order drawn at random. Most material comes back only a few times,
// in rows of notes that phrases of fixed lengths seldom fit; phrases that
// join the parse's neighbouring runs do.
TEST(CompressionBounds, TrackerShapedToneStream) {
    std::mt19937 rng(1);
    const int vibrato[] = {0, -2, -4, -2, 0, 2, 4, 2};
    struct note {
        int pitch, frames;
    };
    std::vector<std::vector<note>> patterns(32, std::vector<note>(12));
    for (std::vector<note>& pattern : patterns) {
        for (note& n : pattern) {
            n.pitch = 0x10 + 3 * static_cast<int>(rng() % 70);
            n.frames = 6 + 6 * static_cast<int>(rng() % 4);
        }
    }
    bytes stream;
    for (int k = 0; k < 64; ++k) {
        for (const note& n : patterns[rng() % patterns.size()])
            for (int f = 0; f < n.frames; ++f)
                stream.push_back(static_cast<uint8_t>(n.pitch + (f < 4 ? 0 : vibrato[(f - 4) % 8])));
    }
    ASSERT_EQ(stream.size(), 11472u);
    pack_result packed;
    ASSERT_EQ(pack_stream(stream.data(), stream.size(), pack_options{}, packed), pack_status::ok);
    std::printf("tracker-shaped tone stream: %zu bytes\n", packed.track.size());
    EXPECT_LE(packed.track.size(), 4183u);
}

// Sections of 70 to 89 bytes over 24 values, six of them, each coming back
// whole about three times in a random order, with a few stray bytes between:
// the phrase lengths that fit them best are seldom in the fixed list, and
// the search over every length finds them.
TEST(CompressionBounds, SectionsThatComeBackWhole) {
    uint64_t total = 0;
    for (unsigned seed = 1; seed <= 8; ++seed) {
        std::mt19937 rng(seed);
        std::vector<bytes> sections(6);
        for (bytes& section : sections) {
            section.resize(70 + rng() % 20);
            for (uint8_t& b : section) b = static_cast<uint8_t>(rng() % 24);
        }
        bytes stream;
        for (std::size_t k = 0; k < 3 * sections.size(); ++k) {
            const bytes& section = sections[rng() % sections.size()];
            stream.insert(stream.end(), section.begin(), section.end());
            for (unsigned stray = rng() % 6; stray > 0; --stray) stream.push_back(static_cast<uint8_t>(rng() % 24));
        }
        pack_result packed;
        ASSERT_EQ(pack_stream(stream.data(), stream.size(), pack_options{}, packed), pack_status::ok);
        total += packed.track.size();
    }
    std::printf("sections that come back whole: %llu bytes\n", static_cast<unsigned long long>(total));
    EXPECT_LE(total, 4606u);
}

// A figure of 80 bytes over 16 values that comes back once: a phrase with
// two occurrences pays, and the track holds the figure once.
TEST(CompressionBounds, AFigureThatComesBackOnce) {
    bytes figure;
    uint32_t x = 7;
    for (int i = 0; i < 80; ++i) {
        x = (x * 1103515245U + 12345U) & 0x7FFFFFFFU;
        figure.push_back(static_cast<uint8_t>((x >> 16) % 16));
    }
    bytes stream = figure;
    stream.insert(stream.end(), figure.begin(), figure.end());
    pack_result packed;
    ASSERT_EQ(pack_stream(stream.data(), stream.size(), pack_options{}, packed), pack_status::ok);
    EXPECT_LE(packed.track.size(), 88u);
}

#ifdef TONVEX_HAVE_LHA_CORE
// 150,000 bytes in three parts of other alphabets: blocks that follow the
// parts pay, and so does the rule against 3-byte copies from far back.
bytes changing_statistics() {
    std::mt19937 rng(3);
    bytes out;
    const auto part = [&](std::size_t size, uint8_t first, int letters) {
        for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(first + rng() % letters));
    };
    part(60000, 'a', 16);
    part(60000, 0x80, 16);
    part(30000, 'Q', 8);
    return out;
}

TEST(CompressionBounds, Archives) {
    uint64_t total = 0;
    bool readable = false;
    for (const corpus_file& f : corpus()) {
        total += lh5_encode(f.ym.data(), f.ym.size(), readable).size();
        EXPECT_TRUE(readable) << f.name;
    }
    std::printf("archives: %llu bytes\n", static_cast<unsigned long long>(total));
    EXPECT_LE(total, 5054u);
    const bytes changing = changing_statistics();
    const uint64_t changing_size = lh5_encode(changing.data(), changing.size(), readable).size();
    EXPECT_TRUE(readable);
    std::printf("changing statistics: %llu bytes\n", static_cast<unsigned long long>(changing_size));
    EXPECT_LE(changing_size, 81670u);
}
#endif

}  // namespace
