// The SNDH container as bytes: a small routine with its tags against the
// annotated bytes, and the timer tag for each rate.

#include <gtest/gtest.h>

#include "sndh_file.hpp"

namespace {

using bytes = std::vector<uint8_t>;

TEST(SndhFile, ASmallSongIsItsAnnotatedBytes) {
    sndh_song song;
    song.title = "Tune";
    song.composer = "Me!";
    song.timer = "TC50";
    song.frames = 0x00012345;
    song.routine = {0x4E, 0x75, 0x4E, 0x71, 0x4E, 0x75, 0x4E, 0x75};  // rts, nop, rts, rts
    song.init = 0, song.exit = 4, song.play = 6;
    const bytes want = {
        0x60, 0x00, 0x00, 0x36,                             // 0: bra.w init at 56 (56 - 0 - 2)
        0x60, 0x00, 0x00, 0x36,                             // 4: bra.w exit at 60 (60 - 4 - 2)
        0x60, 0x00, 0x00, 0x34,                             // 8: bra.w play at 62 (62 - 8 - 2)
        'S',  'N',  'D',  'H',                              // 12
        'T',  'I',  'T',  'L',  'T',  'u',  'n',  'e',  0,  // 16: the title
        'C',  'O',  'M',  'M',  'M',  'e',  '!',  0,        // 25: the composer
        '#',  '#',  '0',  '1',  0,                          // 33: one tune
        'T',  'C',  '5',  '0',  0,                          // 38: 50 calls a second
        0,                                                  // 43: to an even offset
        'F',  'R',  'M',  'S',  0x00, 0x01, 0x23, 0x45,     // 44: the frames
        'H',  'D',  'N',  'S',                              // 52: the tags end
        0x4E, 0x75, 0x4E, 0x71, 0x4E, 0x75, 0x4E, 0x75,     // 56: the routine
    };
    EXPECT_EQ(sndh_file_of(song), want);
}

// An odd length before FRMS takes one 0; an even one none. Texts lose their
// 0 bytes and what passes the limit.
TEST(SndhFile, TextsAndPadding) {
    const struct {
        std::string title, composer;
        std::size_t title_kept, composer_kept;
    } cases[] = {
        {"", "", 0, 0},                       // 16 + 5 + 5 + 5 + 5 = 36: even, no padding
        {"A", "", 1, 0},                      // 37: one 0
        {std::string("A\0B", 3), "x", 2, 1},  // the 0 dropped
        {std::string(300, 't'), std::string(256, 'c'), sndh_text_limit, sndh_text_limit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.size());
        sndh_song song;
        song.title = c.title;
        song.composer = c.composer;
        song.timer = "TA60";
        song.routine = {0x4E, 0x75};
        const bytes file = sndh_file_of(song);
        const std::size_t tags = 16 + (4 + c.title_kept + 1) + (4 + c.composer_kept + 1) + 5 + 5;
        const std::size_t frms = tags + tags % 2;
        ASSERT_EQ(file.size(), frms + 8 + 4 + 2);
        if (tags % 2) {
            EXPECT_EQ(file[tags], 0);
        }
        EXPECT_EQ(bytes(file.begin() + frms, file.begin() + frms + 4), (bytes{'F', 'R', 'M', 'S'}));
        EXPECT_EQ(file[16 + 4 + c.title_kept], 0) << "the title ends where it is cut";
        for (std::size_t i = 0; i < c.title_kept; ++i) ASSERT_NE(file[20 + i], 0);
        // Each entry's branch reaches the routine's first byte.
        for (std::size_t e = 0; e < 3; ++e) {
            const std::size_t target = e * 4 + 2 + ((file[e * 4 + 2] << 8) | file[e * 4 + 3]);
            EXPECT_EQ(target, file.size() - 2);
        }
    }
}

TEST(SndhFile, RefusesAnEntryOutsideTheRoutine) {
    sndh_song song;
    song.timer = "TC50";
    song.routine = {0x4E, 0x75};
    song.play = 2;
    EXPECT_TRUE(sndh_file_of(song).empty());
    song.play = 0;
    song.routine.resize(0x8000);
    song.play = 0x7FF0;  // past what a bra.w at 8 reaches
    EXPECT_TRUE(sndh_file_of(song).empty());
}

// 50 is timer C's tag; other rates name timer A where it comes within 1 %,
// the lowest it gives being 2457600 / 200 / 256 = 48 Hz.
TEST(SndhFile, TheTimerTagForEachRate) {
    const struct {
        unsigned rate;
        const char* tag;  // null: refused
    } cases[] = {
        {50, "TC50"},   {60, "TA60"},   {48, "TA48"},
        {100, "TA100"}, {200, "TA200"}, {1000, "TA1000"},  // 2457600 / 10 / 246 = 999.02
        {47, nullptr},                                     // below what the timer reaches
        {0, nullptr},   {25, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        std::string tag;
        EXPECT_EQ(sndh_timer_for(c.rate, tag), c.tag != nullptr);
        if (c.tag) {
            EXPECT_EQ(tag, c.tag);
        }
    }
}

// A routine's image of 16 bytes: the file is the tags, the image, then
// from sndh_tune the loop frame, the state space's offset, the rows and the
// tracks, and the state space as zeros at an even offset.
TEST(SndhProgram, TheTuneFollowsTheImage) {
    const bytes code = {0x60, 0x00, 0x00, 0x0E, 0x4E, 0x75, 0x4E, 0x71, 0x4E, 0x75, 0x4E, 0x71, 0, 0, 0, 0};
    sndh_player_image image;
    image.code = code.data();
    image.size = code.size();
    image.init = 0, image.exit = 4, image.play = 8;
    image.state_size = 100;
    image.stream_state_size = 40;
    tune_track_bytes tracks;
    for (int r = 0; r < 14; ++r) tracks[r] = bytes(static_cast<std::size_t>(r + 1), static_cast<uint8_t>(0x80 + r));
    const bytes file = sndh_program_of(image, tracks, 3000, 0x01020304, "TC50", {"T", "C"});
    ASSERT_FALSE(file.empty());
    const auto be32 = [&](std::size_t at) {
        return static_cast<uint32_t>(file[at]) << 24 | static_cast<uint32_t>(file[at + 1]) << 16 |
               static_cast<uint32_t>(file[at + 2]) << 8 | file[at + 3];
    };
    // The tags: TITL T 0, COMM C 0, ##01 0, TC50 0 (22 bytes from 16), FRMS.
    ASSERT_EQ(bytes(file.begin() + 38, file.begin() + 42), (bytes{'F', 'R', 'M', 'S'}));
    EXPECT_EQ(be32(42), 3000u);
    const std::size_t routine = 50;  // after HDNS
    EXPECT_EQ(bytes(file.begin() + routine, file.begin() + routine + 16), code);
    const std::size_t tune = routine + 16;
    EXPECT_EQ(be32(tune), 0x01020304u) << "the loop frame";
    const uint32_t state = 8 + 14 * 8 + 105 + 1;  // even
    EXPECT_EQ(be32(tune + 4), state);
    uint32_t offset = 8 + 14 * 8;
    for (uint32_t r = 0; r < 14; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(be32(tune + 8 + 8 * r), offset);
        EXPECT_EQ(be32(tune + 12 + 8 * r), r + 1);
        EXPECT_EQ(file[tune + offset], 0x80 + r);
        EXPECT_EQ(file[tune + offset + r], 0x80 + r);
        offset += r + 1;
    }
    std::size_t blocks = 0;
    for (const bytes& track : tracks) blocks += m68k_block_bound(track, 40);
    ASSERT_EQ(file.size(), tune + state + 100 + blocks);
    for (std::size_t at = tune + offset; at < file.size(); ++at) ASSERT_EQ(file[at], 0) << at;
    // The branches reach the image's entries.
    EXPECT_EQ(2 + ((file[2] << 8) | file[3]), static_cast<int>(routine));
    EXPECT_EQ(6 + ((file[6] << 8) | file[7]), static_cast<int>(routine + 4));
    EXPECT_EQ(10 + ((file[10] << 8) | file[11]), static_cast<int>(routine + 8));
}

}  // namespace
