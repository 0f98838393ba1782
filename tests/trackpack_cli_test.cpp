// The built trackpack end to end, and its tracks unpacked by the built decode:
// raw streams, YM3, YM5 and archives, every exit status, and that a failed
// run keeps the old track and leaves no temporary file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "crc16.hpp"
#include "failure_report.hpp"
#include "test_support.hpp"
#include "trackpack_usage.hpp"

namespace {

const std::string& usage = trackpack_usage;

run_result trackpack(const scoped_temp_dir& dir, const std::vector<std::string>& args) {
    return run_program(TRACKPACK_BINARY, args, dir.path());
}

// What decode unpacks from a track, run in a directory of its own.
bytes unpacked(const std::string& track) {
    scoped_temp_dir dir;
    const run_result r = run_program(DECODE_BINARY, {track}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    return read_file(dir.file("out_int.bin"));
}

bytes convert(const scoped_temp_dir& dir, const std::vector<std::string>& options, const std::string& out) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {SOURCE_DIR "/examples/arpeggio.psg", out});
    EXPECT_EQ(run_program(TONVEX_BINARY, args, dir.path()).status, 0);
    return read_file(dir.file(out));
}

std::string success_line(const std::string& input, std::size_t stream, const std::string& track_path) {
    const bytes track = read_file(track_path);
    return input + ": stream " + std::to_string(stream) + " bytes, track " + std::to_string(track.size()) + " bytes, ";
}

// A level-0 archive of one stored (-lh0-) entry, named "a", with the CRC
// and the original size given.
bytes stored_archive(const bytes& data, uint16_t crc, uint32_t original_size) {
    const auto le32 = [](uint32_t v) {
        return bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                     static_cast<uint8_t>(v >> 24)};
    };
    bytes archive = {23, 0, '-', 'l', 'h', '0', '-'};  // header size, checksum (below), method
    const bytes packed = le32(static_cast<uint32_t>(data.size()));
    const bytes original = le32(original_size);
    archive.insert(archive.end(), packed.begin(), packed.end());
    archive.insert(archive.end(), original.begin(), original.end());
    archive.insert(archive.end(), {0, 0, 0x21, 0x00, 0x20, 0, 1, 'a'});  // DOS time and date, attribute, level 0, name
    archive.insert(archive.end(), {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)});
    unsigned sum = 0;
    for (std::size_t i = 2; i < archive.size(); ++i) sum += archive[i];
    archive[1] = static_cast<uint8_t>(sum);
    archive.insert(archive.end(), data.begin(), data.end());
    archive.push_back(0);  // the end of the archive
    return archive;
}

// A YM4 file of a YM5 file's streams and texts: YM4's header has no chip
// clock, frame rate or extra data, and the digidrums (a 4-byte size, then
// the samples) stand before the texts.
bytes ym4_of(const bytes& ym5, const std::vector<bytes>& drums) {
    bytes ym4(ym5.begin(), ym5.begin() + 20);  // ID, check string, frames, attributes
    ym4[2] = '4';
    ym4.insert(ym4.end(), {0, static_cast<uint8_t>(drums.size())});
    ym4.insert(ym4.end(), ym5.begin() + 28, ym5.begin() + 32);  // the loop frame
    for (const bytes& drum : drums) {
        ym4.insert(ym4.end(), {0, 0, 0, static_cast<uint8_t>(drum.size())});
        ym4.insert(ym4.end(), drum.begin(), drum.end());
    }
    const std::size_t extra = static_cast<std::size_t>(ym5[32] << 8 | ym5[33]);
    ym4.insert(ym4.end(), ym5.begin() + 34 + static_cast<long>(extra), ym5.end());
    return ym4;
}

TEST(TrackpackCli, RawStreamsAndYmFilesRoundTripThroughDecode) {
    scoped_temp_dir dir;
    const bytes ym3 = convert(dir, {"-ym3"}, "a3.ym");
    const bytes ym5 = convert(dir, {"-ym5", "-name", "A name of some length", "-author", "", "-comment", "x"}, "a5.ym");
    const std::size_t frames = (ym3.size() - 4) / 14;
    const auto stream_of = [&](int r) {
        return bytes(ym3.begin() + 4 + static_cast<long>(frames) * r,
                     ym3.begin() + 4 + static_cast<long>(frames) * (r + 1));
    };
    write_file(dir.file("raw.bin"), stream_of(8));
    write_file(dir.file("-"), stream_of(2));  // "-" is a file name like any other
    struct row {
        const char* what;
        std::vector<std::string> args;
        bytes stream;
    };
    std::vector<row> rows = {
        {"a raw stream", {"raw.bin", "t.trk"}, stream_of(8)},
        {"a file named -", {"-", "t.trk"}, stream_of(2)},
        {"register 0 of a YM3 file", {"-r", "0", "a3.ym", "t.trk"}, stream_of(0)},
        {"register 13 of a YM3 file", {"-r", "13", "a3.ym", "t.trk"}, stream_of(13)},
        {"register 8 of a YM5 file with other texts", {"-r", "8", "a5.ym", "t.trk"}, stream_of(8)},
        {"-r between the file names", {"a3.ym", "-r", "7", "t.trk"}, stream_of(7)},
        {"-r after the file names", {"a3.ym", "t.trk", "-r", "6"}, stream_of(6)},
        {"the later -r wins", {"-r", "3", "-r", "10", "a3.ym", "t.trk"}, stream_of(10)},
    };
    // The other layouts that hold register frames, made from these two:
    // YM2 and YM3b (a loop frame after the streams) are YM3 files; YM6 has
    // YM5's header; without the interleaved bit the frames stand one after
    // the other, 16 bytes each. Bytes above the chip's widths (the effect
    // bits) are packed as the file holds them.
    const auto with_id = [](bytes file, const char* id) {
        std::copy(id, id + 4, file.begin());
        return file;
    };
    write_file(dir.file("a2.ym"), with_id(ym3, "YM2!"));
    write_file(dir.file("a4.ym"), ym4_of(ym5, {}));
    write_file(dir.file("drums4.ym"), ym4_of(ym5, {bytes(5, 0x80), bytes(1, 0x7F)}));
    bytes ym3b = with_id(ym3, "YM3b");
    ym3b.insert(ym3b.end(), {0, 0, 0, 7});
    write_file(dir.file("a3b.ym"), ym3b);
    write_file(dir.file("a6.ym"), with_id(ym5, "YM6!"));
    const std::size_t streams_at = ym5.size() - 16 * frames - 4;
    bytes flat(ym5.begin(), ym5.begin() + static_cast<long>(streams_at));
    flat[19] &= 0xFE;  // attributes: not interleaved
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t s = 0; s < 16; ++s) {
            const uint8_t b = ym5[streams_at + s * frames + f];
            flat.push_back(s == 8 ? static_cast<uint8_t>(b | 0x40) : b);  // an effect bit in every frame of register 8
        }
    }
    flat.insert(flat.end(), {'E', 'n', 'd', '!'});
    write_file(dir.file("flat5.ym"), flat);
    write_file(dir.file("flat6.ym"), with_id(flat, "YM6!"));
    bytes effects8 = stream_of(8);
    for (uint8_t& b : effects8) b |= 0x40;
    rows.push_back({"register 4 of a YM2 file", {"-r", "4", "a2.ym", "t.trk"}, stream_of(4)});
    rows.push_back({"register 0 of a YM4 file", {"-r", "0", "a4.ym", "t.trk"}, stream_of(0)});
    rows.push_back({"register 12 of a YM4 file with digidrums", {"-r", "12", "drums4.ym", "t.trk"}, stream_of(12)});
    rows.push_back({"register 13 of a YM3b file", {"-r", "13", "a3b.ym", "t.trk"}, stream_of(13)});
    rows.push_back({"register 1 of a YM6 file", {"-r", "1", "a6.ym", "t.trk"}, stream_of(1)});
    rows.push_back({"register 0 of a YM5 file frame after frame", {"-r", "0", "flat5.ym", "t.trk"}, stream_of(0)});
    rows.push_back({"register 13 of a YM6 file frame after frame", {"-r", "13", "flat6.ym", "t.trk"}, stream_of(13)});
    rows.push_back({"register 8 with its effect bits", {"-r", "8", "flat6.ym", "t.trk"}, effects8});
#ifdef LHA_BINARY
    place_program(LHA_BINARY, dir.path(), "lha");
    convert(dir, {"-c", "-ym5"}, "c5.ym");
    convert(dir, {"-c", "-ym3"}, "c3.ym");
    const bytes drums4 = read_file(dir.file("drums4.ym"));
    write_file(dir.file("stored4.ym"), stored_archive(drums4, crc16_update(0, drums4.data(), drums4.size()),
                                                      static_cast<uint32_t>(drums4.size())));
    rows.push_back({"register 7 of a YM4 file in a stored archive", {"-r", "7", "stored4.ym", "t.trk"}, stream_of(7)});
    rows.push_back({"register 9 of a compressed YM5 file", {"-r", "9", "c5.ym", "t.trk"}, stream_of(9)});
    rows.push_back({"register 3 of a compressed YM3 file", {"-r", "3", "c3.ym", "t.trk"}, stream_of(3)});
#else
    std::fprintf(stderr, "lha is not built: the compressed rows are skipped\n");
#endif
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const run_result run = trackpack(dir, r.args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const std::string input = r.args[r.args[0] == "-r" ? r.args.size() - 2 : 0];
        EXPECT_EQ(run.out.rfind(success_line(input, r.stream.size(), dir.file("t.trk")), 0), 0u) << run.out;
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
        EXPECT_EQ(unpacked(dir.file("t.trk")), r.stream);
    }
    struct stat info {};
    const mode_t mask = umask(0);
    umask(mask);
    ASSERT_EQ(stat(dir.file("t.trk").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask);
}

TEST(TrackpackCli, TheSuccessLineCountsTheTrack) {
    scoped_temp_dir dir;
    write_file(dir.file("five.bin"), bytes(5, 0x44));
    const run_result r = trackpack(dir, {"five.bin", "five.trk"});
    EXPECT_EQ(r.out, "five.bin: stream 5 bytes, track 7 bytes, 1 entries, 0 phrases, 6 bits\n");
    EXPECT_EQ(read_file(dir.file("five.trk")), (bytes{0x00, 0x05, 0x01, 0x01, 0x00, 0x44, 0xA8}));
}

bytes random_bytes(std::size_t size) {
    std::mt19937 rng(static_cast<uint32_t>(size));
    bytes b(size);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// A failing run prints one line naming the file (or the usage line) and
// changes nothing: the old track stays, and no temporary file is left.
TEST(TrackpackCli, EveryFailureStatus) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"no arguments", {}, 2},
        {"one file", {"raw.bin"}, 2},
        {"three files", {"raw.bin", "old.trk", "x"}, 2},
        {"an unknown option", {"-x", "raw.bin", "old.trk"}, 2},
        {"-r without a value, last", {"raw.bin", "old.trk", "-r"}, 2},
        {"a name with a leading dash", {"-r", "3", "-a3.ym", "old.trk"}, 2},
        {"the input is missing", {"nothing.bin", "old.trk"}, 3},
        {"the input is a directory", {"sub", "old.trk"}, 3},
#ifdef LHA_BINARY
        {"an archive whose data fail their CRC", {"-r", "0", "bad.lzh", "old.trk"}, 3},
        // Refused by its declared size, before anything is unpacked.
        {"an archive whose entry is larger than any YM file", {"-r", "0", "bomb.lzh", "old.trk"}, 6},
#else
        // Built without liblhasa, every archive is refused, and says why.
        {"an archive, which this build cannot read", {"-r", "0", "bad.lzh", "old.trk"}, 4},
#endif
        {"-r on a file that is no YM file", {"-r", "0", "raw.bin", "old.trk"}, 4},
        {"-r on a MIX1 file, which holds samples", {"-r", "0", "mix.ym", "old.trk"}, 4},
        {"-r on a YMT1 file, which holds samples", {"-r", "0", "ymt.ym", "old.trk"}, 4},
        // YM4's header is 8 bytes shorter than YM5's: read by it, a YM5 file's
        // texts and streams stand elsewhere.
        {"a YM5 file with YM4's ID", {"-r", "0", "a4.ym", "old.trk"}, 5},
        // Without -r the input must be a raw stream; these are files that
        // a user meant to give with -r, or to convert first.
        {"a YM3 file without -r", {"a3.ym", "old.trk"}, 4},
        {"a YM5 file without -r", {"a5.ym", "old.trk"}, 4},
        {"a YM6 file without -r", {"a6.ym", "old.trk"}, 4},
        {"a PSG log without -r", {"tune.psg", "old.trk"}, 4},
        {"an LHA archive without -r", {"bad.lzh", "old.trk"}, 4},
        {"a YM3 file with a stream cut short", {"-r", "0", "cut3.ym", "old.trk"}, 5},
        {"a YM5 file shorter than its streams", {"-r", "0", "cut5.ym", "old.trk"}, 5},
        {"a YM5 header cut in its texts", {"-r", "0", "texts5.ym", "old.trk"}, 5},
        {"a YM5 file with a byte past End!", {"-r", "0", "long5.ym", "old.trk"}, 5},
        {"a YM5 file without End! at its end", {"-r", "0", "noend5.ym", "old.trk"}, 5},
        {"a YM3 file written with -debug", {"-r", "8", "debug3.ym", "old.trk"}, 5},
        {"a YM5 file written with -debug", {"-r", "8", "debug5.ym", "old.trk"}, 5},
        {"65536 bytes", {"long.bin", "old.trk"}, 6},
        {"random 64 KiB", {"random.bin", "old.trk"}, 7},
        {"the output is a directory", {"raw.bin", "sub"}, 8},
        {"the output is the input", {"raw.bin", "raw.bin"}, 8},
        {"the output is the input by another spelling", {"raw.bin", "sub/../raw.bin"}, 8},
        {"the output is a link to the input", {"raw.bin", "link.bin"}, 8},
        {"the output is a hard link to the input", {"raw.bin", "hard.bin"}, 8},
        // A device under /dev itself: OutputThatIsAStandardStreamOrUnderDev.
        {"the output is a device", {"raw.bin", on_windows ? "NUL" : "null.trk"}, 8},
        {"the output's directory is missing", {"raw.bin", "no/t.trk"}, 8},
        // Read-only to root too, as tonvex holds it: a rename would defeat it.
        {"the output is read-only", {"raw.bin", "ro.trk"}, 8},
        {"-r, and the output is read-only", {"-r", "8", "a5.ym", "ro.trk"}, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scoped_temp_dir dir;
        make_dir(dir.file("sub"));
        write_file(dir.file("raw.bin"), bytes(300, 0x11));
        if (!make_symlink("raw.bin", dir.file("link.bin"))) {
            // wine makes no symbolic links: the row checks the hard link's case instead
            ASSERT_TRUE(make_hard_link(dir.file("raw.bin"), dir.file("link.bin")));
        }
        ASSERT_TRUE(make_hard_link(dir.file("raw.bin"), dir.file("hard.bin")));
        // A link to the device: a build that renamed over it would replace
        // the link, never the machine's device.
        if (!on_windows) {
            ASSERT_TRUE(make_symlink("/dev/null", dir.file("null.trk")));
        }
        write_text(dir.file("old.trk"), "an old track");
        write_text(dir.file("ro.trk"), "a read-only track");
        ASSERT_EQ(chmod(dir.file("ro.trk").c_str(), 0444), 0);
        const bytes ym3 = convert(dir, {"-ym3"}, "a3.ym");
        bytes ym5 = convert(dir, {"-ym5"}, "a5.ym");
        bytes mix = ym5;
        std::copy_n("MIX1", 4, mix.begin());
        write_file(dir.file("mix.ym"), mix);
        bytes ymt = ym5;
        std::copy_n("YMT1", 4, ymt.begin());
        write_file(dir.file("ymt.ym"), ymt);
        bytes ym4 = ym5;
        ym4[2] = '4';
        write_file(dir.file("a4.ym"), ym4);
        write_file(dir.file("cut3.ym"), bytes(ym3.begin(), ym3.end() - 1));
        write_file(dir.file("cut5.ym"), bytes(ym5.begin(), ym5.end() - 30));
        write_file(dir.file("texts5.ym"), bytes(ym5.begin(), ym5.begin() + 40));
        bytes long5 = ym5;
        long5.push_back(0);
        write_file(dir.file("long5.ym"), long5);
        bytes noend5 = ym5;
        noend5.back() = '?';
        write_file(dir.file("noend5.ym"), noend5);
        bytes ym6 = ym5;
        ym6[2] = '6';
        write_file(dir.file("a6.ym"), ym6);
        convert(dir, {"-ym3", "-debug"}, "debug3.ym");
        convert(dir, {"-ym5", "-debug"}, "debug5.ym");
        write_file(dir.file("tune.psg"), read_file(SOURCE_DIR "/examples/arpeggio.psg"));
        write_file(dir.file("long.bin"), bytes(65536, 0));
        write_file(dir.file("random.bin"), random_bytes(65535));
        // A stored (-lh0-) entry whose CRC is not that of its data, and one
        // that says it holds 1 GiB.
        const bytes data = {'Y', 'M', '3', '!'};
        write_file(dir.file("bad.lzh"), stored_archive(data, 0x3412, data.size()));
        write_file(dir.file("bomb.lzh"), stored_archive(data, 0x3412, uint32_t{1} << 30));
        const auto before = list_dir(dir.path());

        const run_result r = trackpack(dir, c.args);
        expect_failure_report(r, c.status, 2, usage, "trackpack");
        EXPECT_EQ(read_text(dir.file("old.trk")), "an old track");
        EXPECT_EQ(read_text(dir.file("ro.trk")), "a read-only track");
        chmod(dir.file("ro.trk").c_str(), 0644);
        EXPECT_EQ(list_dir(dir.path()), before);
        EXPECT_EQ(list_dir(dir.file("sub")), std::vector<std::string>{});
    }
}

// An input for -r is read no further than the largest YM file, or an
// archive of one, could reach: /dev/zero and a sparse file of 2 GiB end at
// once with status 6, in little memory.
TEST(TrackpackCli, InputsLargerThanAnyYmFileAreNotReadWhole) {
    scoped_temp_dir dir;
    std::vector<std::string> inputs = {"sparse.ym"};
    {
        std::ofstream(dir.file("sparse.ym")).put('Y');
        std::filesystem::resize_file(dir.file("sparse.ym"), uint64_t{2} << 30);
    }
    if (!on_windows) inputs.push_back("/dev/zero");
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        const run_result r = trackpack(dir, {"-r", "8", input, "t.trk"});
        EXPECT_EQ(r.status, 6);
        EXPECT_NE(r.err.find("larger than any YM file whose streams fit a track"), std::string::npos) << r.err;
        EXPECT_FALSE(file_exists(dir.file("t.trk")));
    }
}

// A register outside 0..13, or no number at all, says the range before the
// usage line.
TEST(TrackpackCli, BadRegisterSaysTheRange) {
    for (const char* value : {"14", "-1", "+3", "3x", "", "raw.bin", "99999999999"}) {
        SCOPED_TRACE(value);
        scoped_temp_dir dir;
        write_file(dir.file("raw.bin"), bytes(10, 1));
        const run_result r = trackpack(dir, {"-r", value, "raw.bin", "t.trk"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "trackpack: register must be a number from 0 to 13\n" + usage);
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"raw.bin"});
    }
}

// What the refusals say: each names the file and what to do instead.
TEST(TrackpackCli, RefusalsSayWhatToDo) {
    scoped_temp_dir dir;
    convert(dir, {"-ym3", "-debug"}, "debug.ym");
    convert(dir, {"-ym3"}, "plain.ym");
    write_file(dir.file("tune.psg"), read_file(SOURCE_DIR "/examples/arpeggio.psg"));
    write_text(dir.file("mix.ym"), "MIX1 and samples");
    const struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"-r", "8", "debug.ym", "t.trk"}, "trackpack: debug.ym: written with -debug; convert it without -debug\n"},
        {{"-r", "8", "mix.ym", "t.trk"}, "trackpack: mix.ym: a MIX1 file, which holds samples, not register frames\n"},
        {{"plain.ym", "t.trk"},
         "trackpack: plain.ym: a YM file, not a raw stream; give -r N to pack register N of it\n"},
        {{"tune.psg", "t.trk"},
         "trackpack: tune.psg: a PSG register log, not a raw stream; convert it with tonvex first, then give -r N\n"},
    };
    for (const auto& c : cases) {
        const run_result r = trackpack(dir, c.args);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_FALSE(file_exists(dir.file("t.trk")));
}

TEST(TrackpackCli, TooLongSaysHowToGoOn) {
    scoped_temp_dir dir;
    write_file(dir.file("long.bin"), bytes(70000, 1));
    const run_result r = trackpack(dir, {"long.bin", "t.trk"});
    EXPECT_EQ(r.status, 6);
    EXPECT_NE(r.err.find("split"), std::string::npos) << r.err;
}

// An output that is the file standard output goes to would overwrite the
// run's own line: refused like the input itself, and the file keeps what it
// held.
TEST(TrackpackCli, OutputThatIsStandardOutput) {
    SKIP_ON_WINDOWS("the row redirects standard output with sh");
    scoped_temp_dir dir;
    write_file(dir.file("raw.bin"), bytes(300, 0x11));
    write_text(dir.file("log.txt"), "earlier\n");
    const run_result r =
        run_program("/bin/sh", {"-c", "\"$1\" raw.bin log.txt >> log.txt; echo $?", "_", TRACKPACK_BINARY}, dir.path());
    EXPECT_EQ(r.out, "8\n");
    EXPECT_EQ(r.err, "trackpack: log.txt: is the standard output\n");
    EXPECT_EQ(read_text(dir.file("log.txt")), "earlier\n");
}

// Nor where standard error or input goes, and never a name of the system's:
// /dev/stderr stays the system's link whatever it leads to, /dev/null its
// device. The runs see a /dev of their own, so that a build that fails these
// rows damages nothing of the machine's; each says whether its /dev was
// still whole.
TEST(TrackpackCli, OutputThatIsAStandardStreamOrUnderDev) {
    SKIP_ON_WINDOWS("the rows redirect the streams with sh and name /dev");
#ifndef _WIN32
    const struct {
        const char* command;
        const char* err;
    } cases[] = {
        {"\"$1\" raw.bin /dev/stderr 2>> err.txt; echo $?", "trackpack: /dev/stderr: is a name of the system's"},
        {"\"$1\" raw.bin /dev/stdin < err.txt 2> /dev/null; echo $?", ""},
        {"\"$1\" raw.bin err.txt < err.txt 2>&1; echo $?", "trackpack: err.txt: is the standard input"},
        {"\"$1\" raw.bin /dev/null 2>&1; echo $?", "trackpack: /dev/null: "},
        {"\"$1\" raw.bin /dev/shm/new.trk 2>&1; echo $?", "trackpack: /dev/shm/new.trk: "},
    };
    const std::string dev_check = "\n[ -L /dev/stderr ] && [ -L /dev/stdin ] && [ -c /dev/null ] && "
                                  "[ -z \"$(ls -A /dev/shm)\" ] || echo 'the private /dev was changed'\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        scoped_temp_dir dir;
        write_file(dir.file("raw.bin"), bytes(300, 0x11));
        write_text(dir.file("err.txt"), "earlier\n");
        const private_dev_run run = run_with_private_dev(c.command + dev_check, {"_", TRACKPACK_BINARY}, dir.path());
        if (!run.why_not.empty()) GTEST_SKIP() << run.why_not;
        const run_result& r = run.result;
        EXPECT_NE(r.out.find("8\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("the private /dev was changed"), std::string::npos) << r.out;
        EXPECT_EQ(read_text(dir.file("err.txt")).substr(0, 8), "earlier\n");
        if (*c.err) {
            EXPECT_NE((read_text(dir.file("err.txt")) + r.out).find(c.err), std::string::npos) << r.out;
        }
    }
#endif
}

}  // namespace
