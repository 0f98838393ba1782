// tonvex -c end to end: stand-in archivers written into each test's directory,
// and the project's own lha.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <thread>

#include "test_support.hpp"

namespace {

const std::string tail_of_streams = "Writing REG #13 (ENV-T)... (0)\n";

// A stand-in script that does what "m" does: moves the file into the
// "archive" (here a plain copy).
std::string moving_archiver(const std::string& before = "") {
    return "#!/bin/sh\n" + before + "cat \"$5\" > \"$4\" && rm -f \"$5\"\n";
}

struct fixture {
    scoped_temp_dir dir;
    bytes log = psg_log({0x00, 0x10, 0xFF, 0x00, 0x20, 0xFF, 0xFF});
    fixture() { write_file(dir.file("a.psg"), log); }
    void archiver(const std::string& script) { write_text(dir.file("lha"), script, true); }
    // The compiled stand-in that records its arguments in args.txt.
    void recording_archiver() {
        write_file(dir.file("lha"), read_file(ARGV_RECORDER));
        chmod(dir.file("lha").c_str(), 0755);
    }
    run_result tonvex(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        run_result r = run_program(TONVEX_BINARY, args, dir.path(), env);
        EXPECT_EQ(r.err, "");
        return r;
    }
    // What follows the last progress line.
    static std::string after_streams(const run_result& r) {
        const std::size_t at = r.out.find(tail_of_streams);
        return at == std::string::npos ? r.out : r.out.substr(at + tail_of_streams.size());
    }
};

bytes uncompressed(const std::vector<std::string>& args, const bytes& log) {
    scoped_temp_dir dir;
    write_file(dir.file("a.psg"), log);
    std::vector<std::string> all = args;
    all.insert(all.end(), {"a.psg", "plain.ym"});
    EXPECT_EQ(run_program(TONVEX_BINARY, all, dir.path()).status, 0);
    return read_file(dir.file("plain.ym"));
}

TEST(ArchiveStep, RunsTheArchiverFromTheCurrentDirectory) {
    fixture f;
    f.archiver(moving_archiver("echo archiver speaks\n"));
    const run_result r = f.tonvex({"-c", "-ym5", "a.psg", "my song.ym"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fixture::after_streams(r), "\nCompressing... (m -h0 -m my song.ym tonvex.bin)\n"
                                         "archiver speaks\n"
                                         "\nTONVEX Done.\n");
    EXPECT_EQ(read_file(f.dir.file("my song.ym")), uncompressed({"-ym5"}, f.log));
    EXPECT_FALSE(file_exists(f.dir.file("tonvex.bin")));
}

TEST(ArchiveStep, ArchiverReceivesItsArgumentsWhole) {
    fixture f;
    f.recording_archiver();
    EXPECT_EQ(f.tonvex({"-c", "a.psg", "my song.ym"}).status, 0);
    EXPECT_EQ(read_text(f.dir.file("args.txt")), "lha\nm\n-h0\n-m\nmy song.ym\ntonvex.bin\n");
    EXPECT_EQ(read_text(f.dir.file("old.txt")), "absent\n");
    EXPECT_EQ(read_file(f.dir.file("my song.ym")), uncompressed({}, f.log));
}

TEST(ArchiveStep, RemovesTheOldFileFirstAndOverwritesAnOldTemporaryFile) {
    fixture f;
    f.recording_archiver();
    write_text(f.dir.file("song.ym"), "old contents");
    write_text(f.dir.file("tonvex.bin"), "left over from an earlier run");
    const run_result r = f.tonvex({"a.psg", "song.ym", "-c"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_text(f.dir.file("old.txt")), "absent\n");
    EXPECT_EQ(r.out.find("Warning"), std::string::npos);
    EXPECT_EQ(read_file(f.dir.file("song.ym")), uncompressed({}, f.log));
    // The old file, kept aside while the archiver ran, is gone once the new one stands.
    EXPECT_EQ(list_dir(f.dir.path()), (std::vector<std::string>{"a.psg", "args.txt", "lha", "old.txt", "song.ym"}));
}

// tonvex.bin is the program's own name: a link left under it is replaced,
// never written through, so the file it leads to keeps its bytes.
TEST(ArchiveStep, TemporaryFileFollowsNoLink) {
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "a hard link" : "a symbolic link");
        fixture f;
        f.recording_archiver();
        write_text(f.dir.file("precious.txt"), "keep me");
        if (hard) {
            ASSERT_TRUE(make_hard_link(f.dir.file("precious.txt"), f.dir.file("tonvex.bin")));
        } else {
            ASSERT_TRUE(make_symlink("precious.txt", f.dir.file("tonvex.bin")));
        }
        const run_result r = f.tonvex({"-c", "-ym3", "a.psg", "a.ym"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_text(f.dir.file("precious.txt")), "keep me");
        EXPECT_EQ(read_file(f.dir.file("a.ym")), uncompressed({"-ym3"}, f.log));
    }
}

// Without an archiver in the current directory, the one installed with this
// tonvex is started: lib/tonvex/lha beside its bin directory, found through
// the program's own file (links resolved), never an lha beside it.
TEST(ArchiveStep, UsesTheArchiverInstalledWithIt) {
    fixture f;
    make_dir(f.dir.file("inst"));
    make_dir(f.dir.file("inst/bin"));
    make_dir(f.dir.file("inst/lib"));
    make_dir(f.dir.file("inst/lib/tonvex"));
    make_dir(f.dir.file("work"));
    write_file(f.dir.file("inst/bin/tonvex"), read_file(TONVEX_BINARY));
    chmod(f.dir.file("inst/bin/tonvex").c_str(), 0755);
    // Beside the program: another archiver that must never be taken.
    write_text(f.dir.file("inst/bin/lha"), "#!/bin/sh\necho wrong archiver > wrong.txt\n", true);
    ASSERT_TRUE(make_symlink(f.dir.file("inst/bin/tonvex"), f.dir.file("linked-tonvex")));
    write_file(f.dir.file("work/a.psg"), f.log);

    // Not installed yet: no archiver, nothing touched.
    write_text(f.dir.file("work/a.ym"), "old");
    run_result r = run_program(f.dir.file("inst/bin/tonvex"), {"-c", "a.psg", "a.ym"}, f.dir.file("work"));
    EXPECT_EQ(r.status, 8);
    EXPECT_NE(r.out.find("(no archiver: put lha in the current directory)"), std::string::npos);
    EXPECT_EQ(read_text(f.dir.file("work/a.ym")), "old");
    EXPECT_FALSE(file_exists(f.dir.file("work/wrong.txt")));

    write_file(f.dir.file("inst/lib/tonvex/lha"), read_file(ARGV_RECORDER));
    chmod(f.dir.file("inst/lib/tonvex/lha").c_str(), 0755);
    for (const std::string& program : {f.dir.file("inst/bin/tonvex"), f.dir.file("linked-tonvex")}) {
        SCOPED_TRACE(program);
        r = run_program(program, {"-c", "a.psg", "a.ym"}, f.dir.file("work"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_text(f.dir.file("work/args.txt")), "lha\nm\n-h0\n-m\na.ym\ntonvex.bin\n");
        EXPECT_EQ(read_file(f.dir.file("work/a.ym")), uncompressed({}, f.log));
        EXPECT_FALSE(file_exists(f.dir.file("work/wrong.txt")));
        std::remove(f.dir.file("work/args.txt").c_str());
    }
    // One in the current directory comes first.
    write_text(f.dir.file("work/lha"), moving_archiver("echo here > here.txt\n"), true);
    EXPECT_EQ(run_program(f.dir.file("inst/bin/tonvex"), {"-c", "a.psg", "a.ym"}, f.dir.file("work")).status, 0);
    EXPECT_TRUE(file_exists(f.dir.file("work/here.txt")));
    EXPECT_FALSE(file_exists(f.dir.file("work/args.txt")));
}

TEST(ArchiveStep, WarnsOnlyWhenAnOldFileStays) {
    fixture f;
    f.archiver("#!/bin/sh\nexit 0\n");
    // A user who may not change the YM file's directory cannot move the
    // file aside: the step warns and goes on. Run as nobody, from root.
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
        std::fprintf(stderr, "the warning's row is skipped: it needs root and setpriv (util-linux)\n");
    } else {
        chmod(f.dir.path().c_str(), 0777);
        make_dir(f.dir.file("ro"));
        chmod(f.dir.file("ro").c_str(), 0755);
        write_text(f.dir.file("ro/old.ym"), "old");
        // The file itself is theirs to write (one they may not write is
        // refused before the step, status 3); its directory is not.
        chmod(f.dir.file("ro/old.ym").c_str(), 0666);
        const run_result r = run_program(
            "/usr/bin/setpriv",
            {"--reuid=nobody", "--regid=nogroup", "--clear-groups", TONVEX_BINARY, "-c", "a.psg", "ro/old.ym"},
            f.dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(fixture::after_streams(r), "\nCompressing... (m -h0 -m ro/old.ym tonvex.bin)\n"
                                             "\nWarning: Can't remove old file!\n"
                                             "\nTONVEX Done.\n");
        EXPECT_EQ(read_text(f.dir.file("ro/old.ym")), "old");
    }
    // A missing file, or a path through a file, is nothing to remove: no warning.
    for (const std::string name : {"new.ym", "a.psg/new.ym"}) {
        const run_result quiet = f.tonvex({"-c", "a.psg", name});
        EXPECT_EQ(quiet.out.find("Warning"), std::string::npos) << name;
    }
}

TEST(ArchiveStep, YmFileInAnotherDirectory) {
    fixture f;
    f.recording_archiver();
    make_dir(f.dir.file("out"));
    EXPECT_EQ(f.tonvex({"-c", "a.psg", "out/song.ym"}).status, 0);
    EXPECT_EQ(read_text(f.dir.file("args.txt")), "lha\nm\n-h0\n-m\nout/song.ym\ntonvex.bin\n");
    EXPECT_TRUE(file_exists(f.dir.file("out/song.ym")));
}

// A failed archive step loses nothing: the data stay in tonvex.bin, and the
// old YM file, moved aside while the archiver ran, is back in its place.
TEST(ArchiveStep, FailedCompressionIsStatus8AndKeepsTheData) {
    const std::string kept = "The old YM file was kept.\n";
    const struct {
        const char* what;
        std::string script;  // empty: no ./lha at all
        bool executable;
        std::string message;
    } cases[] = {
        // Found missing before the old file is touched.
        {"no archiver", "", true, "\nError compressing! (no archiver: put lha in the current directory)\n"},
        {"not executable", "#!/bin/sh\nexit 0\n", false,
         "\nError compressing! (./lha is not a program: no permission to run it)\n"},
        {"a directory", "DIRECTORY", true, "\nError compressing! (./lha is not a program: a directory)\n"},
        {"exits with 1", "#!/bin/sh\nexit 1\n", true, "\nError compressing! (status 1)\n" + kept},
        {"killed by a signal", "#!/bin/sh\nkill -9 $$\n", true, "\nError compressing! (status 137)\n" + kept},
        // What the archiver left may be another run's file: the old one
        // never goes back over it.
        {"fails after writing part of an archive", "#!/bin/sh\necho partial > \"$4\"\nexit 2\n", true,
         "\nError compressing! (status 2)\nThe old YM file is "},
        {"ends with 0 but writes no archive", "#!/bin/sh\nexit 0\n", true,
         "\nError compressing! (the archiver wrote no file under song.ym)\n" + kept},
        {"ends with 0 and leaves a directory", "#!/bin/sh\nmkdir \"$4\"\n", true,
         "\nError compressing! (the archiver wrote no file under song.ym)\nThe old YM file is "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixture f;
        if (c.script == "DIRECTORY") {
            make_dir(f.dir.file("lha"));
        } else if (!c.script.empty()) {
            write_text(f.dir.file("lha"), c.script, c.executable);
        }
        write_text(f.dir.file("song.ym"), "old");
        const run_result r = f.tonvex({"-c", "a.psg", "song.ym"});
        EXPECT_EQ(r.status, 8);
        const std::string tail = fixture::after_streams(r);
        const std::string expected = "\nCompressing... (m -h0 -m song.ym tonvex.bin)\n" + c.message;
        EXPECT_EQ(tail.substr(0, expected.size()), expected);
        EXPECT_EQ(read_file(f.dir.file("tonvex.bin")), uncompressed({}, f.log));
        if (c.message.find("The old YM file is ") != std::string::npos) {
            // Nothing goes back over what stands there: the message names
            // where the old file waits, and it is there.
            std::vector<std::string> names = list_dir(f.dir.path());
            const auto old = std::find_if(names.begin(), names.end(),
                                          [](const std::string& n) { return n.rfind("tonvex-old-", 0) == 0; });
            ASSERT_NE(old, names.end());
            EXPECT_EQ(read_text(f.dir.file(*old)), "old");
            EXPECT_NE(tail.find(*old), std::string::npos);
        } else {
            EXPECT_EQ(tail.substr(expected.size()), "\nTONVEX Done.\n");
            EXPECT_EQ(read_text(f.dir.file("song.ym")), "old");
            EXPECT_EQ(list_dir(f.dir.path()).size(), c.script.empty() ? 3U : 4U);  // a.psg, song.ym, tonvex.bin, lha
        }
    }
}

TEST(ArchiveStep, NeverSearchesPath) {
    fixture f;
    make_dir(f.dir.file("bin"));
    write_file(f.dir.file("bin/lha"), read_file(ARGV_RECORDER));
    chmod(f.dir.file("bin/lha").c_str(), 0755);
    const run_result r = f.tonvex({"-c", "a.psg", "song.ym"}, {"PATH=" + f.dir.file("bin") + ":/usr/bin:/bin"});
    EXPECT_EQ(r.status, 8);
    EXPECT_NE(r.out.find("\nError compressing! (no archiver: put lha in the current directory)\n"), std::string::npos);
    EXPECT_FALSE(file_exists(f.dir.file("args.txt")));
    EXPECT_TRUE(file_exists(f.dir.file("tonvex.bin")));
}

TEST(ArchiveStep, RefusesYmNamesItWouldDestroy) {
    fixture f;
    f.recording_archiver();
    make_dir(f.dir.file("folder"));
    make_dir(f.dir.file("sub"));
    symlink(".", f.dir.file("here").c_str());
    const std::string names[] = {
        "folder",      // a directory
        "tonvex.bin",  // the temporary file itself
        "./tonvex.bin",
        f.dir.file("tonvex.bin"),  // by its absolute path
        "here/tonvex.bin",         // through a symbolic link to this directory
        "sub/../tonvex.bin",
        "null.ym",  // a link to a device: what the name leads to counts
        "dir.ym",   // a link to a directory
    };
    // Links made in the test's directory only: a build that renamed over
    // one would replace the link, not the device.
    ASSERT_EQ(symlink("/dev/null", f.dir.file("null.ym").c_str()), 0);
    ASSERT_EQ(symlink("folder", f.dir.file("dir.ym").c_str()), 0);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const run_result r = f.tonvex({"-c", "a.psg", name});
        EXPECT_EQ(r.status, 3);
        const std::string expected = "PSG File: a.psg - Cannot use " + name + " as YM file with -c\n";
        ASSERT_GE(r.out.size(), expected.size());
        EXPECT_EQ(r.out.substr(r.out.size() - expected.size()), expected);
        EXPECT_FALSE(file_exists(f.dir.file("tonvex.bin")));
        EXPECT_FALSE(file_exists(f.dir.file("args.txt")));
    }
    // A device under /dev itself, in a /dev of the run's own, so that a
    // build that moved it aside would damage nothing of the machine's.
    const private_dev_run device = run_with_private_dev(
        "\"$1\" -q -c a.psg /dev/full; echo \"status $?\"; [ -c /dev/full ] || echo '/dev/full was moved'",
        {"_", TONVEX_BINARY}, f.dir.path());
    if (device.why_not.empty()) {
        EXPECT_EQ(device.result.out, "PSG File: a.psg - Cannot use /dev/full as YM file with -c\nstatus 3\n");
        EXPECT_FALSE(file_exists(f.dir.file("args.txt")));
    } else {
        std::fprintf(stderr, "the /dev/full row is skipped: %s\n", device.why_not.c_str());
    }
    // tonvex.bin elsewhere is just a file name.
    EXPECT_EQ(f.tonvex({"-c", "a.psg", "sub/tonvex.bin"}).status, 0);
}

// A read-only YM file is refused with -c as without it, by root too, before
// anything is written: the archive step would move it aside and put an
// archive of another mode in its place. Through a link, the file it leads
// to counts.
TEST(ArchiveStep, RefusesAReadOnlyYmFile) {
    fixture f;
    f.recording_archiver();
    write_text(f.dir.file("p.ym"), "P\n");
    chmod(f.dir.file("p.ym").c_str(), 0444);
    ASSERT_TRUE(make_symlink("p.ym", f.dir.file("link.ym")));
    for (const std::string name : {"p.ym", "link.ym"}) {
        SCOPED_TRACE(name);
        const run_result r = f.tonvex({"-q", "-c", "a.psg", name});
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, "PSG File: a.psg - Cannot open " + name + "\n");
        EXPECT_EQ(read_text(f.dir.file("p.ym")), "P\n");
        struct stat info {};
        ASSERT_EQ(stat(f.dir.file("p.ym").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0444u);
        EXPECT_TRUE(is_symlink(f.dir.file("link.ym")));
        EXPECT_EQ(list_dir(f.dir.path()), (std::vector<std::string>{"a.psg", "lha", "link.ym", "p.ym"}));
    }
}

TEST(ArchiveStep, TemporaryFileThatCannotBeCreated) {
    fixture f;
    make_dir(f.dir.file("tonvex.bin"));
    const run_result r = f.tonvex({"-c", "a.psg", "song.ym"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("PSG File: a.psg - Cannot open tonvex.bin\n"), std::string::npos);
}

TEST(ArchiveStep, WithoutCompressionNothingOfTheStep) {
    fixture f;
    f.recording_archiver();
    const run_result r = f.tonvex({"a.psg", "song.ym"});
    EXPECT_EQ(fixture::after_streams(r), "Done.\n");
    EXPECT_FALSE(file_exists(f.dir.file("tonvex.bin")));
    EXPECT_FALSE(file_exists(f.dir.file("args.txt")));
}

TEST(ArchiveStep, ParallelRunsInOneDirectoryTakeTurns) {
    fixture f;
    // A slow archiver: without the lock, the runs would empty each other's
    // temporary file while it sleeps.
    f.archiver(moving_archiver("sleep 0.2\n"));
    std::vector<bytes> logs;
    for (int i = 0; i < 8; ++i) {
        bytes events;
        for (int k = 0; k <= i * 7; ++k) events.insert(events.end(), {0x00, static_cast<uint8_t>(i), 0xFF});
        logs.push_back(psg_log(events));
        write_file(f.dir.file("t" + std::to_string(i) + ".psg"), logs.back());
    }
    std::vector<int> statuses(8, -1);
    std::vector<std::thread> runs;
    for (int i = 0; i < 8; ++i) {
        runs.emplace_back([&, i] {
            const std::string n = std::to_string(i);
            statuses[static_cast<std::size_t>(i)] =
                run_program(TONVEX_BINARY, {"-c", "t" + n + ".psg", "t" + n + ".ym"}, f.dir.path()).status;
        });
    }
    for (std::thread& t : runs) t.join();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(statuses[static_cast<std::size_t>(i)], 0) << i;
        EXPECT_EQ(read_file(f.dir.file("t" + std::to_string(i) + ".ym")),
                  uncompressed({}, logs[static_cast<std::size_t>(i)]))
            << i;
    }
    EXPECT_FALSE(file_exists(f.dir.file("tonvex.bin")));
}

// The lock on the directory lasts until the archiver ends, even when tonvex
// is killed first: the archiver holds it too. Run B's archiver never starts
// before run A's has ended, and neither loses its data.
TEST(ArchiveStep, LockOutlivesAKilledRun) {
    fixture f;
    f.archiver("#!/bin/sh\necho \"start $4\" >> times.txt\nsleep 1\n"
               "cat \"$5\" > \"$4\" && rm -f \"$5\"\necho \"end $4\" >> times.txt\n");
    const bytes b_log = psg_log({0x00, 0x42, 0xFF});
    write_file(f.dir.file("b.psg"), b_log);
    const std::string script = "\"$1\" -c a.psg a.ym > /dev/null & a=$!\n"
                               "while [ ! -f times.txt ]; do sleep 0.05; done\n"
                               "kill -9 $a\n"
                               "\"$1\" -c b.psg b.ym > /dev/null; echo \"b $?\"\n"
                               "wait\n";
    const run_result r = run_program("/bin/sh", {"-c", script, "_", TONVEX_BINARY}, f.dir.path());
    EXPECT_EQ(r.out, "b 0\n");
    EXPECT_EQ(read_text(f.dir.file("times.txt")), "start a.ym\nend a.ym\nstart b.ym\nend b.ym\n");
    EXPECT_EQ(read_file(f.dir.file("a.ym")), uncompressed({}, f.log));
    EXPECT_EQ(read_file(f.dir.file("b.ym")), uncompressed({}, b_log));
}

// Two runs from different working directories to one YM name: A's
// archiver fails slowly, B's succeeds. B waits for A, since they lock the YM
// file's directory too, and A's old file never goes back over B's archive.
TEST(ArchiveStep, RunsToOneYmNameFromTwoDirectoriesTakeTurns) {
    SKIP_ON_WINDOWS("the runs are started side by side with sh");
    scoped_temp_dir dir;
    for (const char* d : {"a", "b", "songs"}) make_dir(dir.file(d));
    const bytes log = psg_log({0x00, 0x10, 0xFF, 0xFF});
    write_file(dir.file("a/t.psg"), log);
    write_file(dir.file("b/t.psg"), log);
    write_text(dir.file("songs/out.ym"), "old");
    write_text(dir.file("a/lha"),
               "#!/bin/sh\necho 'start a' >> ../times.txt\nsleep 1\necho 'end a' >> ../times.txt\n"
               "exit 1\n",
               true);
    write_text(dir.file("b/lha"), "#!/bin/sh\necho 'start b' >> ../times.txt\ncat \"$5\" > \"$4\" && rm -f \"$5\"\n",
               true);
    const std::string script = "(cd a && \"$1\" -c t.psg ../songs/out.ym > ../a.out; echo \"a $?\" > ../a.status) &\n"
                               "while [ ! -f times.txt ]; do sleep 0.02; done\n"
                               "(cd b && \"$1\" -c t.psg ../songs/out.ym > /dev/null; echo \"b $?\")\n"
                               "wait\n";
    const run_result r = run_program("/bin/sh", {"-c", script, "_", TONVEX_BINARY}, dir.path());
    EXPECT_EQ(r.out, "b 0\n");
    EXPECT_EQ(read_text(dir.file("a.status")), "a 8\n");
    EXPECT_EQ(read_text(dir.file("times.txt")), "start a\nend a\nstart b\n");
    EXPECT_EQ(read_file(dir.file("songs/out.ym")), uncompressed({}, log));
    EXPECT_NE(read_text(dir.file("a.out")).find("The old YM file was kept.\n"), std::string::npos);
    EXPECT_EQ(list_dir(dir.file("songs")), std::vector<std::string>{"out.ym"});
}

// A file that stands under the YM name when the old one would go back is
// never replaced: the old file waits under its kept name, which the line
// gives.
TEST(ArchiveStep, TheOldFileNeverGoesBackOverAnother) {
    fixture f;
    write_text(f.dir.file("song.ym"), "old");
    // The archiver fails, but meanwhile another program wrote the YM name.
    f.archiver("#!/bin/sh\necho 'theirs' > \"$4\"\nexit 1\n");
    const run_result r = f.tonvex({"-c", "a.psg", "song.ym"});
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(read_text(f.dir.file("song.ym")), "theirs\n");
    std::vector<std::string> names = list_dir(f.dir.path());
    const auto old =
        std::find_if(names.begin(), names.end(), [](const std::string& n) { return n.rfind("tonvex-old-", 0) == 0; });
    ASSERT_NE(old, names.end());
    EXPECT_EQ(read_text(f.dir.file(*old)), "old");
    EXPECT_NE(r.out.find("The old YM file is ./" + *old + ".\n"), std::string::npos) << r.out;
}

// Ctrl+C while the archiver runs reaches the whole process group: tonvex
// waits for the archiver to end, then puts the old file back as on any
// failure, with the same lines. (sh starts a background run with SIGINT
// ignored, which tonvex and its archiver keep; env gives the run back the
// default a run in the foreground has.)
TEST(ArchiveStep, AnInterruptPutsTheOldFileBack) {
    for (const char* signal : {"INT", "TERM", "HUP"}) {
        SCOPED_TRACE(signal);
        fixture f;
        write_text(f.dir.file("song.ym"), "old");
        f.archiver("#!/bin/sh\ntouch started\nsleep 2\ncat \"$5\" > \"$4\" && rm -f \"$5\"\n");
        const std::string script =
            std::string("setsid env --default-signal=INT \"$1\" -c a.psg song.ym > out.txt & pid=$!\n"
                        "while [ ! -f started ]; do sleep 0.02; done\n"
                        "kill -") +
            signal + " -$pid\nwait $pid; echo $?\n";
        const run_result r = run_program("/bin/sh", {"-c", script, "_", TONVEX_BINARY}, f.dir.path());
        EXPECT_EQ(r.out, "8\n");
        EXPECT_EQ(read_text(f.dir.file("song.ym")), "old");
        const std::string out = read_text(f.dir.file("out.txt"));
        EXPECT_NE(out.find("\nError compressing! (status "), std::string::npos) << out;
        EXPECT_NE(out.find("The old YM file was kept.\n"), std::string::npos) << out;
        EXPECT_EQ(read_file(f.dir.file("tonvex.bin")), uncompressed({}, f.log));
    }
}

// A signal to tonvex alone (not to its group) while the archiver runs is an
// interrupt all the same: it reaches the archiver too, and the run ends as a
// failed step, the old file back and status 8.
TEST(ArchiveStep, ASignalToTonvexAloneIsAnInterrupt) {
    for (const char* signal : {"INT", "TERM", "HUP"}) {
        SCOPED_TRACE(signal);
        fixture f;
        write_text(f.dir.file("song.ym"), "old");
        f.archiver("#!/bin/sh\ntouch started\nsleep 2\ncat \"$5\" > \"$4\" && rm -f \"$5\"\n");
        const std::string script =
            std::string("setsid env --default-signal=INT \"$1\" -c a.psg song.ym > out.txt & pid=$!\n"
                        "while [ ! -f started ]; do sleep 0.02; done\n"
                        "kill -") +
            signal + " $pid\nwait $pid; echo $?\n";
        const run_result r = run_program("/bin/sh", {"-c", script, "_", TONVEX_BINARY}, f.dir.path());
        EXPECT_EQ(r.out, "8\n");
        EXPECT_TRUE(read_text(f.dir.file("song.ym")) == "old") << "the old YM file is not back";
        const std::string out = read_text(f.dir.file("out.txt"));
        EXPECT_NE(out.find("\nError compressing! ("), std::string::npos) << out;
        EXPECT_NE(out.find("The old YM file was kept.\n"), std::string::npos) << out;
        EXPECT_EQ(read_file(f.dir.file("tonvex.bin")), uncompressed({}, f.log));
    }
}

// A signal the run was started with ignored (nohup's SIGHUP) stays ignored,
// by tonvex and by its archiver: the archive is made, status 0.
TEST(ArchiveStep, AnIgnoredSignalStaysIgnored) {
    fixture f;
    write_text(f.dir.file("song.ym"), "old");
    f.archiver("#!/bin/sh\ntouch started\nsleep 1\ncat \"$5\" > \"$4\" && rm -f \"$5\"\n");
    const std::string script = "setsid env --ignore-signal=HUP \"$1\" -c a.psg song.ym > out.txt & pid=$!\n"
                               "while [ ! -f started ]; do sleep 0.02; done\n"
                               "kill -HUP -$pid\nwait $pid; echo $?\n";
    const run_result r = run_program("/bin/sh", {"-c", script, "_", TONVEX_BINARY}, f.dir.path());
    EXPECT_EQ(r.out, "0\n") << read_text(f.dir.file("out.txt"));
    EXPECT_EQ(read_file(f.dir.file("song.ym")), uncompressed({}, f.log));
    EXPECT_EQ(list_dir(f.dir.path()), (std::vector<std::string>{"a.psg", "lha", "out.txt", "song.ym", "started"}));
}

// Standard output into a pipe that nobody reads: the old YM file is never
// out of its place while the run can still die of it. Standard output is
// flushed before the old file is moved aside, so a broken pipe (SIGPIPE)
// or an interrupt while the flush waits ends the run with the old file
// where it was; where SIGPIPE is ignored, the failed write is a failed step.
TEST(ArchiveStep, AnUnreadStandardOutputNeverLosesTheOldFile) {
    bytes long_events;
    for (int k = 0; k < 900; ++k) long_events.insert(long_events.end(), {0x08, static_cast<uint8_t>(k % 16), 0xFF});
    const struct {
        const char* what;
        std::vector<std::string> args;
        unread_pipe_run how;
        int status;  // -1: any failure
    } cases[] = {
        {"a closed pipe", {"-c", "a.psg", "song.ym"}, {unread_pipe::closed, false, 0, ""}, 141},
        {"a closed pipe, with -debug",
         {"-debug", "-c", "d900.psg", "song.ym"},
         {unread_pipe::closed, false, 0, ""},
         141},
        {"a closed pipe, SIGPIPE ignored: a write error",
         {"-c", "a.psg", "song.ym"},
         {unread_pipe::closed, true, 0, ""},
         7},
        {"Ctrl+C while the flush waits",
         {"-c", "a.psg", "song.ym"},
         {unread_pipe::full, false, SIGINT, "tonvex.bin"},
         -1},
        {"SIGTERM while the flush waits",
         {"-c", "a.psg", "song.ym"},
         {unread_pipe::full, false, SIGTERM, "tonvex.bin"},
         -1},
        {"SIGHUP while the flush waits",
         {"-c", "a.psg", "song.ym"},
         {unread_pipe::full, false, SIGHUP, "tonvex.bin"},
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixture f;
        f.recording_archiver();
        write_file(f.dir.file("d900.psg"), psg_log(long_events));
        write_text(f.dir.file("song.ym"), "OLD\n");
        unread_pipe_run how = c.how;
        how.ready = f.dir.file(c.how.ready);
        const run_result r = run_into_unread_pipe(TONVEX_BINARY, c.args, f.dir.path(), how);
        if (c.status >= 0) {
            EXPECT_EQ(r.status, c.status);
        } else {
            EXPECT_NE(r.status, 0);
        }
        EXPECT_TRUE(read_text(f.dir.file("song.ym")) == "OLD\n") << "the old YM file is not in its place";
        for (const std::string& name : list_dir(f.dir.path()))
            EXPECT_NE(name.rfind("tonvex-old-", 0), 0u) << "the old file waits aside as " << name;
        EXPECT_FALSE(file_exists(f.dir.file("args.txt"))) << "the archiver ran";
    }
}

// The project's own archiver, linked in as ./lha; lhasa checks the archives.
class NativeArchiver : public testing::Test {
  protected:
    void SetUp() override {
#ifndef LHA_BINARY
        GTEST_SKIP() << "lha is not built: apt-get install liblhasa-dev and configure again";
#endif
        if (access("/usr/bin/lhasa", X_OK) != 0) GTEST_SKIP() << "/usr/bin/lhasa is missing: apt-get install lhasa";
    }
    static run_result lhasa(const std::vector<std::string>& args, const std::string& cwd) {
        return run_program("/usr/bin/lhasa", args, cwd);
    }
};

TEST_F(NativeArchiver, CompressedYmExtractsToTheUncompressedFile) {
#ifdef LHA_BINARY
    bytes tune;
    for (int k = 0; k < 2000; ++k) tune.insert(tune.end(), {0x00, static_cast<uint8_t>(k % 7), 0x08, 0x0F, 0xFF});
    const std::vector<bytes> logs = {psg_log(tune), psg_log({})};  // the empty one is the forced -lh5- case
    for (const bytes& log : logs) {
        for (const char* layout : {"-ym3", "-ym5"}) {
            SCOPED_TRACE(layout);
            fixture f;
            f.log = log;
            write_file(f.dir.file("a.psg"), log);
            write_text(f.dir.file("song.ym"), "an old file under the YM name");
            ASSERT_EQ(symlink(LHA_BINARY, f.dir.file("lha").c_str()), 0);
            const run_result r = f.tonvex({"-c", layout, "a.psg", "song.ym"});
            ASSERT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(fixture::after_streams(r), "\nCompressing... (m -h0 -m song.ym tonvex.bin)\n\nTONVEX Done.\n");
            EXPECT_EQ(list_dir(f.dir.path()), (std::vector<std::string>{"a.psg", "lha", "song.ym"}));
            const bytes archive = read_file(f.dir.file("song.ym"));
            ASSERT_GT(archive.size(), 22u);
            EXPECT_EQ(std::string(archive.begin() + 2, archive.begin() + 7), "-lh5-");
            EXPECT_EQ(archive[20], 0);  // header level

            const run_result listing = lhasa({"vv", "song.ym"}, f.dir.path());
            EXPECT_NE(listing.out.find("tonvex.bin"), std::string::npos) << listing.out;
            EXPECT_NE(listing.out.find("-lh5-"), std::string::npos) << listing.out;
            EXPECT_NE(listing.out.find("[0]"), std::string::npos) << listing.out;
            make_dir(f.dir.file("x"));
            EXPECT_EQ(lhasa({"xq", "../song.ym"}, f.dir.file("x")).status, 0);
            EXPECT_EQ(read_file(f.dir.file("x/tonvex.bin")), uncompressed({layout}, log));
        }
    }
#endif
}

}  // namespace
