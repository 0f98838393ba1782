// trackpack -tune end to end: the 14 tracks of a YM file, each exactly as
// -r N packs it, and the include files for pasmo and GNU as, assembled by
// those assemblers where they are installed, whose table must lead to
// bytes equal to the tracks.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "failure_report.hpp"
#include "output_table.hpp"
#include "test_support.hpp"
#include "trackpack_usage.hpp"

namespace {

const std::string& usage = trackpack_usage;

run_result trackpack(const scoped_temp_dir& dir, const std::vector<std::string>& args) {
    return run_program(TRACKPACK_BINARY, args, dir.path());
}

// The example tune as a YM5 file whose header says 60 frames a second.
bytes tune_at_60_hz(const scoped_temp_dir& dir, const std::string& name) {
    EXPECT_EQ(run_program(TONVEX_BINARY, {"-ym5", SOURCE_DIR "/examples/arpeggio.psg", name}, dir.path()).status, 0);
    bytes ym5 = read_file(dir.file(name));
    ym5[26] = 0;
    ym5[27] = 60;  // the player frequency
    write_file(dir.file(name), ym5);
    return ym5;
}

std::size_t frames_of(const bytes& ym5) {
    return static_cast<std::size_t>(ym5[12]) << 24 | static_cast<std::size_t>(ym5[13]) << 16 |
           static_cast<std::size_t>(ym5[14]) << 8 | ym5[15];
}

#if defined(PASMO_PROGRAM) || defined(M68K_AS_PROGRAM)
// The value an assembler's symbol listing gives a name: pasmo writes
// "NAME EQU 01234H", nm "00001234 A NAME"; both in hex.
long symbol_value(const std::string& listing, const std::string& name, bool pasmo) {
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string a, b, c;
        words >> a >> b >> c;
        if (pasmo && a == name && b == "EQU") return std::stol(c.substr(0, c.size() - 1), nullptr, 16);
        if (!pasmo && c == name) return std::stol(a, nullptr, 16);
    }
    ADD_FAILURE() << name << " is not in the listing:\n" << listing;
    return -1;
}

// The 14 rows of the table at the start of an assembled image: each leads
// to its register's track.
void expect_table_leads_to_tracks(const bytes& image, bool big_endian, const scoped_temp_dir& dir) {
    const std::size_t width = big_endian ? 4 : 2;
    const auto number = [&](std::size_t at) {
        std::size_t v = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const std::size_t byte = image.at(at + (big_endian ? i : width - 1 - i));
            v = v << 8 | byte;
        }
        return v;
    };
    for (int r = 0; r < 14; ++r) {
        SCOPED_TRACE("register " + std::to_string(r));
        const bytes track = read_file(dir.file("out/r" + std::to_string(r) + ".trk"));
        const std::size_t address = number(static_cast<std::size_t>(r) * 2 * width);
        EXPECT_EQ(number(static_cast<std::size_t>(r) * 2 * width + width), track.size());
        if (big_endian) {
            EXPECT_EQ(address % 2, 0u) << "the 68000 reads words only at even addresses";
        }
        ASSERT_LE(address + track.size(), image.size());
        EXPECT_EQ(bytes(image.begin() + static_cast<long>(address),
                        image.begin() + static_cast<long>(address + track.size())),
                  track);
    }
}

#endif

TEST(TrackpackTune, EveryRegisterAsMinusRPacksItAndIncludeFilesThatPlaceThem) {
    scoped_temp_dir dir;
    const bytes ym5 = tune_at_60_hz(dir, "tune.ym");
    const std::size_t frames = frames_of(ym5);
    const run_result run = trackpack(dir, {"-tune", "tune.ym", "out"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::size_t total = 0;
    std::string expected_out;
    for (int r = 0; r < 14; ++r) {
        SCOPED_TRACE("register " + std::to_string(r));
        const std::string n = std::to_string(r);
        ASSERT_EQ(trackpack(dir, {"-r", n, "tune.ym", "alone.trk"}).status, 0);
        const bytes alone = read_file(dir.file("alone.trk"));
        EXPECT_EQ(read_file(dir.file("out/r" + n + ".trk")), alone);
        total += alone.size();
        expected_out += "tune.ym: register " + n + ": stream " + std::to_string(frames) + " bytes, track " +
                        std::to_string(alone.size()) + " bytes, ";
    }
    // One line a register, then the directory's line.
    std::istringstream lines(run.out);
    std::string got;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("tune.ym: register ", 0) == 0)
            got += line.substr(0, line.find(" bytes, ", line.find("track")) + 8);
    }
    EXPECT_EQ(got, expected_out);
    EXPECT_NE(run.out.find("\nout: 14 tracks of " + std::to_string(frames) + " frames at 60 Hz, " +
                           std::to_string(total) + " bytes in all, with tune.asm and tune.s\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(list_dir(dir.file("out")).size(), 16u);

#ifdef PASMO_PROGRAM
    {
        SCOPED_TRACE("tune.asm with pasmo");
        write_text(dir.file("placed.asm"), "        org 0\n        include \"tune.asm\"\n");
        const run_result as =
            run_program(PASMO_PROGRAM, {"-I", "out", "placed.asm", "placed.bin", "placed.sym"}, dir.path());
        ASSERT_EQ(as.status, 0) << as.out << as.err;
        expect_table_leads_to_tracks(read_file(dir.file("placed.bin")), false, dir);
        const std::string symbols = read_text(dir.file("placed.sym"));
        EXPECT_EQ(symbol_value(symbols, "TUNE_FRAMES", true), static_cast<long>(frames));
        EXPECT_EQ(symbol_value(symbols, "TUNE_RATE", true), 60);
    }
#else
    std::fprintf(stderr, "pasmo is not installed: tune.asm is not assembled\n");
#endif
#ifdef M68K_AS_PROGRAM
    {
        SCOPED_TRACE("tune.s with GNU as");
        // Assembled in its own folder, linked at 0, and laid out as a binary.
        const std::vector<std::vector<std::string>> steps = {
            {M68K_AS_PROGRAM, "-m68000", "-o", "../tune.o", "tune.s"},
            {M68K_LD_PROGRAM, "-e", "0", "-Ttext=0", "-o", "tune.elf", "tune.o"},
            {M68K_OBJCOPY_PROGRAM, "-O", "binary", "tune.elf", "tune.bin"},
        };
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const std::vector<std::string> args(steps[i].begin() + 1, steps[i].end());
            const run_result step = run_program(steps[i][0], args, i == 0 ? dir.file("out") : dir.path());
            ASSERT_EQ(step.status, 0) << steps[i][0] << ": " << step.err;
        }
        expect_table_leads_to_tracks(read_file(dir.file("tune.bin")), true, dir);
        const run_result nm = run_program(M68K_NM_PROGRAM, {"tune.elf"}, dir.path());
        EXPECT_EQ(symbol_value(nm.out, "TUNE_FRAMES", false), static_cast<long>(frames));
        EXPECT_EQ(symbol_value(nm.out, "TUNE_RATE", false), 60);
        EXPECT_NE(nm.out.find(" T tune_table\n"), std::string::npos) << "global, for a player linked beside it";
    }
#else
    std::fprintf(stderr, "binutils-m68k-linux-gnu is not installed: tune.s is not assembled\n");
#endif
}

// -fast reaches every way of packing: one stream, the tune's 14 and the
// tracks an output carries, and it changes them (the packer's tests hold
// what it does to their runs and bytes).
TEST(TrackpackTune, FastPacksEveryTrackAsFastMinusRDoes) {
    scoped_temp_dir dir;
    tune_at_60_hz(dir, "tune.ym");
    ASSERT_EQ(trackpack(dir, {"-tune", "tune.ym", "plain"}).status, 0);
    const run_result run = trackpack(dir, {"-tune", "tune.ym", "-fast", "fast"});
    ASSERT_EQ(run.status, 0) << run.err;
    bool changed = false;
    for (int r = 0; r < 14; ++r) {
        SCOPED_TRACE("register " + std::to_string(r));
        const std::string n = std::to_string(r);
        ASSERT_EQ(trackpack(dir, {"-fast", "-r", n, "tune.ym", "alone.trk"}).status, 0);
        const bytes fast = read_file(dir.file("fast/r" + n + ".trk"));
        EXPECT_EQ(fast, read_file(dir.file("alone.trk")));
        changed = changed || fast != read_file(dir.file("plain/r" + n + ".trk"));
    }
    EXPECT_TRUE(changed) << "-fast packed as without it";
#ifdef TONVEX_HAVE_TAPE_PLAYER
    // The tape carries the -fast tracks (the clock named as the tape's, so
    // that its periods stay as they are).
    ASSERT_EQ(trackpack(dir, {"-fast", "-tap", "-clock", "1773400", "tune.ym", "fast.tap"}).status, 0);
    const bytes tape = read_file(dir.file("fast.tap"));
    const bytes track = read_file(dir.file("fast/r0.trk"));
    EXPECT_NE(std::search(tape.begin(), tape.end(), track.begin(), track.end()), tape.end());
#else
    std::fprintf(stderr, "trackpack is built without the ZX Spectrum player: no tape is made\n");
#endif
}

// A header whose frame rate is 0 names no rate that can be played: the
// tune plays at 50, the rate of the layouts that have none.
TEST(TrackpackTune, AHeaderRateOfNoneIsFifty) {
    scoped_temp_dir dir;
    bytes ym5 = tune_at_60_hz(dir, "tune.ym");
    ym5[26] = 0, ym5[27] = 0;  // the player frequency
    write_file(dir.file("tune.ym"), ym5);
    const run_result run = trackpack(dir, {"-tune", "tune.ym", "out"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(" frames at 50 Hz, "), std::string::npos) << run.out;
    EXPECT_NE(read_text(dir.file("out/tune.asm")).find("TUNE_RATE EQU 50\t"), std::string::npos);
}

// A name in a comment can never end the comment: the include files hold
// the source's name with anything outside printable ASCII made '?'.
// The name's bytes outside printable ASCII stand as '?' in the comments:
// a line break, DEL (0x7F, the byte after '~'), and a byte of UTF-8.
TEST(TrackpackTune, TheSourceNameCannotBreakOutOfItsComment) {
    SKIP_ON_WINDOWS("Windows names hold no line breaks");
    for (const char* name : {"a\nb.ym",
                             "a\x7F"
                             "b.ym",
                             "a\xC3"
                             "b.ym"}) {
        SCOPED_TRACE(name);
        scoped_temp_dir dir;
        tune_at_60_hz(dir, name);
        ASSERT_EQ(trackpack(dir, {"-tune", name, "out"}).status, 0);
        EXPECT_EQ(read_text(dir.file("out/tune.asm")).rfind("; tune.asm - the packed tracks of a?b.ym, one", 0), 0u);
        EXPECT_EQ(read_text(dir.file("out/tune.s")).rfind("| tune.s - the packed tracks of a?b.ym, one", 0), 0u);
    }
}

// The machine player a row needs: a build without it refuses -tap or -prg
// with status 9 before it looks at the input, and says why.
enum class player_needed { none, tape, st };

#ifdef TONVEX_HAVE_TAPE_PLAYER
constexpr bool built_with_tape_player = true;
#else
constexpr bool built_with_tape_player = false;
#endif
#ifdef TONVEX_HAVE_ST_PLAYER
constexpr bool built_with_st_player = true;
#else
constexpr bool built_with_st_player = false;
#endif

TEST(TrackpackTune, Failures) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* err_begins;  // after "trackpack: ", for the failures other than usage
        player_needed needs;
    } cases[] = {
        {"-tune with -r", {"-tune", "-r", "3", "tune.ym", "out"}, 2, "", player_needed::none},
        {"-tune with one name", {"-tune", "tune.ym"}, 2, "", player_needed::none},
        {"-tune with -tap", {"-tune", "-tap", "tune.ym", "out"}, 2, "", player_needed::none},
        {"-tap with -r", {"-tap", "tune.ym", "-r", "1", "t.tap"}, 2, "", player_needed::none},
        {"-tap on no YM file", {"-tap", "raw.bin", "t.tap"}, 4, "raw.bin: not a YM file", player_needed::tape},
        {"-tap into a directory",
         {"-tap", "tune.ym", "taken"},
         8,
         "taken: exists and is not a regular file",
         player_needed::tape},
        {"-prg with -tap", {"-prg", "-tap", "tune.ym", "T.PRG"}, 2, "", player_needed::none},
        {"-prg on a YM file cut short",
         {"-prg", "cut.ym", "T.PRG"},
         5,
         "cut.ym: a YM5 file shorter",
         player_needed::st},
        // The options of the outputs, where no output takes them.
        {"-once for a track", {"-once", "-r", "1", "tune.ym", "t.trk"}, 2, "", player_needed::none},
        {"-clock for a track", {"-r", "1", "-clock", "2000000", "tune.ym", "t.trk"}, 2, "", player_needed::none},
        {"-clock-to for a raw stream", {"-clock-to", "2000000", "raw.bin", "t.trk"}, 2, "", player_needed::none},
        {"-clock-to for a machine of its own",
         {"-tap", "-clock-to", "2000000", "tune.ym", "t.tap"},
         2,
         "",
         player_needed::none},
        {"-clock-to for the ST", {"-clock-to", "1000000", "-prg", "tune.ym", "T.PRG"}, 2, "", player_needed::none},
        {"-clock without its value", {"-tune", "tune.ym", "out", "-clock"}, 2, "", player_needed::none},
        {"-prg at 30 frames a second",
         {"-prg", "slow.ym", "T.PRG"},
         9,
         "slow.ym: plays at 30 frames a second, which the Atari ST program cannot keep: it plays 48 to 200 frames a "
         "second (timer A's slowest rate, and the most at which a frame of its player and its check for a key fit "
         "between two ticks)",
         player_needed::st},
        // Rates timer A gives, but faster than the program can play.
        {"-prg at 201 frames a second",
         {"-prg", "fast.ym", "T.PRG"},
         9,
         "fast.ym: plays at 201 frames a second, which the Atari ST program cannot keep: it plays 48 to 200",
         player_needed::st},
        {"-prg at 3200 frames a second",
         {"-prg", "high.ym", "T.PRG"},
         9,
         "high.ym: plays at 3200 frames a second, which the Atari ST program cannot keep",
         player_needed::st},
        {"the input is missing", {"-tune", "none.ym", "out"}, 3, "none.ym: ", player_needed::none},
        {"the input is no YM file", {"-tune", "raw.bin", "out"}, 4, "raw.bin: not a YM file", player_needed::none},
        {"a YM file cut short", {"-tune", "cut.ym", "out"}, 5, "cut.ym: a YM5 file shorter", player_needed::none},
        {"65536 frames",
         {"-tune", "long.ym", "out"},
         6,
         "long.ym: the stream has more than 65535 bytes",
         player_needed::none},
        {"the directory is a file",
         {"-tune", "tune.ym", "raw.bin"},
         8,
         "raw.bin: exists and is not a directory",
         player_needed::none},
        {"a track's name is a directory",
         {"-tune", "tune.ym", "taken"},
         8,
         "taken/r3.trk: exists and is not",
         player_needed::none},
        {"the directory cannot be made",
         {"-tune", "tune.ym", "no/out"},
         8,
         "no/out: cannot be made: ",
         player_needed::none},

        // Read-only to root too: refused before anything is packed, and
        // no other file of the set is written.
        {"a track in the directory is read-only",
         {"-tune", "tune.ym", "ro"},
         8,
         "ro/r5.trk: cannot be written: it is read-only",
         player_needed::none},
        {"-tap over a read-only tape",
         {"-tap", "tune.ym", "ro.tap"},
         8,
         "ro.tap: cannot be written: it is read-only",
         player_needed::tape},
        {"-prg over a read-only program",
         {"-prg", "tune.ym", "RO.PRG"},
         8,
         "RO.PRG: cannot be written: it is read-only",
         player_needed::st},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        int status = row.status;
        std::string err_begins = row.err_begins;
        if ((row.needs == player_needed::tape && !built_with_tape_player) ||
            (row.needs == player_needed::st && !built_with_st_player)) {
            status = 9;
            err_begins = row.args.back() + ": this trackpack was built without the " +
                         (row.needs == player_needed::tape ? "ZX Spectrum player (pasmo was missing)"
                                                           : "Atari ST player (GNU as for the 68000 was missing)");
        }
        scoped_temp_dir dir;
        const bytes ym5 = tune_at_60_hz(dir, "tune.ym");
        write_file(dir.file("cut.ym"), bytes(ym5.begin(), ym5.end() - 20));
        bytes slow = ym5;
        slow[27] = 30;  // the player frequency
        write_file(dir.file("slow.ym"), slow);
        bytes fast = ym5;
        fast[26] = 0, fast[27] = 201;
        write_file(dir.file("fast.ym"), fast);
        bytes high = ym5;
        high[26] = 3200 >> 8, high[27] = 3200 & 0xFF;
        write_file(dir.file("high.ym"), high);
        write_file(dir.file("raw.bin"), bytes(100, 7));
        bytes long_ym = {'Y', 'M', '3', '!'};
        long_ym.resize(4 + 14 * std::size_t{65536}, 1);
        write_file(dir.file("long.ym"), long_ym);
        make_dir(dir.file("taken"));
        make_dir(dir.file("taken/r3.trk"));
        make_dir(dir.file("ro"));
        for (const char* name : {"ro/r4.trk", "ro/r5.trk", "ro.tap", "RO.PRG"}) {
            write_text(dir.file(name), "old");
            if (std::string(name) != "ro/r4.trk") {
                ASSERT_EQ(chmod(dir.file(name).c_str(), 0444), 0);
            }
        }
        const auto before = list_dir(dir.path());
        const run_result r = trackpack(dir, row.args);
        expect_failure_report(r, status, 2, usage, "trackpack");
        if (status != 2) {
            EXPECT_EQ(r.err.rfind("trackpack: " + err_begins, 0), 0u) << r.err;
        }
        // Nothing is written: no directory made, no track beside the one in the way.
        EXPECT_EQ(list_dir(dir.path()), before);
        EXPECT_EQ(list_dir(dir.file("taken")), std::vector<std::string>{"r3.trk"});
        EXPECT_EQ(read_file(dir.file("raw.bin")), bytes(100, 7));
        EXPECT_EQ(list_dir(dir.file("ro")), (std::vector<std::string>{"r4.trk", "r5.trk"}));
        for (const char* name : {"ro/r4.trk", "ro/r5.trk", "ro.tap", "RO.PRG"}) {
            EXPECT_EQ(read_text(dir.file(name)), "old") << name;
            chmod(dir.file(name).c_str(), 0644);
        }
    }
}

// A clock is a whole number of hertz that some machine's chip could run
// at; anything else is refused with the range and the usage line.
TEST(TrackpackTune, AClockOutsideItsRangeIsRefused) {
    for (const char* option : {"-clock", "-clock-to"}) {
        for (const char* value : {"", "0", "99999", "10000001", "2MHz", "-1", "1e6", "4294967296000000"}) {
            SCOPED_TRACE(std::string(option) + " " + value);
            scoped_temp_dir dir;
            tune_at_60_hz(dir, "tune.ym");
            const run_result r = trackpack(dir, {"-tune", option, value, "tune.ym", "out"});
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "trackpack: a clock must be a whole number of Hz from 100000 to 10000000\n" + usage);
            EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"tune.ym"});
        }
    }
}

// A YM file's stream bytes, by register, as its layout stores them.
std::vector<bytes> streams_of_ym5(const bytes& ym5) {
    const std::size_t frames = frames_of(ym5);
    const std::size_t at = ym5.size() - 4 - 16 * frames;  // interleaved, as tonvex writes
    std::vector<bytes> streams;
    for (std::size_t r = 0; r < 14; ++r)
        streams.emplace_back(ym5.begin() + static_cast<long>(at + r * frames),
                             ym5.begin() + static_cast<long>(at + (r + 1) * frames));
    return streams;
}

// The streams with their periods under another clock, by this test's own
// rule: the exact quotient, rounded, held within the register; the bits
// above a period's width as they were.
std::vector<bytes> rescaled(std::vector<bytes> s, double from, double to) {
    const auto scale = [&](unsigned period, unsigned max) {
        return std::min(max, static_cast<unsigned>(std::floor(period * to / from + 0.5)));
    };
    for (std::size_t f = 0; f < s[0].size(); ++f) {
        for (std::size_t fine : {0, 2, 4}) {
            const unsigned p = scale(s[fine][f] | (s[fine + 1][f] & 0x0Fu) << 8, 0xFFF);
            s[fine][f] = static_cast<uint8_t>(p);
            s[fine + 1][f] = static_cast<uint8_t>((s[fine + 1][f] & 0xF0u) | p >> 8);
        }
        s[6][f] = static_cast<uint8_t>((s[6][f] & 0xE0u) | scale(s[6][f] & 0x1Fu, 0x1F));
        const unsigned e = scale(s[11][f] | s[12][f] << 8, 0xFFFF);
        s[11][f] = static_cast<uint8_t>(e);
        s[12][f] = static_cast<uint8_t>(e >> 8);
    }
    return s;
}

bytes ym3_of(const std::vector<bytes>& streams) {
    bytes ym3 = {'Y', 'M', '3', '!'};
    for (const bytes& s : streams) ym3.insert(ym3.end(), s.begin(), s.end());
    return ym3;
}

void set_clock(bytes& ym5, uint32_t hz) {
    for (int i = 0; i < 4; ++i) ym5[22 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(hz >> (24 - 8 * i));
}

// -tune under the target's clock: every track equals the track of the
// streams rescaled by the test's rule (or as they were, where nothing is
// to be rescaled), and the output line says what was done. A YM5 at 2 MHz
// to a ZX 128 and to a CPC; a clock within 0.5 % changes nothing; YM3
// files are rescaled only from the clock -clock names, which also
// overrides the header's.
TEST(TrackpackTune, PeriodsAreRescaledToTheTargetsClock) {
    scoped_temp_dir dir;
    ASSERT_EQ(run_program(TONVEX_BINARY, {"-ym5", SOURCE_DIR "/examples/envelope.psg", "e.ym"}, dir.path()).status, 0);
    bytes ym5 = read_file(dir.file("e.ym"));
    set_clock(ym5, 2000000);
    write_file(dir.file("st.ym"), ym5);
    bytes near = ym5;
    set_clock(near, 1780000);  // 0.37 % above the ZX 128's
    write_file(dir.file("near.ym"), near);
    const std::vector<bytes> streams = streams_of_ym5(ym5);
    write_file(dir.file("st3.ym"), ym3_of(streams));
    const struct {
        const char* what;
        std::vector<std::string> args;
        uint32_t from, to;  // 0: as they were
    } cases[] = {
        {"2 MHz to the ZX 128", {"-clock-to", "1773400", "st.ym"}, 2000000, 1773400},
        {"2 MHz to the CPC", {"-clock-to", "1000000", "st.ym"}, 2000000, 1000000},
        {"the CPC's to 2 MHz, held within the widths",
         {"-clock", "1000000", "-clock-to", "2000000", "st.ym"},
         1000000,
         2000000},
        {"within 0.5 %", {"-clock-to", "1773400", "near.ym"}, 0, 0},
        {"no target's clock", {"st.ym"}, 0, 0},
        {"-clock names the target's own", {"-clock", "1000000", "-clock-to", "1000000", "st.ym"}, 0, 0},
        {"a YM3 file has no clock", {"-clock-to", "1000000", "st3.ym"}, 0, 0},
        {"a YM3 file and -clock", {"-clock", "2000000", "st3.ym", "-clock-to", "1773400"}, 2000000, 1773400},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string got_dir = "got" + std::to_string(run), want_dir = "want" + std::to_string(run++);
        std::vector<std::string> args = {"-tune"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(got_dir);
        const run_result got = trackpack(dir, args);
        ASSERT_EQ(got.status, 0) << got.err;
        write_file(dir.file("want.ym"), ym3_of(c.from ? rescaled(streams, c.from, c.to) : streams));
        ASSERT_EQ(trackpack(dir, {"-tune", "want.ym", want_dir}).status, 0);
        for (int r = 0; r < 14; ++r) {
            const std::string track = "/r" + std::to_string(r) + ".trk";
            EXPECT_EQ(read_file(dir.file(got_dir + track)), read_file(dir.file(want_dir + track))) << "register " << r;
        }
        const std::string note = "; the tone, noise and envelope periods rescaled from a clock of " +
                                 std::to_string(c.from) + " Hz to " + std::to_string(c.to) + " Hz\n";
        if (c.from) {
            EXPECT_NE(got.out.find(" with tune.asm and tune.s" + note), std::string::npos) << got.out;
        } else {
            EXPECT_EQ(got.out.find("rescaled"), std::string::npos) << got.out;
        }
    }
    // The rescaling changed something: the test's tune has periods to rescale.
    EXPECT_NE(rescaled(streams, 2000000, 1000000), streams);
}

// Every output of a machine in the table rescales to the machine's clock,
// and says so; a file made for that clock is played as it is. (That the
// periods rescaled are the right ones is the -tune test's above: every
// output goes through the same step.)
TEST(TrackpackTune, EveryMachineTakesItsOwnClock) {
    scoped_temp_dir dir;
    bytes ym5 = tune_at_60_hz(dir, "tune.ym");
    ym5[27] = 50;  // the rate every machine plays
    int machines = 0;
    for (const output_row* row = output_rows_begin(); row != output_rows_end(); ++row) {
        if (row->clock_hz == 0) continue;
        SCOPED_TRACE(row->option);
        if (row->player && !row->player().code) {
            std::fprintf(stderr, "%s: trackpack is built without %s\n", row->option, row->player().missing);
            continue;
        }
        ++machines;
        // A clock far from the machine's, and some within 0.5 % of it.
        const uint32_t other = row->clock_hz > 1500000 ? 1000000 : 2000000;
        const struct {
            uint32_t clock;
            bool rescaled;
        } cases[] = {
            {other, true},
            {row->clock_hz, false},
            {row->clock_hz + row->clock_hz / 201, false},
            {row->clock_hz - row->clock_hz / 199, true},  // just past 0.5 % below
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.clock);
            set_clock(ym5, c.clock);
            write_file(dir.file("tune.ym"), ym5);
            const run_result r = trackpack(dir, {row->option, "tune.ym", "out.bin"});
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string note = "; the tone, noise and envelope periods rescaled from a clock of " +
                                     std::to_string(c.clock) + " Hz to " + std::to_string(row->clock_hz) + " Hz\n";
            if (c.rescaled) {
                EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), note.size())), note) << r.out;
            } else {
                EXPECT_EQ(r.out.find("rescaled"), std::string::npos) << r.out;
            }
        }
    }
    if (machines == 0) GTEST_SKIP() << "trackpack is built without the players of the machines";
}

// The tape and the ST program carry the tracks of the rescaled streams:
// the 14 tracks that -tune makes under the machine's clock stand in each,
// one after the other.
TEST(TrackpackTune, TheTapeAndTheProgramCarryTheRescaledTracks) {
#if !defined(TONVEX_HAVE_TAPE_PLAYER) && !defined(TONVEX_HAVE_ST_PLAYER)
    GTEST_SKIP() << "trackpack is built without the ZX Spectrum and the Atari ST players";
#else
    scoped_temp_dir dir;
    ASSERT_EQ(run_program(TONVEX_BINARY, {"-ym5", SOURCE_DIR "/examples/envelope.psg", "e.ym"}, dir.path()).status, 0);
    bytes ym5 = read_file(dir.file("e.ym"));
    const struct {
        const char* option;
        const char* file;
        uint32_t from, to;
    } cases[] = {
#ifdef TONVEX_HAVE_TAPE_PLAYER
        {"-tap", "t.tap", 2000000, 1773400},
#endif
#ifdef TONVEX_HAVE_ST_PLAYER
        {"-prg", "T.PRG", 1000000, 2000000},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        set_clock(ym5, c.from);
        write_file(dir.file("tune.ym"), ym5);
        const auto tracks_of = [&](const std::vector<std::string>& options, const std::string& out) {
            std::vector<std::string> args = {"-tune"};
            args.insert(args.end(), options.begin(), options.end());
            args.insert(args.end(), {"tune.ym", out});
            EXPECT_EQ(trackpack(dir, args).status, 0);
            bytes all;
            for (int r = 0; r < 14; ++r) {
                const bytes track = read_file(dir.file(out + "/r" + std::to_string(r) + ".trk"));
                all.insert(all.end(), track.begin(), track.end());
            }
            return all;
        };
        const bytes rescaled = tracks_of({"-clock-to", std::to_string(c.to)}, std::string("to") + c.file);
        const bytes as_they_were = tracks_of({}, std::string("as") + c.file);
        ASSERT_NE(rescaled, as_they_were);
        ASSERT_EQ(trackpack(dir, {c.option, "tune.ym", c.file}).status, 0);
        const bytes made = read_file(dir.file(c.file));
        EXPECT_NE(std::search(made.begin(), made.end(), rescaled.begin(), rescaled.end()), made.end());
        EXPECT_EQ(std::search(made.begin(), made.end(), as_they_were.begin(), as_they_were.end()), made.end());
    }
#endif
}

// TUNE_LOOP in both include files: the YM file's loop frame, the start
// where it has none or it is at or past the end, and with -once the value
// each player takes for a tune played once.
TEST(TrackpackTune, TheIncludeFilesGiveTheLoopFrame) {
    scoped_temp_dir dir;
    bytes ym5 = tune_at_60_hz(dir, "tune.ym");
    const uint32_t frames = static_cast<uint32_t>(frames_of(ym5));
    const std::vector<bytes> streams = streams_of_ym5(ym5);
    const auto with_loop = [&](uint32_t loop) {
        bytes file = ym5;
        for (int i = 0; i < 4; ++i) file[28 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(loop >> (24 - 8 * i));
        return file;
    };
    bytes ym3b = ym3_of(streams);
    ym3b[3] = 'b';
    ym3b.insert(ym3b.end(), {3, 0, 0, 0});  // little-endian
    const struct {
        const char* what;
        bytes file;
        std::vector<std::string> options;
        std::string pasmo, gas;
    } cases[] = {
        {"YM5, inside", with_loop(17), {}, "17", "17"},
        {"YM5, the last frame", with_loop(frames - 1), {}, std::to_string(frames - 1), std::to_string(frames - 1)},
        {"YM5, the frame count", with_loop(frames), {}, "0", "0"},
        {"YM5, far past the end", with_loop(0xFFFFFFFF), {}, "0", "0"},
        {"YM5, -once", with_loop(17), {"-once"}, "65535", "-1"},
        {"YM3b", ym3b, {}, "3", "3"},
        {"YM3: none", ym3_of(streams), {}, "0", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scoped_temp_dir out;
        write_file(out.file("loop.ym"), c.file);
        std::vector<std::string> args = {"-tune", "loop.ym", "out"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(trackpack(out, args).status, 0);
        EXPECT_NE(read_text(out.file("out/tune.asm")).find("\nTUNE_LOOP EQU " + c.pasmo + "\t"), std::string::npos);
        EXPECT_NE(read_text(out.file("out/tune.s")).find("\n        .equ TUNE_LOOP, " + c.gas + "\t"),
                  std::string::npos);
    }
}

// A tune whose tracks and blocks do not fit between 32768 and the tape's
// interrupt table is refused before anything is written, with the sizes
// that add up to more than the room. With 1,200 frames the tracks and the
// player fit alone, and only the streams' blocks take the tape past it.
TEST(TrackpackTune, ATapeThatDoesNotFitIsRefusedWithItsSizes) {
    const struct {
        int frames;
        bool fits_without_blocks;  // the player and the tracks alone fit the room
    } cases[] = {
        {3000, false},  // about 40 KB of tracks
        {1200, true},   // about 26 KB of tracks: the blocks decide
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames of noise");
        scoped_temp_dir dir;
        // 14 streams of noise below 200, seed 5.
        std::mt19937 rng(5);
        bytes ym = {'Y', 'M', '3', '!'};
        for (int i = 0; i < 14 * c.frames; ++i) ym.push_back(static_cast<uint8_t>(rng() % 200));
        write_file(dir.file("noise.ym"), ym);
        const run_result r = trackpack(dir, {"-tap", "noise.ym", "t.tap"});
        expect_failure_report(r, 9, 2, usage, "trackpack");
        if (built_with_tape_player) {
            std::size_t player = 0, tracks = 0, blocks = 0, total = 0, room = 0;
            ASSERT_EQ(std::sscanf(r.err.c_str(),
                                  "trackpack: noise.ym: does not fit a ZX Spectrum's memory: the player takes %zu "
                                  "bytes, the tracks %zu and the streams' blocks up to %zu, %zu bytes from 32768, "
                                  "where %zu are free below the interrupt table\n",
                                  &player, &tracks, &blocks, &total, &room),
                      5)
                << r.err;
            EXPECT_EQ(room, 32253u);
            EXPECT_EQ(total, player + tracks + blocks);
            EXPECT_GT(total, room);
            EXPECT_GT(blocks, 0u);
            EXPECT_EQ(player + tracks <= room, c.fits_without_blocks) << r.err;
        } else {
            EXPECT_NE(r.err.find("built without the ZX Spectrum player"), std::string::npos) << r.err;
        }
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"noise.ym"});
    }
}

}  // namespace
