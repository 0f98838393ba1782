// The 68000 frame routine (players/m68k/psg_frame.s), played through
// m68ktrack -tune on every example tune and on a music-shaped log: each
// frame's chip writes must be the YM3 file's frame, masked to the chip's
// widths, with a register written only where its value changes (register
// 13 wherever its byte is not 0xFF); after the last frame a looping tune
// goes on from its loop frame; and the frames' cost is held to a bound.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "example_tunes.hpp"
#include "packer.hpp"
#include "test_support.hpp"

namespace {

constexpr int streams = 14;
constexpr unsigned widths[streams] = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F,
                                      0x3F, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F};
constexpr unsigned envelope_shape = 13, not_written = 0xFF;
// The bounds on a frame's cost, in 68000 cycles, from the call to the
// return, the chip writes included, as the routine stands (the examples
// measure at most 7,394 at worst and 1,172 on average); 1.5 % and 0.6 %
// of a 50 Hz ST frame of 160,256 cycles (2,404 and 962) are the aim. The
// frame after the last, which puts the loop frame's state back, costs
// more: at most 24,350 on arpeggio's loops.
constexpr double worst_bound = 7450, mean_bound = 1190, loop_worst_bound = 24500;

struct tune_run {
    std::vector<std::vector<std::pair<unsigned, unsigned>>> frames;  // each frame's writes
    double mean = 0;
    unsigned long worst = 0;
};

// Packs the YM3 file's 14 streams into dir as r0.trk to r13.trk.
void write_tracks(const scoped_temp_dir& dir, const bytes& ym) {
    const std::size_t frames = (ym.size() - 4) / streams;
    for (int r = 0; r < streams; ++r) {
        pack_result packed;
        ASSERT_EQ(pack_stream(ym.data() + 4 + r * frames, frames, pack_options{}, packed), pack_status::ok);
        write_file(dir.file("r" + std::to_string(r) + ".trk"), packed.track);
    }
}

tune_run play(const scoped_temp_dir& dir, long loop) {
    tune_run run;
    std::vector<std::string> args{"-tune", dir.path(), "-writes", dir.file("w.txt")};
    if (loop >= 0) args.insert(args.end(), {"-loop", std::to_string(loop)});
    const run_result r = run_program(M68KTRACK_BINARY, args, dir.path(), {}, 600);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::size_t at = r.out.find("cycles per frame mean ");
    EXPECT_NE(at, std::string::npos) << r.out;
    if (at == std::string::npos) return run;
    std::sscanf(r.out.c_str() + at, "cycles per frame mean %lf (%*f %%) worst %lu", &run.mean, &run.worst);
    std::istringstream lines(read_text(dir.file("w.txt")));
    for (std::string line; std::getline(lines, line);) {
        run.frames.emplace_back();
        std::istringstream words(line);
        for (std::string w; words >> w;) {
            unsigned reg = 0, value = 0;
            EXPECT_EQ(std::sscanf(w.c_str(), "%x=%x", &reg, &value), 2) << w;
            run.frames.back().push_back({reg, value});
        }
    }
    return run;
}

// The writes frame_play must make: frame f of the run plays the tune's
// frame f, or after the end the frame L + (f - F). Register 7's port bits
// read back as 0 in the test program.
void expect_writes(const tune_run& run, const bytes& ym, long loop) {
    const std::size_t frames = (ym.size() - 4) / streams;
    const std::size_t played = loop >= 0 ? 2 * frames - static_cast<std::size_t>(loop) : frames;
    ASSERT_EQ(run.frames.size(), played);
    unsigned chip[streams];
    bool known[streams] = {};
    for (std::size_t f = 0; f < played; ++f) {
        const std::size_t source = f < frames ? f : static_cast<std::size_t>(loop) + (f - frames);
        std::vector<std::pair<unsigned, unsigned>> want;
        for (unsigned r = 0; r < streams; ++r) {
            const unsigned byte = ym[4 + r * frames + source];
            const unsigned v = byte & widths[r];
            if (r == envelope_shape) {
                if (byte != not_written) want.push_back({r, v});
            } else if (!known[r] || chip[r] != v) {
                want.push_back({r, v});
                chip[r] = v;
                known[r] = true;
            }
        }
        ASSERT_EQ(run.frames[f], want) << "frame " << f << " (the tune's " << source << ")";
    }
}

TEST(M68kFrame, PlaysEveryExampleAsItsYm3FileWritingOnlyWhatChanges) {
    scoped_temp_dir dir;
    for (const char* example : {"arpeggio", "envelope", "pauses", "music-shaped"}) {
        SCOPED_TRACE(example);
        const bytes ym =
            std::string(example) == "music-shaped" ? converted_music_shaped(dir) : converted_example(dir, example);
        write_tracks(dir, ym);
        if (HasFatalFailure()) return;
        const tune_run run = play(dir, -1);
        expect_writes(run, ym, -1);
        if (HasFatalFailure()) return;
        std::printf("%s: cycles per frame mean %.0f, worst %lu\n", example, run.mean, run.worst);
        EXPECT_LE(static_cast<double>(run.worst), worst_bound);
        EXPECT_LE(run.mean, mean_bound);
    }
}

// After the last frame F the tune goes on from its loop frame L: frames F
// to 2F - L - 1 are frames L to F - 1 again, with no track byte more. The
// rows: the first frame, a frame inside a run, the last frame; and -1 or a
// frame past the end, which play once. The frame that goes back is held to
// its bound.
TEST(M68kFrame, GoesOnFromTheLoopFrame) {
    scoped_temp_dir dir;
    const bytes ym = converted_example(dir, "arpeggio");
    const long frames = static_cast<long>((ym.size() - 4) / streams);
    write_tracks(dir, ym);
    if (HasFatalFailure()) return;
    for (long loop : {0L, frames / 3, frames - 1, -1L, frames}) {
        SCOPED_TRACE(loop);
        const tune_run run = play(dir, loop);
        expect_writes(run, ym, loop < frames ? loop : -1);
        if (HasFatalFailure()) return;
        EXPECT_LE(static_cast<double>(run.worst), loop_worst_bound);
    }
}

}  // namespace
