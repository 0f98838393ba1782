// The MSX cartridge and the KSS file as trackpack writes them: the
// headers field by field, where the tracks and the player's variables go,
// the sizes, and the tunes that are refused because they do not fit.

#include <gtest/gtest.h>

#include <algorithm>

#include "kss_file.hpp"
#include "msx_bank.hpp"
#include "msx_cart.hpp"
#include "msx_kss.hpp"
#include "msx_ram.hpp"
#include "msx_rom.hpp"
#include "msx_test_support.hpp"

namespace {

using msx_test::le16;

// Tracks of the given sizes, each byte its register's number, so that a
// test sees where each one went. Their mapper's entry count (byte 2) is the
// register's number too, which z80_block_bound reads.
tune_track_bytes tracks_of_sizes(std::size_t each) {
    tune_track_bytes tracks;
    for (std::size_t r = 0; r < tracks.size(); ++r) tracks[r].assign(each, static_cast<uint8_t>(r));
    return tracks;
}

// The blocks' RAM: each block, and after it the player's copy of the
// stream's state at the loop frame (`saved` bytes).
std::size_t blocks_of(const tune_track_bytes& tracks, std::size_t state, std::size_t saved) {
    std::size_t blocks = 0;
    for (const auto& t : tracks) blocks += z80_block_bound(t, state) + saved;
    return blocks;
}

constexpr unsigned cartridge_base = 0x4000;

TEST(MsxRom, TheHeaderIsTheOneTheBiosLooksFor) {
    msx_rom_layout layout;
    const bytes rom = msx_rom_of(tracks_of_sizes(10), {}, layout);
    ASSERT_FALSE(rom.empty());
    // clang-format off
    const bytes header = {
        'A', 'B',                                                   // the cartridge's mark
        static_cast<uint8_t>(msx_cart_cart_init),
        static_cast<uint8_t>(msx_cart_cart_init >> 8),              // INIT
        0, 0,                                                       // STATEMENT: none
        0, 0,                                                       // DEVICE: none
        0, 0,                                                       // TEXT: none
        0, 0, 0, 0, 0, 0,                                           // kept 0
    };
    // clang-format on
    EXPECT_EQ(bytes(rom.begin(), rom.begin() + 16), header);
    EXPECT_EQ(msx_cart_cart_init, cartridge_base + 16) << "INIT follows the header";
}

// Where each part of the image goes, and the variables trackpack fills.
TEST(MsxRom, TheImageCarriesThePlayerAndTheTracksWhereItsTablesSay) {
    const tune_track_bytes tracks = tracks_of_sizes(100);
    const msx_tune_play play{100, 60, 7, false};
    msx_rom_layout layout;
    const bytes rom = msx_rom_of(tracks, play, layout);
    ASSERT_EQ(rom.size(), 16384u) << "all of it fits page 1";

    const std::size_t image_at = msx_cart_cart_image - cartridge_base;
    const std::size_t image_size = le16(rom, msx_cart_cart_image_size - cartridge_base);
    EXPECT_EQ(image_size, sizeof msx_ram_code);
    EXPECT_EQ(layout.image, sizeof msx_ram_code);
    const bytes image(rom.begin() + static_cast<long>(image_at),
                      rom.begin() + static_cast<long>(image_at + image_size));
    auto var = [&](unsigned symbol) { return le16(image, symbol - msx_ram_RAM_IMAGE); };

    for (std::size_t r = 0; r < tracks.size(); ++r) {
        SCOPED_TRACE(r);
        const unsigned address = var(msx_ram_tune_tracks + 4 * static_cast<unsigned>(r));
        const unsigned size = var(msx_ram_tune_tracks + 4 * static_cast<unsigned>(r) + 2);
        ASSERT_EQ(size, tracks[r].size());
        ASSERT_GE(address, cartridge_base + image_at + image_size) << "after the RAM image";
        ASSERT_LE(address - cartridge_base + size, rom.size());
        EXPECT_TRUE(std::equal(tracks[r].begin(), tracks[r].end(), rom.begin() + (address - cartridge_base)));
    }
    EXPECT_EQ(var(msx_ram_tune_block_space), msx_ram_RAM_IMAGE + image_size) << "the blocks follow the image in RAM";
    EXPECT_EQ(var(msx_ram_tune_loop), 7u);
    EXPECT_EQ(var(msx_ram_pace_tune), 60u);
    // Nothing else of the player's image differs from the one assembled.
    bytes assembled(msx_ram_code, msx_ram_code + sizeof msx_ram_code);
    for (unsigned symbol : {msx_ram_tune_block_space, msx_ram_tune_loop, msx_ram_pace_tune, msx_ram_pace_machine})
        for (unsigned b = 0; b < 2; ++b)
            assembled[symbol - msx_ram_RAM_IMAGE + b] = image[symbol - msx_ram_RAM_IMAGE + b];
    for (unsigned b = 0; b < 4 * 14; ++b)
        assembled[msx_ram_tune_tracks - msx_ram_RAM_IMAGE + b] = image[msx_ram_tune_tracks - msx_ram_RAM_IMAGE + b];
    EXPECT_EQ(assembled, image);
    // After the tracks, the cartridge is blank.
    const std::size_t used = image_at + image_size + 14 * 100;
    EXPECT_TRUE(std::all_of(rom.begin() + static_cast<long>(used), rom.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST(MsxRom, AOnceTunesLoopFrameIsTheEnd) {
    msx_rom_layout layout;
    const bytes rom = msx_rom_of(tracks_of_sizes(10), {100, 50, 3, true}, layout);
    ASSERT_FALSE(rom.empty());
    const std::size_t image_at = msx_cart_cart_image - cartridge_base;
    EXPECT_EQ(le16(rom, image_at + msx_ram_tune_loop - msx_ram_RAM_IMAGE), 0xFFFFu);
}

// The image's size is a power of two: 16 KB, or 32 KB from 4000h to
// BFFFh, then the mapper's; a tune whose blocks pass the RAM under the
// stack is refused.
TEST(MsxRom, SizesAndTheTunesThatDoNotFit) {
    const std::size_t fixed = sizeof msx_cart_code + sizeof msx_ram_code;
    const std::size_t ram_room = msx_ram_STACK_TOP - msx_stack_room - msx_ram_RAM_IMAGE;
    struct row {
        const char* what;
        std::size_t each;  // bytes a track
        std::size_t size;  // the image's, 0 where refused
    } rows[] = {
        {"the largest that fits page 1", (16384 - fixed) / 14, 16384},
        {"a byte a track more: both pages", (16384 - fixed) / 14 + 1, 32768},
        {"the largest that fits both pages", (32768 - fixed) / 14, 32768},
        {"a byte a track more: the mapper", (32768 - fixed) / 14 + 1, 65536},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const tune_track_bytes tracks = tracks_of_sizes(r.each);
        msx_rom_layout layout;
        const bytes rom = msx_rom_of(tracks, {}, layout);
        EXPECT_EQ(rom.size(), r.size);
        EXPECT_EQ(layout.mapped, r.size > 32768);
        if (!layout.mapped) {
            EXPECT_EQ(layout.cartridge, fixed + 14 * r.each);
        }
        EXPECT_EQ(layout.ram_room, ram_room);
        // The mapped cartridge keeps the loop's states in its own image.
        EXPECT_EQ(layout.blocks, layout.mapped ? blocks_of(tracks, msx_bank_TRK_STATE_SIZE, 0)
                                               : blocks_of(tracks, msx_ram_TRK_STATE_SIZE, msx_ram_TUNE_SAVE_SIZE));
        EXPECT_TRUE(layout.fits());
    }
    // Blocks that pass the RAM: mappers of 255 entries, each code of its
    // own 8-bit prefix, in tracks small enough for the cartridge.
    tune_track_bytes wide;
    for (auto& t : wide) {
        t = {0, 0, 255};
        for (int e = 0; e < 255; ++e) t.insert(t.end(), {16, static_cast<uint8_t>(e), 0});
    }
    msx_rom_layout layout;
    EXPECT_TRUE(msx_rom_of(wide, {}, layout).empty());
    EXPECT_TRUE(layout.fits_cartridge());
    EXPECT_FALSE(layout.fits_ram());
    EXPECT_GT(layout.image + layout.blocks, layout.ram_room);
}

// The KSS header, field by field, for a 50 Hz tune.
TEST(KssFile, TheHeaderFieldByField) {
    const tune_track_bytes tracks = tracks_of_sizes(20);
    kss_layout layout;
    const bytes kss = kss_of(tracks, {100, 50, 0, false}, layout);
    ASSERT_FALSE(kss.empty());
    const std::size_t data = sizeof msx_kss_code + 14 * 20;
    auto b = [](unsigned v, int byte) { return static_cast<uint8_t>(v >> (8 * byte)); };
    // clang-format off
    const bytes header = {
        'K', 'S', 'S', 'X',                              // the extended layout
        0x00, 0x40,                                      // loaded at 4000h
        b(data, 0), b(data, 1),                          // the data's length
        b(msx_kss_kss_init, 0), b(msx_kss_kss_init, 1),  // init
        b(msx_kss_kss_play, 0), b(msx_kss_kss_play, 1),  // play
        0,                                               // the first bank
        0,                                               // no banks
        0x10,                                            // the extra header's size
        0x44,                                            // RAM everywhere, PAL: play at 50 Hz
        b(data, 0), b(data, 1), 0, 0,                    // the bytes after the headers
        0, 0, 0, 0,                                      // reserved
        0, 0,                                            // the first song
        0, 0,                                            // the last song
        0, 0, 0, 0,                                      // the chips' volumes as they are
    };
    // clang-format on
    EXPECT_EQ(bytes(kss.begin(), kss.begin() + kss_header_size), header);
    EXPECT_EQ(kss.size(), kss_header_size + data);
    EXPECT_EQ(layout.data, data);
    EXPECT_TRUE(
        std::equal(msx_kss_code, msx_kss_code + msx_kss_tune_tracks - msx_kss_KSS_LOAD, kss.begin() + kss_header_size))
        << "the code before the variables is the one assembled";
}

// The rate play is called at, and the header's PAL flag that asks for 50 Hz.
TEST(KssFile, ThePalFlagFollowsTheTunesRate) {
    const struct {
        unsigned rate, play_rate;
    } rows[] = {
        {50, 50},   // a PAL tune, a call a frame
        {60, 60},   // an NTSC tune, a call a frame
        {120, 60},  // two frames a call at 60 Hz
        {100, 50},  // two frames a call at 50 Hz
        {25, 50},   // a frame every other call
        {1, 50},    // any other rate paces from 50 Hz
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rate);
        EXPECT_EQ(kss_play_rate(row.rate), row.play_rate);
        kss_layout layout;
        const bytes kss = kss_of(tracks_of_sizes(10), {100, row.rate, 0, false}, layout);
        ASSERT_GT(kss.size(), kss_header_size);
        EXPECT_EQ(kss[0x0F] & 0x40, row.play_rate == 50 ? 0x40 : 0);
        EXPECT_EQ(le16(kss, kss_header_size + msx_kss_pace_tune - msx_kss_KSS_LOAD), row.rate);
        EXPECT_EQ(le16(kss, kss_header_size + msx_kss_pace_machine - msx_kss_KSS_LOAD), row.play_rate);
    }
}

TEST(KssFile, ATuneThatPassesTheStackIsRefused) {
    const std::size_t room = msx_kss_KSS_STACK_TOP - msx_kss_KSS_STACK_ROOM - msx_kss_KSS_LOAD;
    for (std::size_t each : {std::size_t{100}, room / 14}) {
        SCOPED_TRACE(each);
        const tune_track_bytes tracks = tracks_of_sizes(each);
        kss_layout layout;
        const bytes kss = kss_of(tracks, {}, layout);
        EXPECT_EQ(layout.room, room);
        EXPECT_EQ(layout.blocks, blocks_of(tracks, msx_kss_TRK_STATE_SIZE, msx_kss_TUNE_SAVE_SIZE));
        EXPECT_EQ(kss.empty(), !layout.fits());
        EXPECT_EQ(layout.fits(), sizeof msx_kss_code + 14 * each + layout.blocks <= room);
    }
}

}  // namespace

namespace {

// msx_bank.asm's row of bank_tracks for register r, field by field.
struct bank_row {
    unsigned address, size, bank, last, tail;
};

bank_row row_of(const bytes& image, std::size_t r) {
    const std::size_t at = msx_bank_bank_tracks - msx_bank_RAM_IMAGE + 8 * r;
    return {le16(image, at), le16(image, at + 2), image[at + 4], image[at + 5], le16(image, at + 6)};
}

// A mapped cartridge's track as msx_bank.asm's player reads it: with the
// row's bank in page 1 and the next in page 2, the row's bytes from its
// address; then, while the bank in page 2 is not the row's last, the next
// bank in page 2 from 8000h, to 0C000h or, in the last, to the row's tail.
bytes banked_view(const bytes& rom, const bank_row& row) {
    auto rom_byte = [&](unsigned bank, unsigned address) {
        const std::size_t at = bank * msx_bank_size + (address & 0x3FFF);
        return at < rom.size() ? rom[at] : uint8_t{0};
    };
    bytes view;
    for (unsigned a = row.address; a < row.address + row.size; ++a)
        view.push_back(rom_byte(a < 0x8000 ? row.bank : (row.bank + 1) & 0xFF, a));
    for (unsigned bank = (row.bank + 1) & 0xFF; bank != row.last;) {
        bank = (bank + 1) & 0xFF;
        const unsigned end = bank == row.last ? row.tail : 0xC000;
        for (unsigned a = 0x8000; a < end; ++a) view.push_back(rom_byte(bank, a));
    }
    return view;
}

// A made-up track of `size` bytes with a header of `phrases` phrase
// entries, each with a record of 100 bytes, and `others` byte entries.
bytes track_with_header(std::size_t size, std::size_t phrases, std::size_t others) {
    bytes t = {0, 0, static_cast<uint8_t>(phrases + others)};
    for (std::size_t e = 0; e < phrases; ++e)
        t.insert(t.end(), {0x88, static_cast<uint8_t>(e), static_cast<uint8_t>(e)});
    for (std::size_t e = 0; e < others; ++e)
        t.insert(t.end(), {0x10, static_cast<uint8_t>(e), static_cast<uint8_t>(e)});
    for (std::size_t e = 0; e < phrases; ++e) {
        t.push_back(100);
        t.insert(t.end(), 100, static_cast<uint8_t>(e));
    }
    t.resize(size, 0x5A);
    return t;
}

TEST(MsxRom, ALargerTuneTakesTheMapperItsTracksThroughTheBanks) {
    const struct {
        const char* what;
        std::size_t each;  // bytes a track
        std::size_t size;  // the image's, 0 where refused
    } rows[] = {
        {"just over 32 KB: 64 KB", 2400, 65536},
        {"tracks that cross banks", 9000, 131072},
        {"tracks of two banks exactly, each from a bank's start", 32768, 512 * 1024},
        {"tracks a byte larger than two banks, each through a third", 32769, 512 * 1024},
        {"tracks of more than 64 KB, each through five banks", 70000, 1024 * 1024},
        {"the largest image, 4 MB", 290000, 4096 * 1024},
        {"more than the mapper's 256 banks: refused", 300000, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        tune_track_bytes tracks = tracks_of_sizes(row.each);
        for (auto& t : tracks)
            for (std::size_t i = 3; i < t.size(); ++i) t[i] = static_cast<uint8_t>(t[2] * 17 + i);
        msx_rom_layout layout;
        const bytes rom = msx_rom_of(tracks, {100, 50, 9, false}, layout);
        EXPECT_TRUE(layout.mapped);
        ASSERT_EQ(rom.size(), row.size);
        if (rom.empty()) {
            EXPECT_FALSE(layout.fits_cartridge());
            EXPECT_GT(layout.cartridge, 256 * msx_bank_size);
            continue;
        }
        const std::size_t image_at = msx_cart_cart_image - cartridge_base;
        ASSERT_EQ(le16(rom, msx_cart_cart_image_size - cartridge_base), sizeof msx_bank_code);
        const bytes image(rom.begin() + static_cast<long>(image_at),
                          rom.begin() + static_cast<long>(image_at + sizeof msx_bank_code));
        auto var = [&](unsigned symbol) { return le16(image, symbol - msx_bank_RAM_IMAGE); };
        EXPECT_EQ(var(msx_bank_bank_frames), 100u);
        EXPECT_EQ(var(msx_bank_bank_loop), 9u);
        EXPECT_EQ(var(msx_bank_pace_tune), 50u);
        EXPECT_EQ(var(msx_bank_bank_block_space), msx_bank_RAM_IMAGE + sizeof msx_bank_code);
        for (std::size_t r = 0; r < tracks.size(); ++r) {
            SCOPED_TRACE(r);
            const bank_row at = row_of(image, r);
            ASSERT_GE(at.address, 0x4000u);
            ASSERT_LE(at.address + at.size, 0xC000u) << "within the two pages";
            ASSERT_LT(at.bank, rom.size() / msx_bank_size);
            if (tracks[r].size() <= 2 * msx_bank_size) {
                EXPECT_EQ(at.size, tracks[r].size());
                EXPECT_EQ(at.last, (at.bank + 1) & 0xFF) << "no bank after page 2's";
            } else {
                EXPECT_EQ(at.address + at.size, 0xC000u) << "the first window to page 2's end";
                ASSERT_LT(at.last, rom.size() / msx_bank_size);
                EXPECT_GT(at.tail, 0x8000u);
                EXPECT_LE(at.tail, 0xC000u);
            }
            EXPECT_EQ(banked_view(rom, at), tracks[r]);
        }
    }
}

// A track longer than two banks keeps its header (length, mapper, phrase
// records) in its first bank, shown in page 1 while the bit stream goes
// on through page 2: where the rest of the bank cannot hold it, the track
// starts at the next bank.
TEST(MsxRom, ALongTracksHeaderStaysInItsFirstBank) {
    const std::size_t start = sizeof msx_cart_code + sizeof msx_bank_code;  // where register 0's track goes
    const struct {
        const char* what;
        std::size_t phrases, others;  // register 1's mapper
        bool fits;                    // whether the rest of the bank before it holds its header,
                                      // else a byte less: it starts at the next bank
    } rows[] = {
        {"a header that fills the rest of the bank", 50, 20, true},
        {"a byte more than the rest of the bank", 50, 20, false},
        {"the largest header the format has: 255 entries, 100 records of 100 bytes", 100, 155, true},
        {"the largest, a byte more than the rest", 100, 155, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::size_t header = 3 + 3 * (row.phrases + row.others) + 101 * row.phrases;
        const std::size_t room = row.fits ? header : header - 1;
        tune_track_bytes tracks = tracks_of_sizes(16);
        tracks[0] = bytes(2 * msx_bank_size - start - room, 0);  // to `room` bytes before bank 1's end
        tracks[1] = track_with_header(50000, row.phrases, row.others);
        msx_rom_layout layout;
        const bytes rom = msx_rom_of(tracks, {100, 50, 0, false}, layout);
        ASSERT_FALSE(rom.empty());
        const std::size_t image_at = msx_cart_cart_image - cartridge_base;
        const bytes image(rom.begin() + static_cast<long>(image_at),
                          rom.begin() + static_cast<long>(image_at + sizeof msx_bank_code));
        const bank_row r1 = row_of(image, 1);
        EXPECT_EQ(r1.bank, row.fits ? 1u : 2u);
        EXPECT_EQ(r1.address, row.fits ? 0x8000u - room : 0x4000u);
        EXPECT_LE(r1.address + header, 0x8000u) << "the header in page 1";
        EXPECT_EQ(banked_view(rom, r1), tracks[1]);
    }
}

}  // namespace
