// End-to-end runs of the built decode in a fresh directory each.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.hpp"
#include "worked_example.hpp"

namespace {

// The opening that decode prints before anything else, with the arguments as they were passed,
// each after one space. The tests compare standard output whole, so every expected text has to
// begin with it, even for a run refused for its arguments.
std::string echo(const std::vector<std::string>& args) {
    std::string line = " \nCalling  " DECODE_BINARY;
    for (const std::string& a : args) line += " " + a;
    return line + " \n \n";
}

// Runs in the test's own directory, so relative names and both outputs land there. It also holds
// every such run, failed ones included, to an empty standard error: decode's messages are expected
// on standard output.
run_result decode(const scoped_temp_dir& dir, const std::vector<std::string>& args) {
    run_result r = run_program(DECODE_BINARY, args, dir.path());
    EXPECT_EQ(r.err, "");
    return r;
}

TEST(DecodeCli, WorkedExample) {
    scoped_temp_dir dir;
    write_file(dir.file("song.trk"), worked_example);
    const run_result r = decode(dir, {"song.trk"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, echo({"song.trk"}) + "Length of file: 17 \n"
                                          "Length of track: 6 \n"
                                          "Register 0 has 3 different 'bytes' \n"
                                          "Bytes unpacked: 6 \n");
    EXPECT_EQ(read_text(dir.file("out_int.asm")), worked_listing);
    EXPECT_EQ(read_file(dir.file("out_int.bin")), (bytes{0x0F, 0x07, 0x07, 0x07, 0x01, 0x02}));

    // A second run replaces both outputs.
    write_file(dir.file("empty.trk"), {});
    // The empty track unpacks to nothing, so any of the six bytes from the first run would show if
    // the old file were kept or only partly overwritten.
    EXPECT_EQ(decode(dir, {"empty.trk"}).status, 0);
    EXPECT_TRUE(read_file(dir.file("out_int.bin")).empty());
}

// decode writes its outputs in the current directory, and never where that
// is the system's own tree: run in /dev/shm it makes no name there. The run
// sees a /dev of its own, so that a build that fails the row makes nothing
// in the machine's.
TEST(DecodeCli, MakesNoNameUnderDev) {
    SKIP_ON_WINDOWS("/dev is a POSIX tree");
#ifndef _WIN32
    scoped_temp_dir dir;
    write_file(dir.file("song.trk"), worked_example);
    const private_dev_run run = run_with_private_dev(
        "cd /dev/shm && \"$1\" \"$2\"; echo \"status $?\"; [ -z \"$(ls -A /dev/shm)\" ] || ls /dev/shm",
        {"_", DECODE_BINARY, dir.file("song.trk")}, dir.path());
    if (!run.why_not.empty()) GTEST_SKIP() << run.why_not;
    EXPECT_EQ(run.result.out, " \nCalling  " DECODE_BINARY " " + dir.file("song.trk") +
                                  " \n \nLength of file: 17 \nLength of track: 6 \n"
                                  "Cannot write out_int.asm in a directory of the system's, under /dev or /proc\n"
                                  "status 1\n");
#endif
}

// A file of no bytes is not an error: the length and the count both read as 0, the status is 0,
// and the listing still gets its headings.
TEST(DecodeCli, EmptyFile) {
    scoped_temp_dir dir;
    write_file(dir.file("e.trk"), {});
    const run_result r = decode(dir, {"e.trk"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              echo({"e.trk"}) +
                  "Length of file: 0 \nLength of track: 0 \nRegister 0 has 0 different 'bytes' \nBytes unpacked: 0 \n");
    EXPECT_EQ(read_text(dir.file("out_int.asm")),
              " DW 0 ; length of track \n; mapper for ym_register 0 \n DB $00 ; uses different bytes \n"
              "; Phrases follow (0) \n; Data follows...\n");
}

// Status 3 stands for a wrong number of arguments and 2 for an input that cannot be read, a
// directory among them.
TEST(DecodeCli, FailuresBeforeTheOutputs) {
    scoped_temp_dir dir;
    make_dir(dir.file("folder"));
    write_file(dir.file("song.trk"), worked_example);
    const struct {
        std::vector<std::string> args;
        int status;
        std::string last;
    } cases[] = {
        {{}, 3, "Usage: decode <infile>  \n"},
        {{"song.trk", "more"}, 3, "Usage: decode <infile>  \n"},
        {{"missing.trk"}, 2, "A file error occured with missing.trk! \n"},
        {{"folder"}, 2, "A file error occured with folder! \n"},
    };
    for (const auto& c : cases) {
        const run_result r = decode(dir, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, echo(c.args) + c.last);
    }
    // The rows share one directory, so this single look at the end shows that none of the four
    // runs left an output behind.
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"folder", "song.trk"}));
}

TEST(DecodeCli, RefusedTrackKeepsWhatWasWritten) {
    scoped_temp_dir dir;
    // A track length of 1, a count of 2, then two entries of bits, code and real byte: 01 00 07 is
    // accepted, and 7F 00 08, which asks for 127 bits, is refused.
    write_file(dir.file("bad.trk"), {0x00, 0x01, 0x02, 0x01, 0x00, 0x07, 0x7F, 0x00, 0x08});
    const run_result r = decode(dir, {"bad.trk"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, echo({"bad.trk"}) +
                         "Length of file: 9 \nLength of track: 1 \nRegister 0 has 2 different 'bytes' \n"
                         "Bit overflow - bye! \n");
    // The refused entry is listed as well, since its line is written before the run gives up; the
    // heading for the phrases never comes.
    EXPECT_EQ(read_text(dir.file("out_int.asm")),
              " DW 1 ; length of track \n; mapper for ym_register 0 \n DB $02 ; uses different bytes \n"
              " DB 01, 00, 07 ; bits, code, realbyte \n DB 7F, 00, 08 ; bits, code, realbyte \n");
    EXPECT_TRUE(file_exists(dir.file("out_int.bin")));
    EXPECT_TRUE(read_file(dir.file("out_int.bin")).empty());
}

TEST(DecodeCli, OutputsThatCannotBeWritten) {
    {  // out_int.asm cannot be opened: neither output is created.
        scoped_temp_dir dir;
        write_file(dir.file("song.trk"), worked_example);
        // A directory under the output's name makes the open fail whatever the user's rights,
        // which a read-only file would not do for root.
        make_dir(dir.file("out_int.asm"));
        const run_result r = decode(dir, {"song.trk"});
        EXPECT_EQ(r.status, 1);
        // There is no line about register 0, so the outputs are opened before the mapper is
        // reported.
        EXPECT_EQ(r.out, echo({"song.trk"}) + "Length of file: 17 \nLength of track: 6 \nFile Open Error! \n");
        EXPECT_FALSE(file_exists(dir.file("out_int.bin")));
    }
    {  // out_int.bin cannot be opened: out_int.asm exists and is empty.
        scoped_temp_dir dir;
        write_file(dir.file("song.trk"), worked_example);
        make_dir(dir.file("out_int.bin"));
        EXPECT_EQ(decode(dir, {"song.trk"}).status, 1);
        EXPECT_TRUE(file_exists(dir.file("out_int.asm")));
        EXPECT_TRUE(read_file(dir.file("out_int.asm")).empty());
    }
    {  // a full disk: the last flush fails, which some C runtimes report nowhere but ferror
        scoped_temp_dir dir;
        const full_disk full(dir.file("full"));
        if (!full.why_not().empty()) {
            std::fprintf(stderr, "the full disk row skipped: %s\n", full.why_not().c_str());
            // Leaves the whole test, not just this block, so a row added after this one would be
            // skipped too wherever there is no full disk.
            return;
        }
        write_file(dir.file("song.trk"), worked_example);
        // Only the outputs may meet the full disk, so the working directory is on it while the
        // input is read from its parent. The decode helper always runs in the directory's root and
        // cannot be used here.
        const run_result r = run_program(DECODE_BINARY, {"../song.trk"}, dir.file("full"));
        EXPECT_EQ(r.status, 1);
        // The count of unpacked bytes is printed before the failure is noticed, so the status and
        // the last line alone tell this run from a good one.
        EXPECT_EQ(r.out, echo({"../song.trk"}) +
                             "Length of file: 17 \nLength of track: 6 \nRegister 0 has 3 different 'bytes' \n"
                             "Bytes unpacked: 6 \nFile Write Error! \n");
    }
}

TEST(DecodeCli, NeverOverwritesItsInput) {
    std::vector<std::string> names = {"out_int.asm", "out_int.bin", "./out_int.bin", "sub/../out_int.asm"};
    if (on_windows) names.insert(names.end(), {"OUT_INT.BIN", ".\\Out_Int.Asm", "sub\\..\\out_int.bin"});
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        scoped_temp_dir dir;
        // The names that go through sub/.. resolve on POSIX systems only if sub exists.
        make_dir(dir.file("sub"));
        // The input is stored under the last part of the name in lower case, as decode spells its
        // outputs: ".\\Out_Int.Asm" becomes out_int.asm. The run still gets the name as the row
        // has it, so the clash must be found despite another path or case.
        std::string stored =
            name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
        for (char& c : stored) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        write_file(dir.file(stored), worked_example);
        const run_result r = decode(dir, {name});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, echo({name}) + "Length of file: 17 \nLength of track: 6 \nFile Open Error! \n");
        EXPECT_EQ(read_file(dir.file(stored)), worked_example);
        // The other output must not be left either: with out_int.bin as input, no out_int.asm may
        // remain.
        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{stored, "sub"}));
    }
}

// out_int.asm and out_int.bin are the program's own names: a link left
// under one is replaced, never written through, and the file it leads to
// keeps its bytes.
TEST(DecodeCli, OutputsFollowNoLink) {
    for (const char* name : {"out_int.asm", "out_int.bin"}) {
        for (const bool hard : {false, true}) {
            SCOPED_TRACE(std::string(name) + (hard ? ", a hard link" : ", a symbolic link"));
            scoped_temp_dir dir;
            write_file(dir.file("song.trk"), worked_example);
            write_text(dir.file("precious.txt"), "keep me");
            // A hard link is the same file under a second name, so writing in place would change
            // precious.txt just as it would through a symbolic link.
            const bool linked = hard ? make_hard_link(dir.file("precious.txt"), dir.file(name))
                                     : make_symlink("precious.txt", dir.file(name));
            if (!linked) {
                std::fprintf(stderr, "row skipped: no symbolic links here\n");
                // Goes on to the next row, so hard links are still tried where symbolic ones
                // cannot be made.
                continue;
            }
            EXPECT_EQ(decode(dir, {"song.trk"}).status, 0);
            EXPECT_EQ(read_text(dir.file("precious.txt")), "keep me");
            EXPECT_EQ(read_file(dir.file("out_int.bin")), (bytes{0x0F, 0x07, 0x07, 0x07, 0x01, 0x02}));
        }
    }
}

TEST(DecodeCli, OutputThatIsStandardOutput) {
    SKIP_ON_WINDOWS("the row redirects standard output with sh");
    scoped_temp_dir dir;
    write_file(dir.file("song.trk"), worked_example);
    write_text(dir.file("out_int.asm"), "earlier\n");
    // The "_" fills $0, which makes the decode binary $1. The shell ends with the status of its
    // last echo, so decode's own status goes through a file.
    const run_result r = run_program(
        "/bin/sh", {"-c", "\"$1\" song.trk >> out_int.asm; echo $? > status", "_", DECODE_BINARY}, dir.path());
    EXPECT_EQ(read_text(dir.file("status")), "1\n");
    // The earlier text and decode's messages are all still there, so out_int.asm was neither
    // emptied nor replaced while standard output led into it.
    EXPECT_EQ(read_text(dir.file("out_int.asm")),
              "earlier\n" + echo({"song.trk"}) +
                  "Length of file: 17 \nLength of track: 6 \nCannot overwrite the standard output out_int.asm\n");
}

}  // namespace
