/*
 * Runs the log header check, the interrupt frequency choice, the event scan and the start VBL rule
 * over tables of small inputs with known results. Byte streams are built in memory, most of them
 * by psg_log, which puts a full header before the given events. Header tests pass them through
 * header_of, while scan tests hand the stream to analyze_psg_log with a layout saying where events
 * begin and how many VBL ends one count of a 0xFE run stands for. The scan fills a tune_analysis
 * with the tune length and the first sound of registers 8 to 10, and derive_start_vbl is tested on
 * such first sounds directly.
 */
#include "psg_log.hpp"

#include <gtest/gtest.h>

#include "memory_streams.hpp"

namespace {

// Returns the header by value, so it stays usable after the stream over the file is gone.
psg_header header_of(const bytes& file) {
    memory_input in(file);
    return read_psg_header(in.get());
}

// The first three bytes alone decide the magic, and a file too short to hold them fails there. The
// version is judged after that: 16 is the highest accepted and 17 the lowest refused, while 0xFF
// in that place marks a short header and passes.
TEST(PsgHeader, TestsMagicAndVersion) {
    const struct {
        const char* what;
        bytes file;
        psg_header_status status;
    } cases[] = {
        {"fourth byte 0x1A", psg_log({}), psg_ok},
        {"fourth byte 0x00", {'P', 'S', 'G', 0x00, 0}, psg_ok},
        {"fourth byte 0xFF", {'P', 'S', 'G', 0xFF, 0}, psg_ok},
        {"fourth byte a letter", {'P', 'S', 'G', 'x', 0}, psg_ok},
        {"lower case magic", {'p', 's', 'g', 0x1A, 0}, psg_not_psg},
        {"third byte another letter", {'P', 'S', 'H', 0x1A, 0}, psg_not_psg},
        {"third byte 0", {'P', 'S', 0, 0x1A, 0}, psg_not_psg},
        {"empty file", {}, psg_not_psg},
        {"two bytes, the missing one counts as 0", {'P', 'S'}, psg_not_psg},
        {"PSG alone is version 0", {'P', 'S', 'G'}, psg_ok},
        {"version 16", psg_log({}, 16), psg_ok},
        {"version 17", psg_log({}, 17), psg_version_unsupported},
        {"version 254", psg_log({}, 254), psg_version_unsupported},
        // No version can be 0xFF: that byte is the first VBL end of a 4-byte header.
        {"short header", {'P', 'S', 'G', 0x1A, 0xFF}, psg_ok},
        {"short header with events", {'P', 'S', 'G', 0x1A, 0xFF, 0x08, 0x0F, 0xFE, 0x02}, psg_ok},
        {"short header with another fourth byte", {'P', 'S', 'G', 0x00, 0xFF}, psg_ok},
        {"short header, magic still tested", {'P', 'S', 'g', 0x1A, 0xFF}, psg_not_psg},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(check_psg_header(header_of(c.file)), c.status);
    }
}

// A command line value other than 0 wins and is not range checked, so 5, 5000 and even -50 come
// back unchanged. With 0 the header byte counts if the version is 16 and the value is at least 10.
// Otherwise the result is 50, as for version 15 with 60 in the byte.
TEST(InterruptFreq, CommandLineThenHeaderThenDefault) {
    const struct {
        const char* what;
        int32_t command_line;
        uint8_t version;
        uint8_t header_freq;
        int32_t freq;
    } cases[] = {
        {"version 16 header counts", 0, 16, 60, 60},
        {"header 9 Hz is out of range", 0, 16, 9, 50},
        {"header 0 Hz", 0, 16, 0, 50},
        {"header 10 Hz is the lowest taken", 0, 16, 10, 10},
        {"header 255 Hz", 0, 16, 255, 255},
        {"version 15 ignores byte 5", 0, 15, 60, 50},
        {"command line wins over the header", 60, 16, 50, 60},
        {"command line 5 Hz is used as it is", 5, 0, 0, 5},
        {"command line above 1000 Hz too", 5000, 16, 60, 5000},
        {"negative command line value", -50, 0, 0, -50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(choose_interrupt_freq(c.command_line, header_of(psg_log({}, c.version, c.header_freq))), c.freq);
    }
}

TEST(InterruptFreq, ShortHeaderHasNoFrequencyField) {
    // Byte 5 is the first event here (a write to register 16 of 60), never a
    // frequency, even when it would lie in range.
    const psg_header short_header = header_of({'P', 'S', 'G', 0x1A, 0xFF, 0x10, 0x3C, 0xFF});
    // The frequencies below show the short header rule only if this header is taken as short, so
    // the test stops here otherwise.
    ASSERT_TRUE(short_header.is_short());
    EXPECT_EQ(choose_interrupt_freq(0, short_header), 50);
    EXPECT_EQ(choose_interrupt_freq(60, short_header), 60);
}

// In a short header the 0xFF at offset 4 is itself the first event, so events start at 4 and not
// at 5. A full header takes 16 bytes, whatever its version.
TEST(PsgHeader, EventsStartAfterTheHeaderItHas) {
    EXPECT_EQ(header_of({'P', 'S', 'G', 0x1A, 0xFF}).events_offset(), 4);
    EXPECT_EQ(header_of(psg_log({0xFF}, 16)).events_offset(), 16);
    EXPECT_EQ(header_of(psg_log({0xFF}, 0)).events_offset(), 16);
}

struct scan_case {
    const char* what;
    bytes events;
    // A sound is recorded only when the count of VBL ends so far is greater than this.
    int32_t offset_vbl;
    int32_t run_frames;  // VBL ends per count of 0xFE n
    int32_t tune_length;
    // Index 0 to 2 stands for registers 8 to 10. Each value is the number of VBL ends counted
    // before the first nonzero write, and 0 means none was recorded.
    int32_t first_sound[3];
};

constexpr int32_t fe4 = vbl_run_frames;      // the default
constexpr int32_t fe1 = vbl_run_frames_fe1;  // -fe1

// Each row can be traced by hand. FF FF FE 03 gives 2 + 3 x 4 = 14 ends, or 2 + 3 = 5 with -fe1.
// In the first offset row the write of 1 comes at count 50, not above 100, and is passed over; the
// write of 2 comes at 150 and is recorded. A sound before the first end has count 0, which can't
// be told from no sound.
const scan_case scan_cases[] = {
    {"two ends and a run of three groups of four", {0xFF, 0xFF, 0xFE, 0x03}, 0, fe4, 14, {0, 0, 0}},
    {"the same with -fe1", {0xFF, 0xFF, 0xFE, 0x03}, 0, fe1, 5, {0, 0, 0}},
    {"FE 01 FF is five frame ends", {0xFE, 0x01, 0xFF}, 0, fe4, 5, {0, 0, 0}},
    {"run of 0", {0xFE, 0x00}, 0, fe4, 0, {0, 0, 0}},
    {"run of 0 with -fe1", {0xFE, 0x00}, 0, fe1, 0, {0, 0, 0}},
    {"file ends after 0xFE", {0xFF, 0xFE}, 0, fe4, 1, {0, 0, 0}},
    {"file ends after 0xFE with -fe1", {0xFF, 0xFE}, 0, fe1, 1, {0, 0, 0}},
    {"run of 255", {0xFE, 0xFF}, 0, fe4, 1020, {0, 0, 0}},
    {"run of 255 with -fe1", {0xFE, 0xFF}, 0, fe1, 255, {0, 0, 0}},
    {"a sound in VBL 1 is never recorded", {0x08, 0x0F, 0xFF}, 0, fe4, 1, {0, 0, 0}},
    {"sounds after one end", {0xFF, 0x08, 0x0F, 0x09, 0x0F, 0x0A, 0x0F, 0xFF}, 0, fe4, 2, {1, 1, 1}},
    {"a write of 0 is not a sound", {0xFF, 0x08, 0x00, 0xFF, 0x08, 0x01}, 0, fe4, 2, {2, 0, 0}},
    {"only the first sound counts", {0xFF, 0x09, 0x01, 0xFF, 0x09, 0x02}, 0, fe4, 2, {0, 1, 0}},
    {"other registers never count", {0xFF, 0x07, 0x3F, 0x0B, 0x01, 0x0D, 0x0E, 0xFF}, 0, fe4, 2, {0, 0, 0}},
    {"codes 14-253 skip their value, even 0xFF", {0xFF, 0x0E, 0xFF, 0xFD, 0xFE, 0x08, 0x05}, 0, fe4, 1, {1, 0, 0}},
    {"value bytes 0xFE and 0xFF are values", {0xFF, 0x0A, 0xFE, 0x09, 0xFF}, 0, fe4, 1, {0, 1, 1}},
    {"writes after the last end change no count", {0xFF, 0x01, 0x02, 0x03}, 0, fe4, 1, {0, 0, 0}},
    {"a write cut off before its value is no sound", {0xFF, 0x08}, 0, fe4, 1, {0, 0, 0}},
    {"offset: sounds at or before it are not recorded",
     {0xFE, 50, 0x08, 0x01, 0xFE, 100, 0x08, 0x02},
     100,
     fe1,
     150,
     {150, 0, 0}},
    {"offset counts in groups of four VBLs", {0xFE, 25, 0x08, 0x01, 0xFE, 1, 0x08, 0x02}, 100, fe4, 104, {104, 0, 0}},
    {"negative offset changes nothing", {0xFF, 0x08, 0x01}, -5, fe4, 1, {1, 0, 0}},
};

TEST(PsgScan, TableOfEventStreams) {
    for (const scan_case& c : scan_cases) {
        SCOPED_TRACE(c.what);
        memory_input in(psg_log(c.events));
        tune_analysis analysis;
        const psg_event_layout layout{psg_header_size, c.run_frames};
        // ASSERT leaves the whole test, so a scan that fails here also keeps the later rows from
        // running.
        ASSERT_EQ(analyze_psg_log(in.get(), layout, c.offset_vbl, analysis), scan_status::ok);
        EXPECT_EQ(analysis.tune_length, c.tune_length);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(analysis.first_sound_vbl[i], c.first_sound[i]) << "register " << 8 + i;
    }
}

// The default layout expects events after a full header. The two 0xFF bytes in the 8-byte file lie
// before that point and must not be counted as VBL ends.
TEST(PsgScan, ShortHeaderFindsNoEvents) {
    for (const bytes& file : {bytes{'P', 'S', 'G'}, bytes{'P', 'S', 'G', 0, 0, 0, 0xFF, 0xFF}, psg_log({})}) {
        memory_input in(file);
        tune_analysis analysis;
        EXPECT_EQ(analyze_psg_log(in.get(), psg_event_layout{}, 0, analysis), scan_status::ok);
        EXPECT_EQ(analysis.tune_length, 0);
    }
}

// In the second row the header's 0xFF makes the count 1, the write to register 8 is recorded at 1,
// the next 0xFF makes 2 and the run adds 2 x 4, giving 10.
TEST(PsgScan, ShortHeaderEventsStartAtOffset4) {
    const struct {
        const char* what;
        bytes file;
        int32_t offset_vbl;
        int32_t tune_length;
        int32_t first_sound[3];
    } cases[] = {
        {"alone: its 0xFF is one VBL end", {'P', 'S', 'G', 0x1A, 0xFF}, 0, 1, {0, 0, 0}},
        {"with events", {'P', 'S', 'G', 0x1A, 0xFF, 0x08, 0x0F, 0xFF, 0xFE, 0x02}, 0, 10, {1, 0, 0}},
        {"bytes 5 to 15 are events, not header",
         {'P', 'S', 'G', 0x1A, 0xFF, 0x09, 0x01, 0x0A, 0x02, 0x08, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         0,
         6,
         {1, 1, 1}},
        {"with an offset", {'P', 'S', 'G', 0x1A, 0xFF, 0xFF, 0x08, 0x0F, 0xFF}, 1, 3, {2, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        memory_input in(c.file);
        // The header is read from the same stream before the scan, while the table test above
        // scans a fresh one. Both must give the right counts, so the layout's offset decides where
        // events start, not how far the stream was read.
        const psg_header header = read_psg_header(in.get());
        ASSERT_EQ(check_psg_header(header), psg_ok);
        const psg_event_layout layout{header.events_offset(), vbl_run_frames};
        tune_analysis analysis;
        ASSERT_EQ(analyze_psg_log(in.get(), layout, c.offset_vbl, analysis), scan_status::ok);
        EXPECT_EQ(analysis.tune_length, c.tune_length);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(analysis.first_sound_vbl[i], c.first_sound[i]) << "register " << 8 + i;
    }
}

TEST(PsgScan, StopsBeforeTheCountOverflows) {
    // 2^31 - 1 = 8421504 runs of 255 read one frame each, then 127 single
    // ends: exactly the most a signed 32-bit count holds. One more end is too
    // long. In groups of four, a quarter of the runs reach the same count.
    const psg_event_layout fe1_layout{psg_header_size, vbl_run_frames_fe1};
    bytes events;
    // Two bytes for each run, 127 single ends and one byte to spare.
    events.reserve(8421504 * 2 + 128);
    for (int i = 0; i < 8421504; ++i) {
        events.push_back(0xFE);
        events.push_back(0xFF);
    }
    events.insert(events.end(), 127, 0xFF);
    {
        memory_input in(psg_log(events));
        tune_analysis analysis;
        EXPECT_EQ(analyze_psg_log(in.get(), fe1_layout, 0, analysis), scan_status::ok);
        EXPECT_EQ(analysis.tune_length, INT32_MAX);
    }
    // The limit has to hold for both ways of adding a frame: a single end and a run of 1. Each
    // round extends its own copy, so both start from the exact maximum.
    for (const bytes& more : {bytes{0xFF}, bytes{0xFE, 0x01}}) {
        bytes longer = events;
        longer.insert(longer.end(), more.begin(), more.end());
        memory_input in(psg_log(longer));
        tune_analysis analysis;
        EXPECT_EQ(analyze_psg_log(in.get(), fe1_layout, 0, analysis), scan_status::too_long);
    }
    {
        // 2105376 runs of 255 x 4 = 2147483520, then 127 ends; then one too many.
        bytes grouped;
        for (int i = 0; i < 2105376; ++i) grouped.insert(grouped.end(), {0xFE, 0xFF});
        grouped.insert(grouped.end(), 127, 0xFF);
        memory_input in(psg_log(grouped));
        tune_analysis analysis;
        EXPECT_EQ(analyze_psg_log(in.get(), psg_event_layout{}, 0, analysis), scan_status::ok);
        EXPECT_EQ(analysis.tune_length, INT32_MAX);
        // In groups of four this run adds four frames at once, so the count would step over the
        // maximum rather than land one past it.
        grouped.insert(grouped.end(), {0xFE, 0x01});
        memory_input longer(psg_log(grouped));
        // The analysis still holds results of the scan before, so only the status is checked.
        EXPECT_EQ(analyze_psg_log(longer.get(), psg_event_layout{}, 0, analysis), scan_status::too_long);
    }
}

// Without -as the start is the offset, but never below 0. With -as it is the larger of the offset
// and the smallest first sound: 12, 0, 40 with offset 30 gives 30, and 50, 50, 50 with 30 gives
// 50. A silent channel's 0 takes part in the minimum and so pulls it to 0.
TEST(StartVbl, FromFirstSoundsAndOffset) {
    const struct {
        const char* what;
        bool analyze_start;
        int32_t first[3];
        int32_t offset;
        int32_t start;
    } cases[] = {
        {"without -as the offset alone", false, {50, 50, 50}, 30, 30},
        {"without -as and no offset", false, {50, 50, 50}, 0, 0},
        {"-as takes the smallest", true, {12, 12, 40}, 0, 12},
        {"-as with a silent channel gives 0", true, {12, 0, 40}, 0, 0},
        {"-as and a larger offset", true, {12, 0, 40}, 30, 30},
        {"-as and a smaller offset", true, {50, 50, 50}, 30, 50},
        {"negative offset leaves the -as result", true, {7, 8, 9}, -10, 7},
        {"negative offset without -as", false, {7, 8, 9}, -10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(derive_start_vbl(c.analyze_start, c.first, c.offset), c.start);
    }
}

}  // namespace
