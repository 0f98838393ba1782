// tonvex -c end to end: stand-in archivers written into each test's directory,
// and the project's own lha.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
}

TEST(ArchiveStep, WarnsOnlyWhenAnOldFileStays) {
    // Nobody, root included, may remove a file of /proc; the step warns and goes on.
    fixture f;
    f.archiver("#!/bin/sh\nexit 0\n");
    const run_result r = f.tonvex({"-c", "a.psg", "/proc/version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fixture::after_streams(r), "\nCompressing... (m -h0 -m /proc/version tonvex.bin)\n"
                                         "\nWarning: Can't remove old file!\n"
                                         "\nTONVEX Done.\n");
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

TEST(ArchiveStep, FailedCompressionIsStatus8AndKeepsTheData) {
    const struct {
        const char* what;
        std::string script;  // empty: no ./lha at all
        bool executable;
        std::string message;
    } cases[] = {
        {"no archiver", "", true, "\nError compressing!\n"},
        {"not executable", "#!/bin/sh\nexit 0\n", false, "\nError compressing!\n"},
        {"exits with 1", "#!/bin/sh\nexit 1\n", true, "\nError compressing! (status 1)\n"},
        {"killed by a signal", "#!/bin/sh\nkill -9 $$\n", true, "\nError compressing! (status 137)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixture f;
        if (!c.script.empty()) write_text(f.dir.file("lha"), c.script, c.executable);
        write_text(f.dir.file("song.ym"), "old");
        const run_result r = f.tonvex({"-c", "a.psg", "song.ym"});
        EXPECT_EQ(r.status, 8);
        EXPECT_EQ(fixture::after_streams(r),
                  "\nCompressing... (m -h0 -m song.ym tonvex.bin)\n" + c.message + "\nTONVEX Done.\n");
        EXPECT_EQ(read_file(f.dir.file("tonvex.bin")), uncompressed({}, f.log));
        EXPECT_FALSE(file_exists(f.dir.file("song.ym")));  // removed before the start, as always
    }
}

TEST(ArchiveStep, NeverSearchesPath) {
    fixture f;
    make_dir(f.dir.file("bin"));
    write_file(f.dir.file("bin/lha"), read_file(ARGV_RECORDER));
    chmod(f.dir.file("bin/lha").c_str(), 0755);
    const run_result r = f.tonvex({"-c", "a.psg", "song.ym"}, {"PATH=" + f.dir.file("bin") + ":/usr/bin:/bin"});
    EXPECT_EQ(r.status, 8);
    EXPECT_NE(r.out.find("\nError compressing!\n"), std::string::npos);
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
        "/dev/full",   // a device
        "tonvex.bin",  // the temporary file itself
        "./tonvex.bin",
        f.dir.file("tonvex.bin"),  // by its absolute path
        "here/tonvex.bin",         // through a symbolic link to this directory
        "sub/../tonvex.bin",
    };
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
    struct stat info {};
    ASSERT_EQ(stat("/dev/full", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    // tonvex.bin elsewhere is just a file name.
    EXPECT_EQ(f.tonvex({"-c", "a.psg", "sub/tonvex.bin"}).status, 0);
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
