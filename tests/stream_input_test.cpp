// trackpack's YM reader, on files made here byte by byte: every layout's
// streams, frame rate, chip clock, loop frame and texts, and the loop
// frame a player goes on from.

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "stream_input.hpp"

namespace {

using bytes = std::vector<uint8_t>;

void put_be(bytes& out, uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void put_text(bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

// The 16 streams of a test tune: every register's stream of its own.
std::vector<bytes> test_streams(std::size_t frames) {
    std::mt19937 rng(7);
    std::vector<bytes> streams(16, bytes(frames));
    for (bytes& s : streams) {
        for (uint8_t& b : s) b = static_cast<uint8_t>(rng());
    }
    return streams;
}

// What a file of the YM4, YM5 or YM6 layout holds, beside its streams.
struct header_file {
    const char* id;
    bool ym4;  // no clock, rate or extra data
    bool interleaved;
    uint32_t clock, rate, loop;
    bytes extra;
    std::vector<bytes> drums;
    ym_texts texts;
};

bytes ym5_file(const header_file& h, const std::vector<bytes>& streams) {
    const std::size_t frames = streams[0].size();
    bytes file;
    put_text(file, h.id);
    put_text(file, "LeOnArD!");
    put_be(file, static_cast<uint32_t>(frames), 4);
    put_be(file, h.interleaved ? 1 : 0, 4);
    put_be(file, static_cast<uint32_t>(h.drums.size()), 2);
    if (!h.ym4) {
        put_be(file, h.clock, 4);
        put_be(file, h.rate, 2);
    }
    put_be(file, h.loop, 4);
    if (!h.ym4) {
        put_be(file, static_cast<uint32_t>(h.extra.size()), 2);
        file.insert(file.end(), h.extra.begin(), h.extra.end());
    }
    for (const bytes& drum : h.drums) {
        put_be(file, static_cast<uint32_t>(drum.size()), 4);
        file.insert(file.end(), drum.begin(), drum.end());
    }
    for (const std::string* text : {&h.texts.name, &h.texts.author, &h.texts.comment}) {
        put_text(file, *text);
        file.push_back(0);
    }
    for (std::size_t i = 0; i < 16 * frames; ++i)
        file.push_back(h.interleaved ? streams[i / frames][i % frames] : streams[i % 16][i / 16]);
    put_text(file, "End!");
    return file;
}

bytes ym3_file(const char* id, const std::vector<bytes>& streams, const bytes& after) {
    bytes file;
    put_text(file, id);
    for (int r = 0; r < chip_register_count; ++r) file.insert(file.end(), streams[r].begin(), streams[r].end());
    file.insert(file.end(), after.begin(), after.end());
    return file;
}

void expect_streams(const ym_tune& tune, const std::vector<bytes>& streams) {
    for (int r = 0; r < chip_register_count; ++r)
        EXPECT_EQ(tune.streams[static_cast<std::size_t>(r)], streams[static_cast<std::size_t>(r)]) << "register " << r;
}

TEST(StreamInput, EveryLayoutGivesItsStreamsClockLoopFrameAndTexts) {
    const std::size_t frames = 40;
    const std::vector<bytes> streams = test_streams(frames);
    const ym_texts texts = {"Song", "Someone", "A comment"};
    const struct {
        const char* what;
        bytes file;
        const char* layout;
        unsigned rate;
        uint32_t clock;
        bool has_loop;
        uint32_t loop;
        ym_texts texts;
    } cases[] = {
        {"YM2: YM3's layout", ym3_file("YM2!", streams, {}), "YM2", 50, 0, false, 0, {}},
        {"YM3", ym3_file("YM3!", streams, {}), "YM3", 50, 0, false, 0, {}},
        // The loop frame after the streams is little-endian: 0x00000107.
        {"YM3b", ym3_file("YM3b", streams, {7, 1, 0, 0}), "YM3b", 50, 0, true, 263, {}},
        {"YM4 with digidrums", ym5_file({"YM4!", true, true, 0, 0, 12, {}, {bytes(3, 9)}, texts}, streams), "YM4", 50,
         0, true, 12, texts},
        {"YM5 at 2 MHz, 60 Hz", ym5_file({"YM5!", false, true, 2000000, 60, 39, {}, {}, texts}, streams), "YM5", 60,
         2000000, true, 39, texts},
        {"YM5 frame after frame", ym5_file({"YM5!", false, false, 1000000, 50, 3, {}, {}, texts}, streams), "YM5", 50,
         1000000, true, 3, texts},
        // Extra data beginning with a NUL: a reader that took it for the
        // texts would find a text of its own there and lose a byte of the
        // streams' place.
        {"YM6 with extra data 00 07", ym5_file({"YM6!", false, true, 1773400, 50, 5, {0x00, 0x07}, {}, texts}, streams),
         "YM6", 50, 1773400, true, 5, texts},
        {"YM5 with extra data and digidrums, frame after frame",
         ym5_file({"YM5!", false, false, 2000000, 50, 0, {0x00, 0x07, 0x00}, {bytes(2, 0), bytes(1, 1)}, {}}, streams),
         "YM5",
         50,
         2000000,
         true,
         0,
         {}},
        {"YM6 with empty texts and extra data",
         ym5_file({"YM6!", false, true, 2000000, 0, 0, {0, 7}, {}, {}}, streams),
         "YM6",
         50,
         2000000,
         true,
         0,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ym_tune tune;
        std::string why;
        ASSERT_EQ(read_tune(c.file, tune, why), input_status::ok) << why;
        ASSERT_NE(tune.layout, nullptr);
        EXPECT_STREQ(tune.layout->name, c.layout);
        expect_streams(tune, streams);
        EXPECT_EQ(tune.frame_rate, c.rate);
        EXPECT_EQ(tune.chip_clock, c.clock);
        EXPECT_EQ(tune.has_loop_frame, c.has_loop);
        EXPECT_EQ(tune.loop_frame, c.loop);
        EXPECT_EQ(tune.texts.name, c.texts.name);
        EXPECT_EQ(tune.texts.author, c.texts.author);
        EXPECT_EQ(tune.texts.comment, c.texts.comment);
    }
}

// The layouts are known by their IDs, and each ID by one row.
TEST(StreamInput, EachIdentifierIsOneRow) {
    std::set<std::string> ids;
    for (const ym_layout& layout : ym_layouts) EXPECT_TRUE(ids.insert(layout.file_id).second) << layout.file_id;
    for (const char* id : {"YM2!", "YM3!", "YM3b", "YM4!", "YM5!", "YM6!", "MIX1", "YMT1"})
        EXPECT_EQ(ids.count(id), 1u) << id;
    // The layouts of samples are refused by their name.
    for (const char* id : {"MIX1", "YMT1"}) {
        ym_tune tune;
        std::string why;
        EXPECT_EQ(read_tune(ym3_file(id, test_streams(2), {}), tune, why), input_status::not_ym);
        EXPECT_EQ(why, std::string("a ") + id + " file, which holds samples, not register frames");
    }
}

// A file its layout's sizes do not fit is refused, the message naming the
// layout.
TEST(StreamInput, AFileItsSizesDoNotFitIsRefusedByItsLayoutsName) {
    const std::vector<bytes> streams = test_streams(8);
    bytes cut3b = ym3_file("YM3b", streams, {0, 0, 0, 0});
    cut3b.pop_back();
    bytes extra_past_the_end = ym5_file({"YM6!", false, true, 2000000, 50, 0, {}, {}, {}}, streams);
    extra_past_the_end[32] = 0x10;  // 4096 bytes of extra data
    bytes ym4_cut = ym5_file({"YM4!", true, true, 0, 0, 0, {}, {}, {}}, streams);
    ym4_cut.resize(25);
    bytes longer = ym5_file({"YM5!", false, true, 2000000, 50, 0, {1, 2}, {}, {}}, streams);
    longer.push_back(0);
    const struct {
        const char* what;
        bytes file;
        const char* why;
    } cases[] = {
        {"YM3b a byte short", cut3b, "a YM3b file whose streams are not all there"},
        {"YM2 a byte past its streams", ym3_file("YM2!", streams, {1}), "a YM2 file whose streams are not all there"},
        {"YM6 with extra data past its end", extra_past_the_end, "a YM6 file shorter than its streams"},
        {"YM4 cut in its header", ym4_cut, "a YM4 header cut short"},
        {"YM5 a byte past End!", longer, "a YM5 file longer than its streams and End!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ym_tune tune;
        std::string why;
        EXPECT_EQ(read_tune(c.file, tune, why), input_status::bad_length);
        EXPECT_EQ(why, c.why);
    }
}

TEST(StreamInput, TheLoopFrameAtOrPastTheEndIsTheStart) {
    const std::size_t frames = 10;
    const struct {
        const char* what;
        bytes file;
        std::size_t resolved;
    } cases[] = {
        {"YM3: none", ym3_file("YM3!", test_streams(frames), {}), 0},
        {"YM3b, the last frame", ym3_file("YM3b", test_streams(frames), {9, 0, 0, 0}), 9},
        {"YM3b, the frame count", ym3_file("YM3b", test_streams(frames), {10, 0, 0, 0}), 0},
        {"YM3b, read big-endian it would be 9", ym3_file("YM3b", test_streams(frames), {0, 0, 0, 9}), 0},
        {"YM5, the first frame", ym5_file({"YM5!", false, true, 2000000, 50, 1, {}, {}, {}}, test_streams(frames)), 1},
        {"YM5, far past the end",
         ym5_file({"YM5!", false, true, 2000000, 50, 0xFFFFFFFF, {}, {}, {}}, test_streams(frames)), 0},
        {"YM4, inside", ym5_file({"YM4!", true, true, 0, 0, 4, {}, {}, {}}, test_streams(frames)), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ym_tune tune;
        std::string why;
        ASSERT_EQ(read_tune(c.file, tune, why), input_status::ok) << why;
        EXPECT_EQ(resolved_loop_frame(tune), c.resolved);
    }
}

}  // namespace
