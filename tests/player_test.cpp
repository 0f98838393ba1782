// What a real YM player makes of tonvex's files: Debian's stymulator renders
// them with ym2wav. Its YM3 loading is sound, and so is its reading of the
// YM5 texts; it reads YM5 register data from the wrong offset, so the audio
// tests use YM3. Only the audio samples (the WAV data chunk) are compared.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <sstream>

#include "test_support.hpp"
#include "version.hpp"

namespace {

const char ym2wav[] = "/usr/bin/ym2wav";
constexpr int samples_per_frame = 882;  // 44100 Hz at 50 frames per second
constexpr int render_block = 1024;      // samples the player renders at a time

class Player : public testing::Test {
  protected:
    void SetUp() override {
        if (access(ym2wav, X_OK) != 0) GTEST_SKIP() << ym2wav << " is missing: apt-get install stymulator";
    }
};

struct render {
    int status = -1;
    std::string console;
    std::vector<int16_t> samples;  // mono, 16 bits
};

render play(const scoped_temp_dir& dir, const std::string& ym) {
    render r;
    const run_result run = run_program(ym2wav, {ym, "out.wav"}, dir.path());
    r.status = run.status;
    r.console = run.out;
    const bytes wav = file_exists(dir.file("out.wav")) ? read_file(dir.file("out.wav")) : bytes{};
    std::remove(dir.file("out.wav").c_str());
    // RIFF chunks after the 12-byte file header; little-endian sizes.
    for (std::size_t at = 12; at + 8 <= wav.size();) {
        const uint32_t size = wav[at + 4] | wav[at + 5] << 8 | wav[at + 6] << 16 | uint32_t{wav[at + 7]} << 24;
        const std::string id(wav.begin() + static_cast<long>(at), wav.begin() + static_cast<long>(at) + 4);
        if (id == "fmt ") {
            EXPECT_EQ(wav[at + 10], 1) << "mono";
            EXPECT_EQ(wav[at + 22], 16) << "16-bit samples";
        } else if (id == "data") {
            for (std::size_t i = at + 8; i + 1 < at + 8 + size && i + 1 < wav.size(); i += 2)
                r.samples.push_back(static_cast<int16_t>(wav[i] | wav[i + 1] << 8));
        }
        at += 8 + size + (size & 1);
    }
    return r;
}

run_result tonvex(const scoped_temp_dir& dir, std::vector<std::string> args) {
    run_result r = run_program(TONVEX_BINARY, args, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    return r;
}

std::size_t expected_samples(std::size_t frames) {
    const std::size_t blocks = (samples_per_frame * frames + render_block - 1) / render_block;
    return (blocks + 1) * render_block;
}

TEST_F(Player, EveryExampleInYm3AndItsArchive) {
    for (const char* example : {"arpeggio", "envelope", "pauses"}) {
        SCOPED_TRACE(example);
        scoped_temp_dir dir;
        const std::string log = SOURCE_DIR "/examples/" + std::string(example) + ".psg";
        tonvex(dir, {"-ym3", log, "plain.ym"});
        const std::size_t frames = (read_file(dir.file("plain.ym")).size() - 4) / 14;
        const render plain = play(dir, "plain.ym");
        ASSERT_EQ(plain.status, 0) << plain.console;
        EXPECT_EQ(plain.samples.size(), expected_samples(frames));
        const auto loud = std::count_if(plain.samples.begin(), plain.samples.end(), [](int16_t s) { return s != 0; });
        EXPECT_GT(loud, 0) << "the tune is heard";
#ifdef LHA_BINARY
        ASSERT_EQ(symlink(LHA_BINARY, dir.file("lha").c_str()), 0);
        tonvex(dir, {"-ym3", "-c", log, "packed.ym"});
        const render packed = play(dir, "packed.ym");
        ASSERT_EQ(packed.status, 0) << packed.console;
        EXPECT_TRUE(packed.samples == plain.samples) << "the archive plays as the plain file";
#else
        std::fprintf(stderr, "lha is not built: the archived form is not played\n");
#endif
    }
}

// Stream 13 with the envelope shape's current value in every frame, instead
// of 0xFF where the frame does not write it: what a literal register dump
// would hold, and what makes players restart the envelope every frame.
bytes with_shape_in_every_frame(bytes ym3) {
    const std::size_t frames = (ym3.size() - 4) / 14;
    uint8_t current = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        uint8_t& b = ym3[4 + 13 * frames + f];
        if (b == 0xFF) {
            b = current;
        } else {
            current = b;
        }
    }
    return ym3;
}

TEST_F(Player, TheShapeMarkKeepsTheEnvelopeExample) {
    scoped_temp_dir dir;
    tonvex(dir, {"-ym3", SOURCE_DIR "/examples/envelope.psg", "marked.ym"});
    write_file(dir.file("literal.ym"), with_shape_in_every_frame(read_file(dir.file("marked.ym"))));
    const render marked = play(dir, "marked.ym");
    const render literal = play(dir, "literal.ym");
    ASSERT_EQ(marked.samples.size(), literal.samples.size());
    EXPECT_FALSE(marked.samples == literal.samples) << "restarting the envelope every frame must be heard";
}

// Normalised autocorrelation of the samples at a lag of `lag` samples.
double autocorrelation(const std::vector<int16_t>& s, std::size_t from, std::size_t to, std::size_t lag) {
    double mean = 0;
    for (std::size_t i = from; i < to; ++i) mean += s[i];
    mean /= static_cast<double>(to - from);
    double both = 0, first = 0, second = 0;
    for (std::size_t i = from; i + lag < to; ++i) {
        const double a = s[i] - mean;
        const double b = s[i + lag] - mean;
        both += a * b;
        first += a * a;
        second += b * b;
    }
    return both / std::sqrt(first * second);
}

TEST_F(Player, OneShapeWriteIsOneUninterruptedEnvelope) {
    // Tone and noise off, volume A in envelope mode, shape 0x0E (a triangle)
    // written once, envelope period 100: one ramp takes 256 x 100 clocks of
    // 2 MHz, 12.8 ms, so the triangle repeats every 25.6 ms = 1129 samples.
    // A frame is 882 samples. Played as one envelope, the sound repeats at the
    // triangle's period; restarted every frame, it repeats every 882 samples
    // instead and matches itself badly 1129 samples on. That is the measure.
    bytes events = {0x07, 0x3F, 0x0B, 100, 0x0C, 0, 0x0D, 0x0E, 0x08, 0x10, 0xFF};
    events.insert(events.end(), 99, 0xFF);
    scoped_temp_dir dir;
    write_file(dir.file("t.psg"), psg_log(events));
    tonvex(dir, {"-ym3", "t.psg", "marked.ym"});
    write_file(dir.file("literal.ym"), with_shape_in_every_frame(read_file(dir.file("marked.ym"))));
    const render marked = play(dir, "marked.ym");
    const render literal = play(dir, "literal.ym");
    constexpr std::size_t period = 1129;
    // Leave out the first frames, where the player's output filter settles.
    const std::size_t from = 10 * samples_per_frame;
    const std::size_t to = 90 * samples_per_frame;
    ASSERT_GE(marked.samples.size(), to);
    ASSERT_GE(literal.samples.size(), to);
    const double kept = autocorrelation(marked.samples, from, to, period);
    const double restarted = autocorrelation(literal.samples, from, to, period);
    EXPECT_GT(kept, 0.95) << "tonvex's file plays one uninterrupted triangle";
    EXPECT_LT(restarted, 0.8) << "the measure tells a restarted envelope apart";
}

// The three lines ym2wav prints for the texts: after its "Generating wav
// file from" line, the song name, the author and the comment in brackets.
std::vector<std::string> text_lines(const std::string& console) {
    std::istringstream in(console);
    std::string line;
    std::vector<std::string> lines;
    bool after = false;
    while (std::getline(in, line) && lines.size() < 3) {
        if (after) lines.push_back(line);
        if (line.rfind("Generating wav file from", 0) == 0) after = true;
    }
    return lines;
}

TEST_F(Player, ReadsTheYm5Texts) {
    const std::string default_comment = std::string("(Converted with TONVEX ") + tonvex_version + ")";
    const struct {
        const char* what;
        std::vector<std::string> options;
        std::vector<std::string> lines;
    } cases[] = {
        {"the defaults", {}, {"PSG Tune", "Unknown", default_comment}},
        {"blanks and UTF-8",
         {"-name", "Nöel  in  Space", "-author", "Jörg ½", "-comment", "ripped live, 50 Hz"},
         {"Nöel  in  Space", "Jörg ½", "(ripped live, 50 Hz)"}},
        {"the name alone", {"-name", "Only a name"}, {"Only a name", "Unknown", default_comment}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scoped_temp_dir dir;
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-ym5", SOURCE_DIR "/examples/pauses.psg", "t.ym"});
        tonvex(dir, args);
        const render r = play(dir, "t.ym");
        EXPECT_EQ(text_lines(r.console), c.lines) << r.console;
    }
}

// The README's warning about this player, shown: a YM5 file at the YM3
// players' 2 MHz and 50 Hz renders unlike its YM3 twin, and exactly like a
// YM3 file whose register data are the YM5 file's bytes from the song name
// (offset 34) on.
TEST_F(Player, ReadsYm5RegisterDataFromTheSongNameOn) {
    scoped_temp_dir dir;
    const std::string log = SOURCE_DIR "/examples/arpeggio.psg";
    tonvex(dir, {"-ym3", log, "a3.ym"});
    tonvex(dir, {"-ym5", "-cfreq", "2000000", "-ifreq", "50", log, "a5.ym"});
    const bytes ym5 = read_file(dir.file("a5.ym"));
    const std::size_t frames = (read_file(dir.file("a3.ym")).size() - 4) / 14;
    constexpr std::size_t song_name_offset = 34;  // bytes: the YM5 header's fixed fields
    ASSERT_GT(ym5.size(), song_name_offset + 14 * frames);
    bytes shifted(ym5.begin() + song_name_offset - 4, ym5.begin() + static_cast<long>(song_name_offset + 14 * frames));
    const std::string ym3_id = "YM3!";
    std::copy(ym3_id.begin(), ym3_id.end(), shifted.begin());
    write_file(dir.file("shifted.ym"), shifted);

    const render ym3 = play(dir, "a3.ym");
    const render as_ym5 = play(dir, "a5.ym");
    const render misread = play(dir, "shifted.ym");
    ASSERT_EQ(as_ym5.samples.size(), ym3.samples.size());
    EXPECT_NE(as_ym5.samples, ym3.samples);
    EXPECT_EQ(as_ym5.samples, misread.samples);
}

}  // namespace
