// End-to-end runs of the built tonvex in a fresh directory each.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.hpp"
#include "version.hpp"

namespace {

// Expected at the start of standard output in runs without -q or -info. The version comes from
// version.hpp, so a new version needs no change here.
const std::string banner = std::string("TONVEX ") + tonvex_version +
                           ": PSG to YM Converter\n"
                           "Copyright (C) 2026 the TONVEX developers\n"
                           "Thanks to everyone who records, logs and shares chip music\n"
                           "Questions and bug reports: see README.md\n"
                           "\n";

// Compared byte for byte after the banner, and alone under -q and -info, so a change to the
// program's option list must be repeated here.
const std::string usage = "This program converts PSG files to uncompressed YM files in YM3 or YM5 format.\n\n"
                          "Usage: TONVEX [options] <PSG file> <YM file>\n"
                          "Available options are:\n"
                          "-ym3            - Write in YM3-format (default)\n"
                          "-ym5            - Write in YM5-format\n"
                          "-c              - Compress using LHA\n"
                          "-as             - Analyze start of tune\n"
                          "-o <value>      - Start at offset (interrupt freq.)\n"
                          "-ifreq <value>  - Set interrupt frequency (default=50 Hz)\n"
                          "-cfreq <value>  - Set the chip frequency in Hz (default=1 832 727 Hz)\n";

// The program runs inside `dir`, so tests pass bare file names and see the same names in its
// messages. The check on standard error is an EXPECT, which records a failure but still hands the
// result back to the caller.
run_result tonvex(const scoped_temp_dir& dir, const std::vector<std::string>& args) {
    run_result r = run_program(TONVEX_BINARY, args, dir.path());
    EXPECT_EQ(r.err, "") << "nothing may go to standard error";
    return r;
}

// 3049 VBLs; the tone moves every VBL, the volumes of A and B first sound
// after 12 VBL ends and C after 40.
bytes overview_tune() {
    bytes events;
    for (int k = 0; k < 3049; ++k) {
        // Writes k to register 0. The value wraps after 255, yet two neighbouring VBLs still
        // differ, so the tone does change in every one.
        events.insert(events.end(), {0x00, static_cast<uint8_t>(k & 0xFF)});
        // With k at 12, twelve VBL ends are already in the log, so these volumes belong to VBL 13.
        // Hence the 12 silent VBLs that -as removes in the tests below.
        if (k == 12) events.insert(events.end(), {0x08, 0x0F, 0x09, 0x0C});
        if (k == 40) events.insert(events.end(), {0x0A, 0x0A});
        events.push_back(0xFF);
    }
    return psg_log(events);
}

// Reads four bytes, highest first; the caller must make sure that at + 3 is inside the data. The
// casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit a signed
// int.
uint32_t be32_at(const bytes& b, std::size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// Compares the complete output, then samples the file. Leaving out 12 VBLs gives 3049 - 12 = 3037
// frames, and 3037 / 50 = 60.74 is printed as 60 sec. The counts after the register names cover
// the whole log, so register 0 still shows 3049 writes.
TEST(TonvexCli, TypicalRun) {
    scoped_temp_dir dir;
    write_file(dir.file("tune.psg"), overview_tune());
    const run_result r = tonvex(dir, {"-ym5", "-as", "tune.psg", "tune.ym"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner + "PSG File: tune.psg - Recorded in 50 Hz.\n"
                              "Analyzing PSG data... Length: 60 sec (3049 VBLs)\n"
                              " Start: 0 sec (12 VBLs) New Length: 60 sec (3037 VBLs)\n"
                              "\n"
                              "Writing YM5 Header...\n"
                              "Writing REG #00 (TNF-A)... (3049)\n"
                              "Writing REG #01 (TNF-B)... (0)\n"
                              "Writing REG #02 (TNF-C)... (0)\n"
                              "Writing REG #03 (TNC-A)... (0)\n"
                              "Writing REG #04 (TNC-B)... (0)\n"
                              "Writing REG #05 (TNC-C)... (0)\n"
                              "Writing REG #06 (NOISE)... (0)\n"
                              "Writing REG #07 (MIXER)... (0)\n"
                              "Writing REG #08 (VOL-A)... (1)\n"
                              "Writing REG #09 (VOL-B)... (1)\n"
                              "Writing REG #10 (VOL-C)... (1)\n"
                              "Writing REG #11 (ENS-1)... (0)\n"
                              "Writing REG #12 (ENS-2)... (0)\n"
                              "Writing REG #13 (ENV-T)... (0)\n"
                              "Done.\n");
    const bytes ym = read_file(dir.file("tune.ym"));
    const std::size_t frames = 3037;
    // 78 bytes before the streams, 16 streams of one byte per frame, and the 4-byte end mark make
    // 48674. This is an ASSERT because the indexing below relies on the size.
    ASSERT_EQ(ym.size(), 78 + 16 * frames + 4);
    EXPECT_EQ(be32_at(ym, 12), frames);
    EXPECT_EQ(std::string(ym.end() - 4, ym.end()), "End!");
    // Stream 0 starts with VBL 13, whose tone write was 12; stream 8 with 0x0F.
    EXPECT_EQ(ym[78], 12);
    // The data is stored stream by stream, not frame by frame: the value of register r in frame f
    // is at 78 + r * frames + f.
    EXPECT_EQ(ym[78 + 8 * frames], 0x0F);
    EXPECT_EQ(ym[78 + 10 * frames], 0x00);  // C sounds from VBL 41
    // Frame 0 is VBL 13, so VBL 41 is frame 28.
    EXPECT_EQ(ym[78 + 10 * frames + 28], 0x0A);
    EXPECT_EQ(ym[78 + 13 * frames], 0xFF);  // envelope never written
    // Also shows that the conversion left no temporary file behind.
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"tune.psg", "tune.ym"}));
}

TEST(TonvexCli, InvalidCommandLines) {
    // Neither --help nor --version is an option of its own here; both get the same answer as a
    // wrong command line.
    const std::vector<std::vector<std::string>> cases = {
        {},                         // nothing at all
        {"a.psg"},                  // one file name
        {"a.psg", "b.ym", "c.ym"},  // three
        {"a.psg", "b.ym", "-o"},    // value missing
        {"-YM5", "a.psg", "b.ym"},  // case matters
        {"--help"},
        {"--version"},
    };
    for (const auto& args : cases) {
        scoped_temp_dir dir;
        // The log is valid, so a refusal can only come from the command line and not from the
        // input.
        write_file(dir.file("a.psg"), psg_log({0xFF}));
        const run_result r = tonvex(dir, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, banner + usage);
        // The usage error must come before any output is created, even in the rows that name one.
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"a.psg"});
    }
}

// -info reads the log alone: no banner, one fact a line, nothing written.
TEST(TonvexCli, InfoTellsWhatALogHolds) {
    // The tune is the one TypicalRun converts, so both tests must agree on its counts: 3049
    // frames, a start of 12 and register writes of 3049 + 3 = 3052. Without -as the start is only
    // reported, so the output frames stay at 3049, and 3049 / 50 gives the length 60.98.
    scoped_temp_dir dir;
    write_file(dir.file("tune.psg"), overview_tune());
    const std::string facts = "file: tune.psg\n"
                              "size: 9169\n"  // 16 + 3049 x 3 + 3 x 2
                              "header: full\n"
                              "version: 0\n"
                              "header frequency: none\n"
                              "frequency: 50\n"
                              "frequency from: default\n"
                              "clock: not in the log (YM5 writes -cfreq, default 1832727)\n"
                              "frames: 3049\n"
                              "frames if -fe1: 3049\n"
                              "length: 60.98\n"
                              "pauses: 0 (0 frames)\n"
                              "pause form: none\n"
                              "first sound A: 13\n"
                              "first sound B: 13\n"
                              "first sound C: 41\n"
                              "start: 12\n"
                              "output frames: 3049\n"
                              "output length: 60.98\n"
                              "registers written: 0 8 9 10\n"
                              "writes: 3052\n"
                              "writes to no register: 0\n"
                              "end: clean\n"
                              "envelope: none\n"
                              "last sound: 3049\n"
                              "trailing silence: 0\n";
    const run_result r = tonvex(dir, {"-info", "tune.psg"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, facts);
    // Options that shape only the output are accepted and change nothing
    // but the clock a YM5 file would get; -q changes nothing either, since
    // the facts are what was asked for.
    const run_result shaped =
        tonvex(dir, {"tune.psg", "-ym5", "-c", "-debug", "-cfreq", "2000000", "-name", "x", "-q", "-info"});
    EXPECT_EQ(shaped.status, 0);
    std::string shaped_facts = facts;
    const std::string default_clock = "default 1832727";
    // Only the words about the clock may differ from the first run. If the phrase were missing
    // from the facts, find would return npos and replace would throw, so a changed wording cannot
    // pass unnoticed.
    shaped_facts.replace(shaped_facts.find(default_clock), default_clock.size(), "given 2000000");
    EXPECT_EQ(shaped.out, shaped_facts);
    // Neither run may write a file, though the second one asks for YM5 and compression.
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"tune.psg"});
}

// The same failures as in a conversion, with the same status numbers, but without the banner in
// front. Every row finds the same three files, so each fails for the reason it names.
TEST(TonvexCli, InfoFailures) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {"two file names", {"-info", "a.psg", "b.ym"}, 1, usage},
        {"no file name", {"-info"}, 1, usage},
        {"a log that is not there", {"-info", "missing.psg"}, 2, "Cannot open missing.psg\n"},
        {"not a log", {"-info", "text.psg"}, 4, "text.psg is not a PSG sound file\n"},
        {"version 17", {"-info", "v17.psg"}, 5, "PSG File: v17.psg - Sound file version not supported\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scoped_temp_dir dir;
        write_file(dir.file("a.psg"), psg_log({0xFF}));
        write_text(dir.file("text.psg"), "no log\n");
        write_file(dir.file("v17.psg"), psg_log({0xFF}, 17));
        const run_result r = tonvex(dir, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        // A failing -info must leave the directory as it was; in the row with two names, b.ym must
        // not appear.
        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"a.psg", "text.psg", "v17.psg"}));
    }
}

// A log of more frames than a YM file can count is still a log that -info
// can read: it tells the facts with its own statuses (0, the log was read),
// the frames counted past 2^31, and says that no conversion writes it.
TEST(TonvexCli, InfoOnALogTooLongToConvert) {
    // 2105377 runs of 255 groups of four VBL ends: 2^31 + 892 VBLs.
    scoped_temp_dir dir;
    bytes events;
    for (int i = 0; i < 2105377; ++i) events.insert(events.end(), {0xFE, 0xFF});
    events.insert(events.end(), {0x08, 0x0F, 0xFF});  // a sound in the frame after them
    write_file(dir.file("long.psg"), psg_log(events));
    const run_result r = tonvex(dir, {"-info", "long.psg"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "file: long.psg\n"
                     "size: 4210773\n"  // 16 + 2105377 x 2 + 3
                     "header: full\n"
                     "version: 0\n"
                     "header frequency: none\n"
                     "frequency: 50\n"
                     "frequency from: default\n"
                     "clock: not in the log (YM5 writes -cfreq, default 1832727)\n"
                     "frames: 2147484541\n"
                     "frames if -fe1: 536871136\n"
                     "length: 42949690.82\n"
                     "pauses: 2105377 (2147484540 frames)\n"
                     "pause form: four-frame\n"
                     "first sound A: 2147484541\n"
                     "first sound B: never\n"
                     "first sound C: never\n"
                     "start: 0 (-as leaves nothing out: channels B, C never sound)\n"
                     "output frames: none: more than 2147483647 frames, more than a YM file counts (a conversion "
                     "ends with status 9)\n"
                     "output length: none\n"
                     "registers written: 8\n"
                     "writes: 1\n"
                     "writes to no register: 0\n"
                     "end: clean\n"
                     "envelope: none\n"
                     "last sound: 2147484541\n"
                     "trailing silence: 0\n");
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"long.psg"});
}

// -q converts exactly as without it and prints only what a failure prints:
// the one line of its status, standing alone.
TEST(TonvexCli, QuietPrintsOnlyFailures) {
    // Each row gives the complete standard output. For a success that is nothing, and for a
    // failure it is the message that a normal run prints after its banner.
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {"a conversion", {"-q", "-ym5", "-as", "a.psg", "b.ym"}, 0, ""},
        {"-debug traces nothing", {"-q", "-debug", "a.psg", "b.ym"}, 0, ""},
        {"a usage error prints the usage, no banner", {"-q", "a.psg"}, 1, usage},
        {"a log that is not there", {"-q", "missing.psg", "b.ym"}, 2, "Cannot open missing.psg\n"},
        {"an output that cannot be created",
         {"a.psg", "missing/b.ym", "-q"},
         3,
         "PSG File: a.psg - Cannot open missing/b.ym\n"},
        {"the log as its own output",
         {"-q", "a.psg", "a.psg"},
         3,
         "PSG File: a.psg - Cannot overwrite the PSG file a.psg\n"},
        {"a -c name that is a directory",
         {"-q", "-c", "a.psg", "sub"},
         3,
         "PSG File: a.psg - Cannot use sub as YM file with -c\n"},
        {"not a log", {"-q", "text.psg", "b.ym"}, 4, "text.psg is not a PSG sound file\n"},
        {"version 17", {"-q", "v17.psg", "b.ym"}, 5, "PSG File: v17.psg - Sound file version not supported\n"},
        {"-c without an archiver",
         {"-q", "-c", "a.psg", "b.ym"},
         8,
         "Error compressing! (no archiver: put lha in the current directory)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The row is picked by its status, so another row expecting status 8 would be skipped on
        // Windows as well.
        if (on_windows && c.status == 8) {
            // The build's lha.exe stands beside tonvex.exe, where tonvex finds
            // it; the Windows archive step tests have this row.
            std::fprintf(stderr, "row skipped on Windows: the archiver beside tonvex.exe is found\n");
            continue;
        }
        scoped_temp_dir dir;
        write_file(dir.file("a.psg"), overview_tune());
        write_text(dir.file("text.psg"), "no log\n");
        write_file(dir.file("v17.psg"), psg_log({0xFF}, 17));
        // Serves the row that names a directory as its -c output; the other rows do not use it.
        make_dir(dir.file("sub"));
        // A new directory for each row keeps a b.ym written by one row from influencing the next.
        const run_result r = tonvex(dir, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
    }
    // The same bytes as a run without -q, debug markers included.
    scoped_temp_dir dir;
    write_file(dir.file("a.psg"), overview_tune());
    // Both layouts are converted twice, once quiet and once not. With -debug in both runs the
    // markers are in both files, so the comparison also shows that -q silences the trace without
    // changing what is written.
    for (const char* layout : {"-ym3", "-ym5"}) {
        EXPECT_EQ(tonvex(dir, {"-q", "-debug", layout, "a.psg", "quiet.ym"}).status, 0);
        EXPECT_EQ(tonvex(dir, {"-debug", layout, "a.psg", "loud.ym"}).status, 0);
        EXPECT_EQ(read_file(dir.file("quiet.ym")), read_file(dir.file("loud.ym")));
    }
}

// The four runs differ in where options stand and how they combine. The files are compared with
// each other, so the test does not depend on the exact bytes of a conversion.
TEST(TonvexCli, OptionsAfterTheFileNamesConvertTheSame) {
    scoped_temp_dir dir;
    write_file(dir.file("a.psg"), overview_tune());
    EXPECT_EQ(tonvex(dir, {"a.psg", "b.ym", "-ym5"}).status, 0);
    EXPECT_EQ(tonvex(dir, {"-ym5", "a.psg", "c.ym"}).status, 0);
    // The later layout option wins, so this file is YM3 although -ym5 came first.
    EXPECT_EQ(tonvex(dir, {"-ym5", "-ym3", "a.psg", "d.ym"}).status, 0);
    // Here -o takes "-ym5" as its value, so the layout stays the default YM3. The text is no
    // number and skips nothing, which is why e.ym must equal d.ym.
    EXPECT_EQ(tonvex(dir, {"-o", "-ym5", "a.psg", "e.ym"}).status, 0);
    EXPECT_EQ(read_file(dir.file("b.ym")), read_file(dir.file("c.ym")));
    EXPECT_EQ(read_text(dir.file("d.ym")).substr(0, 4), "YM3!");
    EXPECT_EQ(read_file(dir.file("e.ym")), read_file(dir.file("d.ym")));
}

// The output name already holds a file in every row. It must keep its text, which proves that the
// header is checked before the output is touched.
TEST(TonvexCli, HeaderFailuresTouchNoFile) {
    const struct {
        const char* what;
        bytes log;
        int status;
        const char* out;
    } cases[] = {
        {"not a log", {'p', 's', 'g', 0, 0}, 4, "a.psg is not a PSG sound file\n"},
        {"two bytes", {'P', 'S'}, 4, "a.psg is not a PSG sound file\n"},
        {"empty", {}, 4, "a.psg is not a PSG sound file\n"},
        {"version 17", psg_log({0xFF}, 17), 5, "PSG File: a.psg - Sound file version not supported\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scoped_temp_dir dir;
        write_file(dir.file("a.psg"), c.log);
        write_text(dir.file("b.ym"), "keep me");
        const run_result r = tonvex(dir, {"a.psg", "b.ym"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, banner + c.out);
        EXPECT_EQ(read_text(dir.file("b.ym")), "keep me");
        // The log itself must come through unchanged as well.
        EXPECT_EQ(read_file(dir.file("a.psg")), c.log);
    }
}

// A log whose byte at offset 4 is 0xFF has the 4-byte header some emulators
// write: the events start there, with that 0xFF as the first VBL end.
TEST(TonvexCli, ShortHeaderLogsConvert) {
    // Read from offset 4: FF ends VBL 1; 00 21 FF is VBL 2; three volumes and FF make VBL 3; then
    // 00 22 and the pause FE 01 cover VBLs 4 to 7. That is where the 7 in the reports comes from.
    const bytes with_events = {'P',  'S',  'G',  0x1A, 0xFF, 0x00, 0x21, 0xFF, 0x08, 0x0F,
                               0x09, 0x0F, 0x0A, 0x0F, 0xFF, 0x00, 0x22, 0xFE, 0x01};
    const struct {
        const char* what;
        bytes log;
        std::vector<std::string> options;
        const char* report;  // from the frequency line to the empty line
        bytes ym;
    } cases[] = {
        {"alone",
         {'P', 'S', 'G', 0x1A, 0xFF},
         {"-ym3"},
         "Recorded in 50 Hz.\nAnalyzing PSG data... Length: 0 sec (1 VBLs)\n\n",
         {'Y', 'M', '3', '!', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF}},
        {"with events: FE 01 is four frames",
         with_events,
         {"-ym3"},
         "Recorded in 50 Hz.\nAnalyzing PSG data... Length: 0 sec (7 VBLs)\n\n",
         {}},
        {"-ifreq sets the frequency",
         with_events,
         {"-ifreq", "60"},
         "Recorded in 60 Hz.\nAnalyzing PSG data... Length: 0 sec (7 VBLs)\n\n",
         {}},
        {"-as leaves out the silent start",
         with_events,
         {"-as"},
         "Recorded in 50 Hz.\nAnalyzing PSG data... Length: 0 sec (7 VBLs)\n"
         " Start: 0 sec (2 VBLs) New Length: 0 sec (5 VBLs)\n\n",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scoped_temp_dir dir;
        write_file(dir.file("s.psg"), c.log);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"s.psg", "s.ym"});
        const run_result r = tonvex(dir, args);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find(std::string("PSG File: s.psg - ") + c.report + "Writing YM3 Header...\n"),
                  std::string::npos)
            << r.out;
        // An empty `ym` means that the row checks the report alone.
        if (!c.ym.empty()) {
            EXPECT_EQ(read_file(dir.file("s.ym")), c.ym);
        }
    }

    // Stream 0 in YM3 and YM5: 0 in VBL 1, 0x21 from VBL 2, 0x22 from VBL 4 on.
    scoped_temp_dir dir;
    write_file(dir.file("s.psg"), with_events);
    ASSERT_EQ(tonvex(dir, {"-ym3", "s.psg", "s3.ym"}).status, 0);
    ASSERT_EQ(tonvex(dir, {"-ym5", "-as", "s.psg", "s5.ym"}).status, 0);
    const bytes ym3 = read_file(dir.file("s3.ym"));
    ASSERT_EQ(ym3.size(), 4u + 14u * 7u);
    // In YM3 the streams follow the 4-byte signature directly, so with 7 frames stream r begins at
    // 4 + 7 * r.
    EXPECT_EQ(bytes(ym3.begin() + 4, ym3.begin() + 11), (bytes{0, 0x21, 0x21, 0x22, 0x22, 0x22, 0x22}));
    // Stream 8 is the volume of A, which is set in VBL 3: two silent frames, then 15 held to the
    // end.
    EXPECT_EQ(bytes(ym3.begin() + 4 + 8 * 7, ym3.begin() + 4 + 9 * 7), (bytes{0, 0, 15, 15, 15, 15, 15}));
    const bytes ym5 = read_file(dir.file("s5.ym"));
    // Leaving out the 2 silent VBLs keeps 5 of the 7 frames: 78 + 80 + 4 = 162 bytes.
    ASSERT_EQ(ym5.size(), 78u + 16u * 5u + 4u);
    EXPECT_EQ(be32_at(ym5, 12), 5u);
    EXPECT_EQ(ym5[27], 50);
    // The first frame kept is VBL 3. It has no tone write of its own and holds the 0x21 from VBL
    // 2, so register values must carry over the part that was cut.
    EXPECT_EQ(bytes(ym5.begin() + 78, ym5.begin() + 83), (bytes{0x21, 0x22, 0x22, 0x22, 0x22}));
}

// A pause 0xFE n ends 4 x n frames, as players read it; -fe1 reads n, and
// the later of -fe1 and -fe4 wins.
TEST(TonvexCli, PausesCountFourFramesUnlessFe1) {
    scoped_temp_dir dir;
    // Two pauses, of 2 and of 1, and two plain VBL ends. Counted by four that is 8 + 1 + 4 + 1 =
    // 14 frames; with -fe1 it is 2 + 1 + 1 + 1 = 5.
    write_file(dir.file("p.psg"), psg_log({0x08, 0x0F, 0xFE, 0x02, 0xFF, 0x08, 0x01, 0xFE, 0x01, 0xFF}));
    const struct {
        std::vector<std::string> options;
        int frames;
    } cases[] = {
        {{}, 14}, {{"-fe4"}, 14}, {{"-fe1"}, 5}, {{"-fe1", "-fe4"}, 14}, {{"-fe4", "-fe1"}, 5},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"p.psg", "p.ym"});
        const run_result r = tonvex(dir, args);
        EXPECT_EQ(r.status, 0);
        // The opening parenthesis is part of the search, so an expected 5 is not found inside a
        // number such as 15.
        EXPECT_NE(r.out.find("(" + std::to_string(c.frames) + " VBLs)\n"), std::string::npos) << r.out;
        // The file must agree with the report: 14 frames give 200 bytes and 5 give 74.
        EXPECT_EQ(read_file(dir.file("p.ym")).size(), 4u + 14u * c.frames);
    }
}

// Names and texts are UTF-8 throughout: a log and a YM file named outside
// any ANSI code page open, and -name is written as its UTF-8 bytes.
TEST(TonvexCli, Utf8NamesAndTexts) {
    scoped_temp_dir dir;
    // The name has 7 characters but 12 bytes in UTF-8. The checks below count bytes, so they use
    // name.size().
    const std::string name = "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC";  // "Café 日本"
    write_file(dir.file(name + ".psg"), psg_log({0xFF}));
    const run_result r = tonvex(dir, {"-ym5", "-name", name, name + ".psg", name + ".ym"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("PSG File: " + name + ".psg - Recorded in 50 Hz.\n"), std::string::npos) << r.out;
    const bytes ym = read_file(dir.file(name + ".ym"));
    // Makes sure the slice below, which needs 34 + 12 + 1 bytes, stays inside the file.
    ASSERT_GT(ym.size(), 34 + name.size());
    // The name text starts at offset 34, and its ending NUL is compared too, so a name that is cut
    // short or runs on fails.
    EXPECT_EQ(std::string(ym.begin() + 34, ym.begin() + 34 + static_cast<long>(name.size()) + 1),
              name + std::string(1, '\0'));
}

// The three signature letters are already a valid log. It has no frames, so the YM5 file is the 78
// bytes in front and the 4-byte end mark: 82.
TEST(TonvexCli, ShortestLogIsEmpty) {
    scoped_temp_dir dir;
    write_text(dir.file("a.psg"), "PSG");
    const run_result r = tonvex(dir, {"-ym5", "a.psg", "b.ym"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("b.ym")).size(), 82u);
}

TEST(TonvexCli, InputThatCannotBeOpened) {
    scoped_temp_dir dir;
    // On some systems a directory can be opened for reading and fails only when it is read. It
    // must still be reported as a file that cannot be opened, with status 2, and not as something
    // that is no log.
    make_dir(dir.file("d.psg"));
    const struct {
        std::string name;
        std::string out;
    } cases[] = {
        {"missing.psg", "Cannot open missing.psg\n"},
        {"", "Cannot open \n"},
        {"d.psg", "Cannot open d.psg\n"},  // a directory
    };
    for (const auto& c : cases) {
        const run_result r = tonvex(dir, {c.name, "b.ym"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, banner + c.out);
        // No output may be created when the input fails.
        EXPECT_FALSE(file_exists(dir.file("b.ym")));
    }
}

// Two ways for an output to fail: its directory does not exist, or the name itself is a directory.
// The log is valid, so status 3 can only come from the output.
TEST(TonvexCli, OutputThatCannotBeCreated) {
    scoped_temp_dir dir;
    write_file(dir.file("a.psg"), psg_log({0xFF}));
    make_dir(dir.file("out"));
    for (const std::string& name : {std::string("missing/b.ym"), std::string("out")}) {
        const run_result r = tonvex(dir, {"a.psg", name});
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, banner + "PSG File: a.psg - Cannot open " + name + "\n");
    }
}

// Every spelling of the log's own name is refused, on both platforms, and
// on Windows also another case, backslashes and a drive letter.
TEST(TonvexCli, OutputNeverReplacesTheLog) {
    scoped_temp_dir dir;
    const bytes log = psg_log({0x08, 0x0F, 0xFF});
    write_file(dir.file("a.psg"), log);
    make_dir(dir.file("sub"));
    // The target is relative to the directory the link is in, so it leads to the log there.
    const bool links = make_symlink("a.psg", dir.file("link.psg"));
    // Hard and symbolic links share no spelling with the log's name, so refusing them takes a
    // comparison of the files themselves and not of the names.
    ASSERT_TRUE(make_hard_link(dir.file("a.psg"), dir.file("hard.psg")));
    // Every row must end with the log's name and then the output's name, options first, because
    // the loop takes both by their place from the end.
    std::vector<std::vector<std::string>> cases = {
        {"a.psg", "a.psg"},          {"a.psg", "./a.psg"},     {"a.psg", "sub/../a.psg"}, {"a.psg", dir.file("a.psg")},
        {"a.psg", "hard.psg"},       {"-c", "a.psg", "a.psg"},  // the archive step would delete it
        {"-c", "a.psg", "hard.psg"},
    };
    if (links) {
        cases.push_back({"a.psg", "link.psg"});
        cases.push_back({"link.psg", "a.psg"});
        cases.push_back({"-c", "a.psg", "./link.psg"});
    } else {
        std::fprintf(stderr, "no symbolic links here (wine makes none): those rows are skipped\n");
    }
    if (on_windows) {
        cases.push_back({"a.psg", "A.PSG"});
        cases.push_back({"a.psg", ".\\a.psg"});
        cases.push_back({"a.psg", "sub\\..\\A.psg"});
        cases.push_back({"-c", "a.psg", ".\\A.PSG"});
    }
    for (const auto& args : cases) {
        SCOPED_TRACE(args[args.size() - 1]);
        const run_result r = tonvex(dir, args);
        const std::string& psg_name = args[args.size() - 2];
        EXPECT_EQ(r.status, 3);
        // The message repeats the log's name as typed, not the output's, so with link.psg as input
        // it says link.psg.
        EXPECT_EQ(r.out, banner + "PSG File: " + psg_name + " - Cannot overwrite the PSG file " + psg_name + "\n");
        // The rows share one directory, so the log is checked after each run. Otherwise a row that
        // damaged it would only show up in a later one.
        EXPECT_EQ(read_file(dir.file("a.psg")), log);
    }
    // Refused runs may add nothing and remove nothing, so the list is what the setup made, in
    // sorted order.
    std::vector<std::string> left = {"a.psg", "hard.psg", "sub"};
    if (links) left = {"a.psg", "hard.psg", "link.psg", "sub"};
    EXPECT_EQ(list_dir(dir.path()), left);
}

// The output name x.ym is harmless here. What is refused is a log that has the name -c uses for
// its temporary file, since the conversion would write over its own input.
TEST(TonvexCli, LogNamedLikeTheTemporaryFile) {
    scoped_temp_dir dir;
    const bytes log = psg_log({0xFF});
    write_file(dir.file("tonvex.bin"), log);
    const run_result r = tonvex(dir, {"-c", "tonvex.bin", "x.ym"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, banner + "PSG File: tonvex.bin - Cannot overwrite the PSG file tonvex.bin\n");
    EXPECT_EQ(read_file(dir.file("tonvex.bin")), log);
}

// /dev/full takes no byte: status 7. The runs see a /dev of their own, so
// that a build that renamed over the name would damage nothing of the
// machine's; the device must be one still after them.
TEST(TonvexCli, FullDiskIsAWriteError) {
    SKIP_ON_WINDOWS("/dev/full is a POSIX device");
#ifndef _WIN32
    scoped_temp_dir dir;
    write_file(dir.file("a.psg"), overview_tune());
    for (const char* layout : {"-ym3", "-ym5"}) {
        SCOPED_TRACE(layout);
        const private_dev_run run = run_with_private_dev(
            "\"$1\" \"$2\" a.psg /dev/full; echo \"status $?\"; [ -c /dev/full ] || echo '/dev/full was replaced'",
            {"_", TONVEX_BINARY, layout}, dir.path());
        if (!run.why_not.empty()) GTEST_SKIP() << run.why_not;
        const std::string tail = "Writing REG #13 (ENV-T)... (0)\nCannot write /dev/full\nstatus 7\n";
        const std::string& out = run.result.out;
        ASSERT_GE(out.size(), tail.size());
        EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    }
#endif
}

TEST(TonvexCli, LogTooLongToCount) {
    // 2105377 runs of 255 groups of four VBL ends: 2^31 + 892 VBLs.
    scoped_temp_dir dir;
    bytes events;
    for (int i = 0; i < 2105377; ++i) events.insert(events.end(), {0xFE, 0xFF});
    write_file(dir.file("long.psg"), psg_log(events));
    // An old YM file stays as it was, and no part of a new one is left,
    // with or without -c.
    write_text(dir.file("b.ym"), "keep me");
    const run_result r = tonvex(dir, {"long.psg", "b.ym"});
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.out,
              banner + "PSG File: long.psg - Recorded in 50 Hz.\nAnalyzing PSG data...\nPSG file too long: long.psg\n");
    EXPECT_EQ(read_text(dir.file("b.ym")), "keep me");
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"b.ym", "long.psg"}));
    const run_result compressed = tonvex(dir, {"-q", "-c", "long.psg", "b.ym"});
    EXPECT_EQ(compressed.status, 9);
    EXPECT_EQ(compressed.out, "PSG file too long: long.psg\n");
    EXPECT_EQ(read_text(dir.file("b.ym")), "keep me");
}

TEST(TonvexCli, DebugAndFrequencies) {
    scoped_temp_dir dir;
    // The log has version 16 and header frequency 60, and it writes 3 to register 10 once within
    // two VBLs. The other tests leave the header frequency at 0 and so get 50 Hz.
    write_file(dir.file("a.psg"), psg_log({0x0A, 0x03, 0xFF, 0xFF}, 16, 60));
    run_result r = tonvex(dir, {"-debug", "-ym5", "a.psg", "b.ym"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("PSG File: a.psg - Recorded in 60 Hz.\n"), std::string::npos);
    EXPECT_NE(r.out.find("Writing REG #10 (VOL-C)...3, (1)\n"), std::string::npos);
    const bytes ym = read_file(dir.file("b.ym"));
    // The 14 * 4 bytes are the debug markers, four for each register; the two frames take 16 * 2.
    // In total that is 170 bytes.
    EXPECT_EQ(ym.size(), 78u + 14u * 4u + 16u * 2u + 4u);
    EXPECT_EQ(ym[27], 60);

    // Zero, and text that is no number, count as no value for -ifreq, so the 60 from the log's
    // header stands. A real value such as 5000 replaces it.
    r = tonvex(dir, {"-ifreq", "0", "a.psg", "c.ym"});
    EXPECT_NE(r.out.find("Recorded in 60 Hz.\n"), std::string::npos);
    r = tonvex(dir, {"-ifreq", "x", "a.psg", "c.ym"});
    EXPECT_NE(r.out.find("Recorded in 60 Hz.\n"), std::string::npos);
    r = tonvex(dir, {"-ifreq", "5000", "a.psg", "c.ym"});
    EXPECT_NE(r.out.find("Recorded in 5000 Hz.\n"), std::string::npos);
}

// An output that is the file standard output goes to would put the YM data
// and the messages over each other (and truncate a log opened with >>):
// refused like the log itself.
TEST(TonvexCli, OutputThatIsStandardOutput) {
    SKIP_ON_WINDOWS("the rows redirect standard output with sh");
    // With ">" the shell has emptied log.txt before the program starts; with ">>" the earlier line
    // is still there and must survive.
    for (const char* redirect : {">", ">>"}) {
        SCOPED_TRACE(redirect);
        scoped_temp_dir dir;
        write_file(dir.file("a.psg"), psg_log({0x08, 0x0F, 0xFF}));
        write_text(dir.file("log.txt"), "earlier\n");
        // In sh -c the first argument after the command becomes $0, so "_" fills that place and
        // the program's path arrives as $1. The exit status goes to a file of its own, because
        // run_program returns the status of the shell.
        const std::string command = std::string("\"$1\" -ym3 a.psg log.txt ") + redirect + " log.txt; echo $? > status";
        const run_result r = run_program("/bin/sh", {"-c", command, "_", TONVEX_BINARY}, dir.path());
        EXPECT_EQ(read_text(dir.file("status")), "3\n");
        const std::string line = "PSG File: a.psg - Cannot overwrite the standard output log.txt\n";
        const std::string log = read_text(dir.file("log.txt"));
        // The refusal itself is printed to log.txt, since that is where standard output goes.
        EXPECT_EQ(log, std::string(redirect) == ">>" ? "earlier\n" + banner + line : banner + line);
    }
}

// A plain conversion writes a file beside the YM name and puts it in place
// only when all of it is written: a failure leaves the old file as it was
// and no part of a new one, and a replaced file keeps its permission bits.
TEST(TonvexCli, TheOldYmFileStandsUntilTheNewOneIsWhole) {
    // Large enough to show a partial overwrite, and small enough to fit the 64k disk used at the
    // end.
    const bytes old_data(40000, 0x5A);
    scoped_temp_dir dir;
    write_file(dir.file("a.psg"), overview_tune());

    // A read-only file is refused before any pass, by root too.
    write_file(dir.file("ro.ym"), old_data);
    chmod(dir.file("ro.ym").c_str(), 0444);
    run_result r = tonvex(dir, {"a.psg", "ro.ym"});
    EXPECT_EQ(r.status, 3);
    // Nothing about analyzing or writing is printed, which shows that the refusal comes before the
    // conversion starts.
    EXPECT_EQ(r.out, banner + "PSG File: a.psg - Cannot open ro.ym\n");
    EXPECT_EQ(read_file(dir.file("ro.ym")), old_data);
    chmod(dir.file("ro.ym").c_str(), 0644);

    if (on_windows) return;  // no permission bits, no links (wine makes none), no tmpfs
    // A replaced file keeps its mode and gets the new data.
    write_file(dir.file("mode.ym"), old_data);
    // 0640 is not what a new file gets under the usual umask of 022, so a replacement that did not
    // copy the mode would be noticed.
    chmod(dir.file("mode.ym").c_str(), 0640);
    r = tonvex(dir, {"a.psg", "mode.ym"});
    EXPECT_EQ(r.status, 0) << r.out;
    struct stat info {};
    ASSERT_EQ(stat(dir.file("mode.ym").c_str(), &info), 0);
    // The mask removes the file type bits and keeps the permission bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file(dir.file("mode.ym")).size(), 4u + 14u * 3049u);

    // Through a symbolic link the file it leads to gets the data; the link stays.
    make_dir(dir.file("lib"));
    write_file(dir.file("lib/song.ym"), old_data);
    ASSERT_TRUE(make_symlink("lib/song.ym", dir.file("link.ym")));
    r = tonvex(dir, {"a.psg", "link.ym"});
    EXPECT_EQ(r.status, 0) << r.out;
    // A new file renamed onto the link's own name would have replaced the link, so the program has
    // to follow it first.
    EXPECT_TRUE(is_symlink(dir.file("link.ym")));
    EXPECT_EQ(read_file(dir.file("lib/song.ym")).size(), 4u + 14u * 3049u);
    // The temporary file must be gone from the directory that holds the real file.
    EXPECT_EQ(list_dir(dir.file("lib")), std::vector<std::string>{"song.ym"});

    // A full disk: status 7, the old file whole, no temporary file left.
    const full_disk full(dir.file("full"), {{"old.ym", old_data}});
    // Mounting needs rights that a normal user lacks. The parts above have run by then, so the
    // test ends here without failing.
    if (!full.why_not().empty()) {
        std::fprintf(stderr, "the full-disk row is skipped: %s\n", full.why_not().c_str());
        return;
    }
    r = tonvex(dir, {"a.psg", "full/old.ym"});
    EXPECT_EQ(r.status, 7);
    const std::string tail = "Writing REG #13 (ENV-T)... (0)\nCannot write full/old.ym\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    // The disk had no room for a second file beside the old one, so the old bytes can only be
    // complete if the program did not write into them.
    EXPECT_EQ(read_file(dir.file("full/old.ym")), old_data);
    EXPECT_EQ(list_dir(dir.file("full")), (std::vector<std::string>{"filler", "old.ym"}));
}

// An interrupt in the middle of a plain conversion removes the part of the
// new file and leaves the old one whole. The run is held in its first pass:
// its debug trace fills a pipe that nobody reads.
TEST(TonvexCli, AnInterruptedConversionLeavesTheOldFile) {
    SKIP_ON_WINDOWS("the run is held on a FIFO and stopped with a signal from sh");
    scoped_temp_dir dir;
    bytes events;
    for (int k = 0; k < 30000; ++k) events.insert(events.end(), {0x00, static_cast<uint8_t>(100 + k % 100), 0xFF});
    write_file(dir.file("a.psg"), psg_log(events));
    write_text(dir.file("old.ym"), "old");
    for (const char* signal : {"INT", "TERM", "HUP"}) {
        SCOPED_TRACE(signal);
        const std::string script =
            std::string("mkfifo trace\nenv --default-signal=INT \"$1\" -debug a.psg old.ym > trace & pid=$!\n"
                        "exec 3< trace\nsleep 0.3\nkill -") +
            signal +
            " $pid\n(sleep 2; kill -9 $pid 2> /dev/null) & killer=$!\nwait $pid; echo $?\n"
            "kill $killer 2> /dev/null\nexec 3<&-\nrm trace\n";
        const run_result r = run_program("/bin/sh", {"-c", script, "_", TONVEX_BINARY}, dir.path());
        EXPECT_NE(r.out, "0\n");
        EXPECT_EQ(read_text(dir.file("old.ym")), "old");
        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"a.psg", "old.ym"}));
    }
}

// Standard output into a pipe whose reader is gone: a plain conversion
// that dies of the broken pipe (SIGPIPE) leaves no part of its new file
// and the old one whole; where SIGPIPE is ignored, the failed write is a
// write error (status 7) found before the new file is put in place.
TEST(TonvexCli, ABrokenPipeLeavesNoTemporaryFile) {
    SKIP_ON_WINDOWS("the rows need a POSIX pipe and SIGPIPE");
#ifndef _WIN32
    bytes events;
    for (int k = 0; k < 30000; ++k) events.insert(events.end(), {0x00, static_cast<uint8_t>(100 + k % 100), 0xFF});
    const struct {
        const char* what;
        std::vector<std::string> args;
        bool ignore_sigpipe;
        int status;
    } cases[] = {
        {"the debug trace into a closed pipe", {"-debug", "-ym3", "big.psg", "p.ym"}, false, 141},
        {"the report into a closed pipe", {"-ym5", "big.psg", "p.ym"}, false, 141},
        {"SIGPIPE ignored: a write error", {"-ym5", "big.psg", "p.ym"}, true, 7},
        {"SIGPIPE ignored, with -debug", {"-debug", "big.psg", "p.ym"}, true, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scoped_temp_dir dir;
        write_file(dir.file("big.psg"), psg_log(events));
        write_text(dir.file("p.ym"), "old");
        const run_result r =
            run_into_unread_pipe(TONVEX_BINARY, c.args, dir.path(), {unread_pipe::closed, c.ignore_sigpipe, 0, ""});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(read_text(dir.file("p.ym")) == "old") << "the old YM file was replaced";
        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"big.psg", "p.ym"}));
    }
#endif
}

// The system's own names are never replaced: an output that is where
// standard error or input goes is refused like standard output, and a name
// under /dev is written as it is, never renamed over, and no new name is
// made there. The runs see a /dev of their own, so that a build that fails
// these rows damages nothing of the machine's; each says whether its /dev
// was still whole.
TEST(TonvexCli, OutputsThatAreTheStandardStreams) {
    SKIP_ON_WINDOWS("the rows redirect the streams with sh and name /dev");
#ifndef _WIN32
    const struct {
        const char* what;
        const char* command;
        const char* status;
        const char* out;  // what it prints, with -q its failure's line
    } cases[] = {
        {"standard error", "\"$1\" -q -ym3 a.psg /dev/stderr 2>> err.txt", "3",
         "PSG File: a.psg - Cannot overwrite the standard error /dev/stderr\n"},
        {"standard error, with -c", "\"$1\" -q -c a.psg /dev/stderr 2>> err.txt", "3",
         "PSG File: a.psg - Cannot overwrite the standard error /dev/stderr\n"},
        {"standard input", "\"$1\" -q -ym3 a.psg /dev/stdin < err.txt", "3",
         "PSG File: a.psg - Cannot overwrite the standard input /dev/stdin\n"},
        {"standard output, with -c", "\"$1\" -q -c a.psg err.txt >> err.txt", "3", ""},
        {"a device is written as it is", "\"$1\" -q a.psg /dev/null", "0", ""},
        {"a device with -c", "\"$1\" -q -c a.psg /dev/null", "3",
         "PSG File: a.psg - Cannot use /dev/null as YM file with -c\n"},
        // No new name is made under /dev, with or without -c.
        {"a new name under /dev", "\"$1\" -q a.psg /dev/shm/new.ym", "3",
         "PSG File: a.psg - Cannot open /dev/shm/new.ym\n"},
        {"a new name under /dev, with -c", "\"$1\" -q -c a.psg /dev/shm/new.ym", "3",
         "PSG File: a.psg - Cannot use /dev/shm/new.ym as YM file with -c\n"},
    };
    const std::string dev_check = "\n[ -L /dev/stderr ] && [ -L /dev/stdin ] && [ -c /dev/null ] && "
                                  "[ -z \"$(ls -A /dev/shm)\" ] || echo 'the private /dev was changed'\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scoped_temp_dir dir;
        write_file(dir.file("a.psg"), psg_log({0x08, 0x0F, 0xFF}));
        write_text(dir.file("err.txt"), "earlier\n");
        const private_dev_run run = run_with_private_dev(std::string(c.command) + "; echo $? > status" + dev_check,
                                                         {"_", TONVEX_BINARY}, dir.path());
        if (!run.why_not.empty()) GTEST_SKIP() << run.why_not;
        EXPECT_EQ(run.result.out, c.out);
        EXPECT_EQ(read_text(dir.file("status")), std::string(c.status) + "\n");
        EXPECT_EQ(read_text(dir.file("err.txt")).substr(0, 8), "earlier\n");
        EXPECT_FALSE(file_exists(dir.file("tonvex.bin")));
    }
#endif
}

}  // namespace
