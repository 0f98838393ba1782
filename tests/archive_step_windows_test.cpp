// tonvex -c on Windows: how the archiver is found (.com, .exe, .bat, .cmd,
// in the current directory only), started (its command line quoted as the C
// runtime reads it back) and refused (a batch file for a name its
// interpreter would read as commands), with the test's own child programs.

#include <gtest/gtest.h>
#include <windows.h>

#include "test_support.hpp"

namespace {

struct fixture {
    scoped_temp_dir dir;
    bytes log = psg_log({0x00, 0x10, 0xFF, 0x00, 0x20, 0xFF, 0xFF});
    fixture() { write_file(dir.file("a.psg"), log); }
    void program(const char* built, const char* name) { write_file(dir.file(name), read_file(built)); }
    run_result tonvex(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        return run_program(TONVEX_BINARY, args, dir.path(), env);
    }
    std::vector<std::string> recorded() {
        std::vector<std::string> lines;
        std::string line;
        for (char c : read_text(dir.file("args.txt"))) {
            if (c == '\n') {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return lines;
    }
};

bytes plain_ym(const bytes& log) {
    scoped_temp_dir dir;
    write_file(dir.file("a.psg"), log);
    run_program(TONVEX_BINARY, {"a.psg", "plain.ym"}, dir.path());
    return read_file(dir.file("plain.ym"));
}

TEST(ArchiveStepWindows, ComComesBeforeExe) {
    fixture f;
    f.program(ARGV_RECORDER, "lha.com");
    f.program(DECODE_BINARY, "lha.exe");  // would fail: it takes one argument
    const run_result r = f.tonvex({"-c", "a.psg", "song.ym"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(f.recorded(), (std::vector<std::string>{"lha", "m", "-h0", "-m", "song.ym", "tonvex.bin"}));
    EXPECT_EQ(read_file(f.dir.file("song.ym")), plain_ym(f.log));
}

TEST(ArchiveStepWindows, NamesWithBlanksArriveWhole) {
    fixture f;
    f.program(ARGV_RECORDER, "lha.exe");
    const run_result r = f.tonvex({"-c", "a.psg", "my new song.ym"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(f.recorded(), (std::vector<std::string>{"lha", "m", "-h0", "-m", "my new song.ym", "tonvex.bin"}));
}

TEST(ArchiveStepWindows, BatchArchiverWithASafeName) {
    fixture f;
    write_text(f.dir.file("lha.bat"), "@copy /b %5 %4 >NUL\r\n@del %5\r\n@echo started> started.txt\r\n");
    const run_result r = f.tonvex({"-c", "a.psg", "song.ym"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(file_exists(f.dir.file("started.txt")));
    EXPECT_EQ(read_file(f.dir.file("song.ym")), plain_ym(f.log));
    EXPECT_FALSE(file_exists(f.dir.file("tonvex.bin")));
}

TEST(ArchiveStepWindows, BatchArchiverRefusesNamesItWouldRunAsCommands) {
    for (const char* name : {"a&ver&rem.ym", "100%.ym", "x^y.ym", "(a).ym", "hi!.ym"}) {
        SCOPED_TRACE(name);
        fixture f;
        write_text(f.dir.file("lha.cmd"), "@echo started> started.txt\r\n");
        write_text(f.dir.file(name), "old");
        const run_result r = f.tonvex({"-c", "a.psg", name});
        EXPECT_EQ(r.status, 8);
        EXPECT_NE(
            r.out.find("\nError compressing! (a batch archiver cannot be given this name safely)\n\nTONVEX Done.\n"),
            std::string::npos)
            << r.out;
        EXPECT_FALSE(file_exists(f.dir.file("started.txt")));
        EXPECT_EQ(read_text(f.dir.file(name)), "old");  // checked before the old file goes
        EXPECT_EQ(read_file(f.dir.file("tonvex.bin")), plain_ym(f.log));
    }
}

TEST(ArchiveStepWindows, FailuresAreStatus8) {
    {  // only on PATH: never found
        fixture f;
        make_dir(f.dir.file("bin"));
        write_file(f.dir.file("bin/lha.exe"), read_file(ARGV_RECORDER));
        const run_result r = f.tonvex({"-c", "a.psg", "song.ym"}, {"PATH=" + f.dir.file("bin")});
        EXPECT_EQ(r.status, 8);
        EXPECT_NE(r.out.find("\nError compressing!\n"), std::string::npos) << r.out;
        EXPECT_EQ(read_file(f.dir.file("tonvex.bin")), plain_ym(f.log));
    }
    {  // a crash's exception code is a failure like any other status
        fixture f;
        f.program(ARGV_RECORDER, "lha.exe");
        const run_result r = f.tonvex({"-c", "a.psg", "song.ym"}, {"ARGV_RECORDER_EXIT=3221225477"});
        EXPECT_EQ(r.status, 8);
        EXPECT_EQ(read_file(f.dir.file("tonvex.bin")), plain_ym(f.log));
    }
    {  // a read-only old file stays, with the warning, and the archiver fails on it
        fixture f;
        f.program(ARGV_RECORDER, "lha.exe");
        write_text(f.dir.file("song.ym"), "old");
        SetFileAttributesA(f.dir.file("song.ym").c_str(), FILE_ATTRIBUTE_READONLY);
        const HANDLE probe = CreateFileA(f.dir.file("song.ym").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe != INVALID_HANDLE_VALUE) {
            // wine maps the attribute to write permission, which root ignores
            CloseHandle(probe);
            std::fprintf(stderr, "read-only files are writable here (wine as root): the row is skipped\n");
            return;
        }
        const run_result r = f.tonvex({"-c", "a.psg", "song.ym"});
        EXPECT_EQ(r.status, 8);
        EXPECT_NE(r.out.find("\nWarning: Can't remove old file!\n"), std::string::npos) << r.out;
        EXPECT_EQ(read_text(f.dir.file("song.ym")), "old");
        EXPECT_EQ(read_file(f.dir.file("tonvex.bin")), plain_ym(f.log));
    }
}

TEST(ArchiveStepWindows, TemporaryFileByAnyWindowsSpelling) {
    fixture f;
    std::string here = f.dir.path();
    for (char& c : here) c = c == '/' ? '\\' : c;
    for (const std::string& name : {std::string("TONVEX.BIN"), std::string(".\\tonvex.bin"),
                                    std::string("sub\\..\\Tonvex.Bin"), here + "\\tonvex.bin"}) {
        SCOPED_TRACE(name);
        make_dir(f.dir.file("sub"));
        const run_result r = f.tonvex({"-c", "a.psg", name});
        EXPECT_EQ(r.status, 3) << r.out;
        EXPECT_FALSE(file_exists(f.dir.file("tonvex.bin")));
    }
}

TEST(ArchiveStepWindows, DriveLetterPaths) {
    fixture f;
    f.program(ARGV_RECORDER, "lha.exe");
    std::string here = f.dir.path();
    for (char& c : here) c = c == '/' ? '\\' : c;
    ASSERT_TRUE(here.size() > 2 && here[1] == ':') << here;
    const run_result r = f.tonvex({"-c", here + "\\a.psg", here + "\\song.ym"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(f.dir.file("song.ym")), plain_ym(f.log));
}

}  // namespace
