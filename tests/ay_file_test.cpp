// The .ay container as bytes: a small song against its annotated bytes,
// field by field, and the songs the layout cannot hold.

#include <gtest/gtest.h>

#include "ay_file.hpp"

namespace {

using bytes = std::vector<uint8_t>;

ay_song small_song() {
    ay_song song;
    song.name = "Tune";
    song.author = "Me";
    song.comment = "";
    song.length = 0x0123;
    song.fade = 150;
    song.stack = 0x0000;
    song.init = 0x4000;
    song.interrupt = 0x4003;
    song.blocks = {{0x4000, {0xCD, 0x10, 0x40}}, {0x8000, {0xAA}}};
    return song;
}

TEST(AyFile, ASmallSongIsItsAnnotatedBytes) {
    const bytes want = {
        'Z',  'X',  'A',  'Y',  'E',  'M',  'U', 'L',  // 0: the identifier
        0,                                             // 8: the file's version
        3,                                             // 9: the player version it needs
        0x00, 0x00,                                    // 10: no 68000 player
        0x00, 0x2E,                                    // 12: -> the author at 58
        0x00, 0x2F,                                    // 14: -> the comment at 61
        0,                                             // 16: one song
        0,                                             // 17: the first song
        0x00, 0x02,                                    // 18: -> the songs' table at 20
        0x00, 0x2A,                                    // 20: -> the name at 62
        0x00, 0x02,                                    // 22: -> the song's data at 24
        0,    1,    2,    3,                           // 24: channels A, B, C and noise
        0x01, 0x23,                                    // 28: the length, 291 frames
        0x00, 0x96,                                    // 30: the fade, 150 frames
        0x00, 0x00,                                    // 32: the registers' high and low bytes
        0x00, 0x04,                                    // 34: -> the points at 38
        0x00, 0x08,                                    // 36: -> the blocks at 44
        0x00, 0x00,                                    // 38: the stack
        0x40, 0x00,                                    // 40: INIT
        0x40, 0x03,                                    // 42: INTERRUPT
        0x40, 0x00, 0x00, 0x03, 0x00, 0x14,            // 44: 3 bytes at 4000h, -> 68 (from 48)
        0x80, 0x00, 0x00, 0x01, 0x00, 0x12,            // 50: 1 byte at 8000h, -> 72 (from 54)
        0x00, 0x00,                                    // 56: no more blocks
        'M',  'e',  0,                                 // 58: the author
        0,                                             // 61: the comment
        'T',  'u',  'n',  'e',  0,                     // 62: the name
        0,                                             // 67: to an even offset
        0xCD, 0x10, 0x40,                              // 68: the first block
        0,                                             // 71: to an even offset
        0xAA,                                          // 72: the second
    };
    EXPECT_EQ(ay_file_of(small_song()), want);
}

// Texts are written as they are, without a 0 byte that would end them
// early, and cut to ay_text_limit bytes, so that a YM file's long texts
// leave the blocks within the pointers' reach.
TEST(AyFile, TextsKeepTheirBytesButNoZeroUpToTheLimit) {
    ay_song song = small_song();
    song.name = std::string("A\0B", 3);
    song.author = "\xC4k";
    song.comment.assign(0x8000, 'c');
    const bytes file = ay_file_of(song);
    ASSERT_FALSE(file.empty());
    const auto text_at = [&](std::size_t pointer) {
        return pointer + static_cast<std::size_t>((file[pointer] << 8) | file[pointer + 1]);
    };
    const std::size_t author = text_at(12), comment = text_at(14), name = text_at(20);
    EXPECT_EQ(bytes(file.begin() + author, file.begin() + author + 3), (bytes{0xC4, 'k', 0}));
    EXPECT_EQ(bytes(file.begin() + name, file.begin() + name + 3), (bytes{'A', 'B', 0}));
    EXPECT_EQ(comment, author + 3);
    EXPECT_EQ(name, comment + ay_text_limit + 1) << "the comment cut to the limit, then its 0";
    EXPECT_EQ(file[name - 1], 0);
}

TEST(AyFile, RefusesWhatTheLayoutCannotHold) {
    const struct {
        const char* what;
        void (*change)(ay_song&);
    } cases[] = {
        {"no block", [](ay_song& s) { s.blocks.clear(); }},
        // A block at 0 would read as the table's end.
        {"a block at address 0", [](ay_song& s) { s.blocks[0].address = 0; }},
        {"a block past the top of memory", [](ay_song& s) { s.blocks[1].bytes.resize(0x8001); }},
        // The second block's bytes start more than 32767 bytes on from its pointer.
        {"a block beyond a pointer's reach",
         [](ay_song& s) {
             s.blocks[0].address = 0x0100;
             s.blocks[0].bytes.resize(0x8000);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ay_song song = small_song();
        c.change(song);
        EXPECT_TRUE(ay_file_of(song).empty());
    }
    // The largest that fits: a block that ends at the top of memory.
    ay_song top = small_song();
    top.blocks[1].bytes.resize(0x8000);
    EXPECT_FALSE(ay_file_of(top).empty());
}

// A player's image of 64 bytes at 4000h, its variables at known places:
// the program is the image with its rows, block space and loop frame
// filled, then the tracks, in one block; INIT and INTERRUPT are the image's.
struct fake_player {
    bytes code = bytes(64, 0xEE);
    ay_player_image image() const {
        ay_player_image i;
        i.code = code.data();
        i.size = code.size();
        i.load = 0x4000, i.init = 0x4001, i.interrupt = 0x4002;
        i.tune_tracks = 0x4004, i.tune_block_space = 0x403C, i.tune_loop = 0x403E;
        i.state_size = 30;
        i.save_size = 7;
        i.stack_room = 256;
        return i;
    }
};

TEST(AyProgram, TheImageCarriesTheTracksRowsAndLoop) {
    const fake_player player;
    tune_track_bytes tracks;
    for (int r = 0; r < 14; ++r) tracks[r] = bytes(static_cast<std::size_t>(r + 1), static_cast<uint8_t>(r));
    ay_layout layout;
    const bytes file = ay_program_of(player.image(), tracks, 700, 0x1234, {"Name", "Author", "Comment"}, layout);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(layout.player, 64u);
    EXPECT_EQ(layout.tracks, 105u);  // 1 + 2 + ... + 14
    EXPECT_EQ(layout.room, 0x10000u - 256 - 0x4000);

    const auto be16 = [&](std::size_t at) { return static_cast<unsigned>((file[at] << 8) | file[at + 1]); };
    EXPECT_EQ(be16(28), 700u);                      // the length
    EXPECT_EQ(be16(30), unsigned{ay_fade_frames});  // the fade
    EXPECT_EQ(be16(38), 0u);                        // the stack: the top of memory
    EXPECT_EQ(be16(40), 0x4001u);                   // INIT
    EXPECT_EQ(be16(42), 0x4002u);                   // INTERRUPT
    EXPECT_EQ(be16(44), 0x4000u);                   // the one block's address
    EXPECT_EQ(be16(46), 64u + 105u);                // and its length
    EXPECT_EQ(be16(50), 0u);                        // then no more blocks
    const std::size_t block = 48 + be16(48);
    ASSERT_EQ(file.size(), block + 64 + 105);
    const bytes code(file.begin() + static_cast<long>(block), file.end());
    // Row r: the track's address (little-endian, after the image and the
    // tracks before it) and its size.
    unsigned address = 0x4040;
    for (unsigned r = 0; r < 14; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(code[4 + 4 * r] | (code[5 + 4 * r] << 8), static_cast<int>(address));
        EXPECT_EQ(code[6 + 4 * r] | (code[7 + 4 * r] << 8), static_cast<int>(r + 1));
        EXPECT_EQ(code[address - 0x4000], r) << "the track's first byte";
        address += r + 1;
    }
    EXPECT_EQ(code[0x3C] | (code[0x3D] << 8), static_cast<int>(address)) << "the blocks after the tracks";
    EXPECT_EQ(code[0x3E] | (code[0x3F] << 8), 0x1234) << "the loop frame";
    EXPECT_EQ(code[0], 0xEE);
    EXPECT_EQ(code[2], 0xEE) << "the image's own bytes kept";
    EXPECT_EQ(code[3], 0xEE);
}

// The tune fits while the image, the tracks and the blocks' bound end at
// the stack; a byte more and it is refused, the layout saying why.
TEST(AyProgram, FitsUpToTheStack) {
    const fake_player player;
    tune_track_bytes tracks;
    std::size_t blocks = 0;
    for (int r = 1; r < 14; ++r) blocks += z80_block_bound(tracks[r], 30) + 7;  // and the loop frame's state
    for (const long extra : {0L, 1L}) {
        SCOPED_TRACE(extra);
        const std::size_t room = 0x10000 - 256 - 0x4000;
        const std::size_t size = room - 64 - blocks - z80_block_bound(bytes(1, 0), 30) - 7 + extra;
        tracks[0] = bytes(size, 0);  // no entries: the bound stays that of an empty header
        ay_layout layout;
        const bytes file = ay_program_of(player.image(), tracks, 1, 0, {}, layout);
        EXPECT_EQ(file.empty(), extra == 1);
        EXPECT_EQ(layout.fits(), extra == 0);
        EXPECT_EQ(layout.player + layout.tracks + layout.blocks, room + extra);
    }
}

}  // namespace
