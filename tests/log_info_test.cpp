// tonvex -info: the facts of small logs, key by key, and its agreement with
// a conversion on every example and on random logs, in both readings of
// 0xFE n.

#include "log_info.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>

#include "command_line.hpp"
#include "driver.hpp"
#include "exit_status.hpp"
#include "memory_streams.hpp"

namespace {

using fact_map = std::map<std::string, std::string>;

// The facts -info prints for `file` with the options `args`, by key, and the
// order of the keys.
fact_map facts_of(const bytes& file, const std::vector<std::string>& args, std::vector<std::string>* keys = nullptr) {
    // The options go through the program's own parser, so a row tests them as a user types them.
    // The name is only printed: the log itself comes from memory.
    std::vector<std::string> command_line = {"-info", "t.psg"};
    command_line.insert(command_line.end(), args.begin(), args.end());
    conversion_settings settings;
    EXPECT_TRUE(parse_command_line(command_line, settings));
    memory_input in(file);
    log_facts facts;
    // The header is read before the events, from the same stream and into the same facts. The scan
    // and the printing then work on what it found.
    EXPECT_EQ(read_log_header(in.get(), facts.header), status_ok);
    EXPECT_EQ(gather_log_facts(in.get(), settings, facts), scan_status::ok);
    // The capture starts after the parsing and the scan, so only the printed facts are split into
    // lines below.
    testing::internal::CaptureStdout();
    print_log_facts("t.psg", settings, facts);
    std::istringstream lines(testing::internal::GetCapturedStdout());
    fact_map map;
    for (std::string line; std::getline(lines, line);) {
        // The split is at the first ": ", so a key must not contain one, while a value may: the
        // advice "four or more 0xFF: try -fe1" stays whole.
        const std::size_t colon = line.find(": ");
        EXPECT_NE(colon, std::string::npos) << line;
        map[line.substr(0, colon)] = line.substr(colon + 2);
        // The map sorts its keys and keeps one value for each, so the printed order, and a key
        // printed twice, show only in this list.
        if (keys) keys->push_back(line.substr(0, colon));
    }
    return map;
}

// The parentheses matter: in braces the two arguments would be read as a list of two byte values.
bytes repeated(std::size_t n, uint8_t byte) {
    return bytes(n, byte);
}

// Lets a row put a long run of bytes in front of a few hand-written ones, as the rows with 70000
// frame ends do.
bytes joined(std::initializer_list<bytes> parts) {
    bytes all;
    for (const bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(LogInfo, KeysStandInTheirDocumentedOrder) {
    std::vector<std::string> keys;
    // One frame end is the smallest log with a frame. The returned facts are dropped, as only the
    // order counts here.
    facts_of(psg_log({0xFF}), {}, &keys);
    EXPECT_EQ(keys, (std::vector<std::string>{"file",
                                              "size",
                                              "header",
                                              "version",
                                              "header frequency",
                                              "frequency",
                                              "frequency from",
                                              "clock",
                                              "frames",
                                              "frames if -fe1",
                                              "length",
                                              "pauses",
                                              "pause form",
                                              "first sound A",
                                              "first sound B",
                                              "first sound C",
                                              "start",
                                              "output frames",
                                              "output length",
                                              "registers written",
                                              "writes",
                                              "writes to no register",
                                              "end",
                                              "envelope",
                                              "last sound",
                                              "trailing silence"}));
    keys.clear();
    facts_of(psg_log({0xFF}), {"-fe1"}, &keys);
    // The tenth key names the reading that is not in force, so it changes with the options: -fe1
    // counts n frames for 0xFE n, and the line then tells the count at four times n. A program
    // that looks for this key must expect either name.
    EXPECT_EQ(keys[9], "frames if -fe4");  // the other reading
}

// How the frame counts arise: 0xFF ends one frame and 0xFE n is a pause of 4n frames, or of n with
// -fe1. FE 02, three FF, a write, FE 01, FE 00 gives 8 + 3 + 4 + 0 = 15 frames, and 2 + 3 + 1 + 0
// = 6 with -fe1. FE 00 adds no frame and is not among the 2 pauses. Four FF in a row after a pause
// mark a one-frame log: a logger that counts in fours would have put them into the pause. FE 02,
// four FF, FE 01, FF is 17 frames, or 8 with -fe1.
TEST(LogInfo, FactsOfSmallLogs) {
    // Each row is a whole log in bytes. Frames are numbered from 1, while "start" is the number of
    // frames left out, so a first sound in frame 2 goes with a start of 1.
    const struct {
        // Printed as the trace when a row fails, so it states the rule that the row proves.
        const char* what;
        // psg_log puts a 16-byte header before the events, so offsets in the "end" line count from
        // there: in FF 08 the cut write is at 16 + 1 = 17. After 70000 frame ends the next event
        // is at 70016, past the first read chunk, so an offset counted within a chunk would come
        // out wrong.
        bytes file;
        // With -as the start is the earliest of the three first sounds less one: sounds in frames
        // 2, 2 and 3 give 1, which leaves 2 of 3 frames, or 0.04 seconds at 50 Hz. If a channel
        // stays silent, -as leaves out nothing beyond -o. With -o 2 only sounds from frame 3 on
        // count, so a channel heard in frame 1 alone is "never".
        std::vector<std::string> args;
        // A row lists only the keys it is about, so a new key in the output does not touch the
        // table. Values are compared as printed text, rounding included: 7 frames at 60 Hz are
        // 0.1167 seconds and must read "0.12". With -ifreq -50 the frequency is a huge unsigned
        // number in the division, hence "0.00".
        fact_map expected;  // the keys this row proves; the others are not looked at
    } cases[] = {
        {"a log without events",
         psg_log({}),
         {},
         {{"size", "16"},
          {"header", "full"},
          {"version", "0"},
          {"header frequency", "none"},
          {"frequency", "50"},
          {"frequency from", "default"},
          {"frames", "0"},
          {"length", "0.00"},
          {"pauses", "0 (0 frames)"},
          {"pause form", "none"},
          {"registers written", "none"},
          {"end", "clean"},
          {"envelope", "none"},
          {"last sound", "never"},
          {"trailing silence", "0"}}},
        {"the short header: no version and no frequency field; its 0xFF is the first frame end",
         {'P', 'S', 'G', 0x1A, 0xFF, 0x08, 0x0F, 0xFF},
         {},
         {{"size", "8"},
          {"header", "short"},
          {"version", "none"},
          {"header frequency", "none"},
          {"frames", "2"},
          {"first sound A", "2"},
          {"last sound", "2"}}},
        {"a version-16 frequency in range counts",
         psg_log({0xFF}, 16, 60),
         {},
         {{"version", "16"}, {"header frequency", "60"}, {"frequency", "60"}, {"frequency from", "header"}}},
        {"a version-16 frequency out of range gives way to the default",
         psg_log({0xFF}, 16, 9),
         {},
         {{"header frequency", "9"}, {"frequency", "50"}, {"frequency from", "default"}}},
        {"byte 5 of a version-15 log is no frequency",
         psg_log({0xFF}, 15, 60),
         {},
         {{"header frequency", "none"}, {"frequency", "50"}, {"frequency from", "default"}}},
        {"-ifreq wins, whatever its value",
         psg_log({0xFF}, 16, 60),
         {"-ifreq", "5"},
         {{"frequency", "5"}, {"frequency from", "-ifreq"}, {"length", "0.20"}}},
        {"seconds are rounded to two decimals, not cut",
         psg_log(repeated(7, 0xFF)),
         {"-ifreq", "60"},
         {{"length", "0.12"}, {"output length", "0.12"}}},
        {"a log holds no clock: YM5 writes the default",
         psg_log({0xFF}),
         {},
         {{"clock", "not in the log (YM5 writes -cfreq, default 1832727)"}}},
        {"a log holds no clock: YM5 writes -cfreq's",
         psg_log({0xFF}),
         {"-cfreq", "1773400"},
         {{"clock", "not in the log (YM5 writes -cfreq, given 1773400)"}}},
        {"a negative -ifreq counts as unsigned, as a conversion's seconds do",
         psg_log(repeated(7, 0xFF)),
         {"-ifreq", "-50"},
         {{"frequency", "-50"}, {"length", "0.00"}}},
        {"pauses of four frames: no pause followed by more than three 0xFF",
         psg_log({0xFE, 0x02, 0xFF, 0xFF, 0xFF, 0x08, 0x01, 0xFE, 0x01, 0xFE, 0x00}),
         {},
         {{"frames", "15"}, {"frames if -fe1", "6"}, {"pauses", "2 (12 frames)"}, {"pause form", "four-frame"}}},
        {"a pause followed by four 0xFF was written by a one-frame logger",
         psg_log({0xFE, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x01, 0xFF}),
         {},
         {{"frames", "17"},
          {"frames if -fe1", "8"},
          {"pauses", "2 (12 frames)"},
          {"pause form",
           "one-frame? 1 of 2 pauses followed by four or more 0xFF: try -fe1, which makes the pauses 3 frames, not "
           "12"}}},
        {"-fe4 given is the default reading, with the same advice",
         psg_log({0xFE, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x01, 0xFF}),
         {"-fe1", "-fe4"},
         {{"frames", "17"},
          {"pause form",
           "one-frame? 1 of 2 pauses followed by four or more 0xFF: try -fe1, which makes the pauses 3 frames, not "
           "12"}}},
        {"-fe1 against pauses of four frames: what it does to their length",
         psg_log({0xFE, 0x02, 0xFF, 0xFF, 0xFF, 0x08, 0x01, 0xFE, 0x01, 0xFE, 0x00}),
         {"-fe1"},
         {{"frames", "6"},
          {"pauses", "2 (3 frames)"},
          {"pause form", "four-frame, against -fe1: it makes the pauses 3 frames, where -fe4 makes them 12"}}},
        {"with -fe1 in force the counts swap and the advice is gone",
         psg_log({0xFE, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x01, 0xFF}),
         {"-fe1"},
         {{"frames", "8"},
          {"frames if -fe4", "17"},
          {"pauses", "2 (3 frames)"},
          {"pause form", "one-frame? 1 of 2 pauses followed by four or more 0xFF"}}},
        {"a write ends a pause's tail",
         psg_log({0xFE, 0x01, 0xFF, 0xFF, 0x00, 0x01, 0xFF, 0xFF}),
         {},
         {{"pause form", "four-frame"}}},
        {"a register number without its value",
         psg_log({0xFF, 0x08}),
         {},
         {{"frames", "1"},
          {"writes", "0"},
          {"end", "cut inside an event at offset 17 (register 8 without its value)"}}},
        {"0xFE without its count",
         psg_log({0xFF, 0xFE}),
         {},
         {{"frames", "1"},
          {"pauses", "0 (0 frames)"},
          {"end", "cut inside an event at offset 17 (0xFE without its count)"}}},
        {"writes after the last frame end, to a register and to none",
         psg_log({0xFF, 0x00, 0x05, 0x0E, 0x01}),
         {},
         {{"registers written", "0"},
          {"writes", "1"},
          {"writes to no register", "1"},
          {"end", "2 writes after the last frame end"}}},
        {"writes after the last frame end and a cut at the very end",
         psg_log({0xFF, 0x00, 0x05, 0x0D}),
         {},
         {{"end",
           "cut inside an event at offset 19 (register 13 without its value); 1 write after the last frame end"}}},
        {"a file that ends inside its header",
         {'P', 'S', 'G'},
         {},
         {{"size", "3"}, {"frames", "0"}, {"end", "cut inside the header (3 of 16 bytes)"}}},
        {"codes 14 to 253 name no register and are skipped with their value",
         psg_log({0x0E, 0xFF, 0xFD, 0xFE, 0x08, 0x0F, 0xFF}),
         {},
         {{"frames", "1"},
          {"pauses", "0 (0 frames)"},
          {"writes", "1"},
          {"writes to no register", "2"},
          {"registers written", "8"},
          {"first sound A", "1"}}},
        {"-as leaves out the frames before the first of the three first sounds",
         psg_log({0xFF, 0x08, 0x0F, 0x09, 0x0F, 0xFF, 0x0A, 0x0F, 0xFF}),
         {"-as"},
         {{"first sound A", "2"},
          {"first sound B", "2"},
          {"first sound C", "3"},
          {"start", "1"},
          {"output frames", "2"},
          {"output length", "0.04"}}},
        {"without -as the start is still told, and nothing is left out",
         psg_log({0xFF, 0x08, 0x0F, 0x09, 0x0F, 0xFF, 0x0A, 0x0F, 0xFF}),
         {},
         {{"start", "1"}, {"output frames", "3"}}},
        {"a channel that never sounds makes -as leave nothing out",
         psg_log({0xFF, 0x08, 0x0F, 0x09, 0x0F, 0xFF, 0xFF}),
         {"-as"},
         {{"first sound C", "never"},
          {"start", "0 (-as leaves nothing out: channel C never sounds)"},
          {"output frames", "3"}}},
        {"a sound in the first frame is a first sound, though -as cannot leave it out",
         psg_log({0x08, 0x0F, 0x09, 0x0F, 0x0A, 0x0F, 0xFF, 0xFF}),
         {"-as"},
         {{"first sound A", "1"}, {"first sound C", "1"}, {"start", "0"}}},
        {"-o: first sounds in the frames it keeps, and the start raised to it",
         psg_log({0x08, 0x0F, 0xFF, 0xFF, 0xFF, 0x09, 0x0F, 0xFF, 0xFF}),
         {"-o", "2", "-as"},
         {{"first sound A", "never"},
          {"first sound B", "4"},
          {"start", "2 (-as leaves out no more than -o: channels A, C never sound)"},
          {"output frames", "3"},
          {"output length", "0.06"}}},
        {"an offset beyond the end leaves no output frames",
         psg_log({0xFF, 0xFF}),
         {"-o", "10"},
         {{"frames", "2"}, {"output frames", "0"}, {"output length", "0.00"}}},
        {"envelope shapes in 4 bits, written in a frame; one after the last frame end plays nowhere",
         psg_log({0x0D, 0x08, 0xFF, 0x0D, 0x1E, 0x0D, 0x08, 0xFF, 0x0D, 0x0A}),
         {},
         {{"envelope", "8 14"}, {"registers written", "13"}, {"writes", "4"}}},
        {"the last frame with a volume above 0, and the silence after it",
         psg_log({0x08, 0x0F, 0xFF, 0xFF, 0x08, 0x00, 0xFF, 0x0A, 0x01, 0xFE, 0x01, 0x0A, 0x00, 0xFF, 0xFF}),
         {},
         {{"frames", "9"}, {"last sound", "7"}, {"trailing silence", "2"}}},
        {"an event cut at the end of a log longer than one read chunk",
         psg_log(joined({repeated(70000, 0xFF), {0x08}})),
         {},
         {{"frames", "70000"},
          {"size", "70017"},
          {"end", "cut inside an event at offset 70016 (register 8 without its value)"}}},
        {"a lone 0xFD at the end is the end mark, not a cut write",
         psg_log({0xFF, 0x08, 0x0F, 0xFF, 0xFD}),
         {},
         {{"frames", "2"}, {"writes to no register", "0"}, {"end", "end mark (0xFD) at offset 20"}}},
        {"bytes after the mark are still read, and told",
         psg_log({0xFF, 0xFD, 0x00, 0xFF, 0x08}),
         {},
         {{"frames", "2"},
          {"end",
           "end mark (0xFD) at offset 17; 3 bytes written after the mark; cut inside an event at offset 20 (register "
           "8 without its value)"}}},
        {"the first mark counts, one after it is a byte after the mark",
         psg_log({0xFF, 0xFD, 0x01, 0xFD}),
         {},
         {{"end", "end mark (0xFD) at offset 17; 2 bytes written after the mark; 1 write after the last frame end"}}},
        {"0xFD as a value or as a count is no mark", psg_log({0x08, 0xFD, 0xFE, 0xFD, 0xFF}), {}, {{"end", "clean"}}},
        {"a mark beyond the first read chunk",
         psg_log(joined({repeated(70000, 0xFF), {0xFD, 0x01, 0xFF}})),
         {},
         {{"frames", "70001"}, {"end", "end mark (0xFD) at offset 70016; 2 bytes written after the mark"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fact_map facts = facts_of(c.file, c.args);
        for (const auto& [key, value] : c.expected) {
            // Checked before the value is read, as at() throws on a missing key. ASSERT also ends
            // the test here, so later rows do not run after such a failure.
            ASSERT_EQ(facts.count(key), 1u) << key;
            EXPECT_EQ(facts.at(key), value) << key;
        }
    }
}

// A conversion of `file` with `settings` in memory: its analysis, and the
// frame count its YM5 header holds.
struct conversion_result {
    // The status of the header check or, if that passed, of the conversion. Look at it first:
    // after a failed header check the analysis holds nothing but zeros.
    int status;
    tune_analysis analysis;
    // Read from the written bytes and not from the analysis, so a wrong count in the output file
    // is noticed. It stays 0 if the output is too short to hold one.
    uint32_t header_frames;
};

// The settings are a copy, so turning YM5 on here does not reach the caller's, which are used
// again for -info.
conversion_result convert_ym5(const bytes& file, conversion_settings settings) {
    settings.ym5_format = true;
    memory_input in(file);
    memory_output out;
    // The braces zero all fields, so the paths that skip a step below return defined values.
    conversion_result result{};
    // Keeps the conversion's messages out of the test report. GoogleTest allows one capture of
    // stdout at a time, so the matching call below must run on both the good and the failed path,
    // before anything else captures.
    testing::internal::CaptureStdout();
    psg_event_layout layout;
    // Fills `layout`, which the conversion needs to read the events, and so must come first and
    // succeed.
    result.status = check_log_header(in.get(), "t.psg", settings, layout);
    if (result.status == status_ok) {
        result.status = convert_log(in.get(), out.get(), settings, layout, "t.psg", result.analysis);
    }
    testing::internal::GetCapturedStdout();
    const bytes ym = out.take();
    // The size check guards the indexing. A YM5 file opens with 4 bytes of type and 8 of check
    // string, so the frame count is in bytes 12 to 15, high byte first: 00 00 01 2C is 300 frames.
    if (ym.size() >= 16) {
        result.header_frames = static_cast<uint32_t>(ym[12]) << 24 | static_cast<uint32_t>(ym[13]) << 16 |
                               static_cast<uint32_t>(ym[14]) << 8 | ym[15];
    }
    return result;
}

// -info and a conversion with the same options count the same frames and
// leave out the same start.
void expect_agreement(const bytes& file) {
    // Two pause readings, three offsets and -as on or off make 12 rounds for each log. Each round
    // scans the facts once and converts three times: as set, in the other reading, and with -as.
    // The negative offset is there because -info must treat it just as the conversion does.
    for (const int32_t run_frames : {vbl_run_frames, vbl_run_frames_fe1}) {
        for (const int32_t offset : {0, 3, -2}) {
            for (const bool analyze_start : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << "run " << run_frames << ", -o " << offset << ", -as " << analyze_start);
                conversion_settings settings;
                settings.run_frames = run_frames;
                settings.offset_vbl = offset;
                settings.analyze_start = analyze_start;
                const conversion_result converted = convert_ym5(file, settings);
                // ASSERT leaves only this function, not the test that called it, so a test with
                // several logs goes on to the next one.
                ASSERT_EQ(converted.status, status_ok);

                // A new stream on the same bytes, as the conversion has read its own to the end.
                memory_input in(file);
                log_facts facts;
                ASSERT_EQ(read_log_header(in.get(), facts.header), status_ok);
                ASSERT_EQ(gather_log_facts(in.get(), settings, facts), scan_status::ok);
                // The scan and the conversion must count the same frames in the log before
                // anything is left out.
                EXPECT_EQ(facts.analysis.tune_length, converted.analysis.tune_length);
                EXPECT_EQ(facts.analysis.start_vbl, converted.analysis.start_vbl);
                // What -info tells as output frames is derived from length and start. Comparing it
                // with the header proves that the derivation matches what is written. The cast
                // brings it to the header's unsigned type.
                EXPECT_EQ(static_cast<uint32_t>(output_frames(facts.analysis.tune_length, facts.analysis.start_vbl)),
                          converted.header_frames);

                // The other reading's count is what a conversion in it finds.
                conversion_settings other = settings;
                // Swaps the reading and leaves the other options as they are, so the pause length
                // is the only thing that differs.
                other.run_frames = run_frames == vbl_run_frames ? vbl_run_frames_fe1 : vbl_run_frames;
                // The facts hold both counts after a single scan, so the count for the reading not
                // in force must equal what a full conversion finds in it.
                EXPECT_EQ(facts.frames_other_reading, convert_ym5(file, other).analysis.tune_length);

                // What -as leaves out is what a conversion with -as leaves out.
                conversion_settings with_as = settings;
                with_as.analyze_start = true;
                // Called with true whatever this round's -as is, since -info tells the start
                // without -as too. The first sounds found in a scan without -as must therefore be
                // good enough to derive it.
                EXPECT_EQ(derive_start_vbl(true, facts.analysis.first_sound_vbl, offset),
                          convert_ym5(file, with_as).analysis.start_vbl);
            }
        }
    }
}

// Each of the three example logs goes through all the rounds, in logs that were not built byte by
// byte for a test.
TEST(LogInfo, AgreesWithTheConversionOnTheExamples) {
    for (const char* name : {"arpeggio", "envelope", "pauses"}) {
        SCOPED_TRACE(name);
        expect_agreement(read_file(std::string(SOURCE_DIR "/examples/") + name + ".psg"));
    }
}

TEST(LogInfo, AgreesWithTheConversionOnRandomLogs) {
    std::mt19937 rng(26);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same logs on every run
    for (int n = 0; n < 60; ++n) {
        // Events drawn so that every kind is common: frame ends, pauses,
        // volume writes of 0 and not, other registers, codes of no
        // register, and a last byte that may cut an event.
        bytes events;
        // 0 to 399 events; with 0 the log can be a header and nothing else, which both sides must
        // accept.
        const int length = static_cast<int>(rng() % 400);
        for (int i = 0; i < length; ++i) {
            // Of six draws, two give a frame end, one a pause, one a volume write and two some
            // other write.
            switch (rng() % 6) {
            case 0:
            case 1: events.push_back(0xFF); break;
            // The count runs from 0 to 3, so pauses of no length are common too.
            case 2: events.insert(events.end(), {0xFE, static_cast<uint8_t>(rng() % 4)}); break;
            case 3:
                // Registers 8 to 10 are the three volumes. The value is 0 or 15, as % and * go
                // from left to right, so channels turn silent and sound again often.
                events.insert(events.end(),
                              {static_cast<uint8_t>(8 + rng() % 3), static_cast<uint8_t>(rng() % 2 * 15)});
                break;
            default:
                // The code stops at 253, so it cannot be 0xFE or 0xFF and always takes the next
                // byte as its value. That value may be any byte: an 0xFF there is no frame end,
                // and a reader that takes it for one falls out of step.
                events.insert(events.end(), {static_cast<uint8_t>(rng() % 254), static_cast<uint8_t>(rng())});
                break;
            }
        }
        // This lone byte may be a whole frame end, a register or 0xFE cut before its second byte,
        // or the end mark 0xFD. About half of the logs get one.
        if (rng() % 2 != 0) events.push_back(static_cast<uint8_t>(rng()));
        SCOPED_TRACE(n);
        // Every fifth log, 12 of the 60, has the short header, whose 0xFF is already the first
        // frame end. The others have a full version-16 header with a frequency of 60, so both
        // header forms meet the same kinds of events.
        expect_agreement(n % 5 == 0 ? joined({{'P', 'S', 'G', 0x1A, 0xFF}, events}) : psg_log(events, 16, 60));
    }
}

}  // namespace
