// tonvex -c on Windows: how the archiver is found (.com, .exe, .bat, .cmd,
// in the current directory only), started (its command line quoted as the C
// runtime reads it back) and refused (a batch file for a name its
// interpreter would read as commands), with the test's own child programs.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <thread>

#include "platform.hpp"
#include "test_support.hpp"

namespace {

// A test's path as Windows calls take it.
std::wstring platform_path(std::string path) {
    for (char& c : path) c = c == '/' ? '\\' : c;
    return platform::utf16(path);
}

struct fixture {
    scoped_temp_dir dir;
    bytes log = psg_log({0x00, 0x10, 0xFF, 0x00, 0x20, 0xFF, 0xFF});
    fixture() { write_file(dir.file("a.psg"), log); }
    void program(const char* built, const char* name) { write_file(dir.file(name), read_file(built)); }
    run_result tonvex(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        return run_program(TONVEX_BINARY, args, dir.path(), env);
    }
    // The build's tonvex.exe has the build's lha.exe beside it, which it
    // would take when the current directory holds no archiver; a copy in a
    // folder of its own has none.
    run_result lone_tonvex(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        make_dir(dir.file("alone"));
        if (!file_exists(dir.file("alone/tonvex.exe")))
            write_file(dir.file("alone/tonvex.exe"), read_file(TONVEX_BINARY));
        return run_program(dir.file("alone/tonvex.exe"), args, dir.path(), env);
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

// The tests' own way of starting a program (run_program quotes by a rule of
// its own) gives every argument whole, the ones its quoting must escape
// too: a quote, a trailing backslash, backslashes before a quote, a blank
// and the empty argument. Every test that passes a name relies on it.
TEST(ArchiveStepWindows, TheTestsStartProgramsWithTheirArgumentsWhole) {
    fixture f;
    f.program(ARGV_RECORDER, "recorder.exe");
    const std::vector<std::string> args = {
        "say \"hi\"",        // quotes inside
        "dir\\",             // a trailing backslash, before the closing quote
        "x\\\"y",            // a backslash before a quote
        "a b",               // a blank
        "",                  // the empty argument
        "\\\\srv\\share\\",  // leading and inner backslashes stay as they are; one at the end
    };
    const run_result r = run_program(f.dir.file("recorder.exe"), args, f.dir.path(), {"ARGV_RECORDER_EXIT=0"});
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> lines = f.recorded();
    ASSERT_EQ(lines.size(), args.size() + 1);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), args);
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
    for (const char* name : {"a&ver&rem.ym", "100%.ym", "x^y.ym", "(a).ym", "hi!.ym", "a,b.ym", "a;b.ym", "a=b.ym"}) {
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

TEST(ArchiveStepWindows, FailuresAreStatus8){{// only on PATH: never found
                                              fixture f;
make_dir(f.dir.file("bin"));
write_file(f.dir.file("bin/lha.exe"), read_file(ARGV_RECORDER));
write_text(f.dir.file("song.ym"), "old");
const run_result r = f.lone_tonvex({"-c", "a.psg", "song.ym"}, {"PATH=" + f.dir.file("bin")});
EXPECT_EQ(r.status, 8);
EXPECT_NE(r.out.find("\nError compressing! (no archiver: put lha.com, lha.exe, lha.bat or lha.cmd in the "
                     "current directory)\n"),
          std::string::npos)
    << r.out;
EXPECT_EQ(read_text(f.dir.file("song.ym")), "old");
EXPECT_EQ(read_file(f.dir.file("tonvex.bin")), plain_ym(f.log));
}  // namespace
{  // a crash's exception code is a failure like any other status
    fixture f;
    f.program(ARGV_RECORDER, "lha.exe");
    const run_result r = f.tonvex({"-c", "a.psg", "song.ym"}, {"ARGV_RECORDER_EXIT=3221225477"});
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(read_file(f.dir.file("tonvex.bin")), plain_ym(f.log));
}
#ifdef LHA_BINARY
{  // a read-only old file is refused before anything is written, as without -c
    fixture f;
    f.program(LHA_BINARY, "lha.exe");
    write_text(f.dir.file("song.ym"), "old");
    SetFileAttributesA(f.dir.file("song.ym").c_str(), FILE_ATTRIBUTE_READONLY);
    const run_result r = f.tonvex({"-q", "-c", "a.psg", "song.ym"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "PSG File: a.psg - Cannot open song.ym\n");
    EXPECT_EQ(read_text(f.dir.file("song.ym")), "old");
    EXPECT_FALSE(file_exists(f.dir.file("tonvex.bin")));
    SetFileAttributesA(f.dir.file("song.ym").c_str(), FILE_ATTRIBUTE_NORMAL);
}
#endif
}

// Wine replaces a read-only file where Windows refuses; the platform layer
// refuses it itself, so that both keep it: lha ends with 1, trackpack with 8.
TEST(ArchiveStepWindows, ReadOnlyTargetsStay) {
    fixture f;
    write_file(f.dir.file("raw.bin"), bytes(300, 0x11));
    write_text(f.dir.file("old.trk"), "an old track");
    SetFileAttributesA(f.dir.file("old.trk").c_str(), FILE_ATTRIBUTE_READONLY);
    run_result r = run_program(TRACKPACK_BINARY, {"raw.bin", "old.trk"}, f.dir.path());
    EXPECT_EQ(r.status, 8) << r.err;
    EXPECT_EQ(read_text(f.dir.file("old.trk")), "an old track");
    SetFileAttributesA(f.dir.file("old.trk").c_str(), FILE_ATTRIBUTE_NORMAL);
#ifdef LHA_BINARY
    write_text(f.dir.file("old.lzh"), "an old archive");
    SetFileAttributesA(f.dir.file("old.lzh").c_str(), FILE_ATTRIBUTE_READONLY);
    r = run_program(LHA_BINARY, {"m", "-h0", "-m", "old.lzh", "raw.bin"}, f.dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(read_text(f.dir.file("old.lzh")), "an old archive");
    EXPECT_TRUE(file_exists(f.dir.file("raw.bin")));
    SetFileAttributesA(f.dir.file("old.lzh").c_str(), FILE_ATTRIBUTE_NORMAL);
#endif
}

// Without an archiver in the current directory, lha.exe beside tonvex.exe
// (as the zip lays them out) is started; never a batch file there.
TEST(ArchiveStepWindows, UsesTheArchiverBesideTonvex) {
    fixture f;
    make_dir(f.dir.file("inst"));
    make_dir(f.dir.file("work"));
    write_file(f.dir.file("inst/tonvex.exe"), read_file(TONVEX_BINARY));
    write_text(f.dir.file("inst/lha.bat"), "@echo wrong> wrong.txt\r\n");
    write_file(f.dir.file("work/a.psg"), f.log);
    write_text(f.dir.file("work/a.ym"), "old");
    run_result r = run_program(f.dir.file("inst/tonvex.exe"), {"-c", "a.psg", "a.ym"}, f.dir.file("work"));
    EXPECT_EQ(r.status, 8) << r.out;
    EXPECT_EQ(read_text(f.dir.file("work/a.ym")), "old");
    EXPECT_FALSE(file_exists(f.dir.file("work/wrong.txt")));

    write_file(f.dir.file("inst/lha.exe"), read_file(ARGV_RECORDER));
    r = run_program(f.dir.file("inst/tonvex.exe"), {"-c", "a.psg", "a.ym"}, f.dir.file("work"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(f.dir.file("work/a.ym")), plain_ym(f.log));
    EXPECT_TRUE(file_exists(f.dir.file("work/args.txt")));
}

// tonvex.bin is the program's own name: a hard link left under it is
// replaced, never written through, so the other name keeps its bytes.
TEST(ArchiveStepWindows, TemporaryFileFollowsNoLink) {
    fixture f;
    f.program(ARGV_RECORDER, "lha.exe");
    write_text(f.dir.file("precious.txt"), "keep me");
    ASSERT_TRUE(make_hard_link(f.dir.file("precious.txt"), f.dir.file("tonvex.bin")));
    const run_result r = f.tonvex({"-c", "a.psg", "a.ym"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_text(f.dir.file("precious.txt")), "keep me");
    EXPECT_EQ(read_file(f.dir.file("a.ym")), plain_ym(f.log));
}

// cmd.exe cuts a batch file's line at 8191 characters: a name that would
// make it longer is refused before anything is touched.
TEST(ArchiveStepWindows, BatchArchiverAndALongName) {
    fixture f;
    write_text(f.dir.file("lha.cmd"), "@echo started> started.txt\r\n");
    const std::string name(8161, 'n');
    const run_result r = f.tonvex({"-c", "a.psg", name});
    EXPECT_EQ(r.status, 8);
    EXPECT_NE(r.out.find("\nError compressing! (the archiver cannot be given a command line this long)\n"),
              std::string::npos)
        << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
    EXPECT_FALSE(file_exists(f.dir.file("started.txt")));
    EXPECT_EQ(read_file(f.dir.file("tonvex.bin")), plain_ym(f.log));
}

// Device names exist in every directory: as the -c name they are refused
// like a device (status 3), as an input they cannot be opened, at once.
TEST(ArchiveStepWindows, DeviceNames) {
    fixture f;
    f.program(ARGV_RECORDER, "lha.exe");
    for (const char* name :
         {"NUL", "nul.ym", "con.ym.", "Aux", "COM1.ym", "lpt9", "CONOUT$", "COM1:", "com1:", "AUX:", "COM1 :"}) {
        SCOPED_TRACE(name);
        const run_result r = run_program(TONVEX_BINARY, {"-c", "a.psg", name}, f.dir.path(), {}, 20);
        EXPECT_EQ(r.status, 3) << r.out;
        EXPECT_FALSE(file_exists(f.dir.file("args.txt")));
    }
    // A colon after the name does not hide the device: opening one waits.
    for (const char* name : {"COM1", "aux.psg", "nul", "COM1:", "AUX:", "COM1:.psg", "COM1 :"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run_program(TONVEX_BINARY, {name, "b.ym"}, f.dir.path(), {}, 20).status, 2);
        EXPECT_EQ(run_program(DECODE_BINARY, {name}, f.dir.path(), {}, 20).status, 2);
        EXPECT_EQ(run_program(TRACKPACK_BINARY, {name, "t.trk"}, f.dir.path(), {}, 20).status, 3);
    }
    write_file(f.dir.file("raw.bin"), bytes(300, 0x11));
    EXPECT_EQ(run_program(TRACKPACK_BINARY, {"raw.bin", "nul.trk"}, f.dir.path()).status, 8);
    // Without -c a device is an output like NUL on any system: the data go nowhere.
    EXPECT_EQ(f.tonvex({"a.psg", "NUL"}).status, 0);
}

// An archiver that fails after another program has written the YM name:
// the old file never goes back over that file, and waits under the name
// the last line gives.
TEST(ArchiveStepWindows, TheOldFileNeverGoesBackOverAnother) {
    fixture f;
    write_text(f.dir.file("song.ym"), "old");
    write_text(f.dir.file("lha.bat"), "@echo theirs> %4\r\n@exit /b 1\r\n");
    const run_result r = f.tonvex({"-c", "a.psg", "song.ym"});
    EXPECT_EQ(r.status, 8) << r.out;
    EXPECT_EQ(read_text(f.dir.file("song.ym")).substr(0, 6), "theirs");
    std::vector<std::string> names = list_dir(f.dir.path());
    const auto old =
        std::find_if(names.begin(), names.end(), [](const std::string& n) { return n.rfind("tonvex-old-", 0) == 0; });
    ASSERT_NE(old, names.end());
    EXPECT_EQ(read_text(f.dir.file(*old)), "old");
    EXPECT_NE(r.out.find("The old YM file is "), std::string::npos) << r.out;
}

// The lock on the directory lasts until the archiver ends, even when tonvex
// is ended first: the archiver holds it too. Run B's archiver never starts
// before run A's has ended.
TEST(ArchiveStepWindows, LockOutlivesAnEndedRun) {
    fixture f;
    f.program(ARGV_RECORDER, "lha.exe");
    const bytes b_log = psg_log({0x00, 0x42, 0xFF});
    write_file(f.dir.file("b.psg"), b_log);
    set_env("ARGV_RECORDER_SLEEP_MS", "1000");
    std::wstring command = L"tonvex.exe -c a.psg a.ym";
    write_file(f.dir.file("tonvex.exe"), read_file(TONVEX_BINARY));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION a{};
    const std::wstring exe = platform_path(f.dir.file("tonvex.exe"));
    const std::wstring cwd = platform_path(f.dir.path());
    ASSERT_TRUE(CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                               cwd.c_str(), &startup, &a));
    for (int i = 0; i < 400 && !file_exists(f.dir.file("times.txt")); ++i) Sleep(25);
    TerminateProcess(a.hProcess, 1);
    WaitForSingleObject(a.hProcess, INFINITE);
    CloseHandle(a.hProcess);
    CloseHandle(a.hThread);
    const run_result b = f.tonvex({"-c", "b.psg", "b.ym"});
    unset_env("ARGV_RECORDER_SLEEP_MS");
    EXPECT_EQ(b.status, 0) << b.out;
    std::string times = read_text(f.dir.file("times.txt"));
    times.erase(std::remove(times.begin(), times.end(), '\r'), times.end());
    EXPECT_EQ(times, "start a.ym\nend a.ym\nstart b.ym\nend b.ym\n");
    EXPECT_EQ(read_file(f.dir.file("a.ym")), plain_ym(f.log));
    EXPECT_EQ(read_file(f.dir.file("b.ym")), plain_ym(b_log));
    EXPECT_FALSE(file_exists(f.dir.file("tonvex.lock")));
}

// The lock file's name is taken only anew: a file of the user's under it
// stays, and -c is refused (status 3) rather than delete it.
TEST(ArchiveStepWindows, AFileNamedLikeTheLockStays) {
    fixture f;
    f.program(ARGV_RECORDER, "lha.exe");
    write_text(f.dir.file("tonvex.lock"), "mine");
    const run_result r = f.tonvex({"-c", "a.psg", "a.ym"});
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("Cannot lock the working directory"), std::string::npos) << r.out;
    EXPECT_EQ(read_text(f.dir.file("tonvex.lock")), "mine");
}

// A slow archiver: without the lock, the runs would empty each other's
// temporary file while it sleeps.
TEST(ArchiveStepWindows, ParallelRunsInOneDirectoryTakeTurns) {
    fixture f;
    f.program(ARGV_RECORDER, "lha.exe");
    set_env("ARGV_RECORDER_SLEEP_MS", "200");
    std::vector<bytes> logs;
    for (int i = 0; i < 4; ++i) {
        bytes events;
        for (int k = 0; k <= i * 7; ++k) events.insert(events.end(), {0x00, static_cast<uint8_t>(i), 0xFF});
        logs.push_back(psg_log(events));
        write_file(f.dir.file("t" + std::to_string(i) + ".psg"), logs.back());
    }
    std::vector<int> statuses(4, -1);
    std::vector<std::thread> runs;
    for (int i = 0; i < 4; ++i) {
        runs.emplace_back([&, i] {
            const std::string n = std::to_string(i);
            statuses[static_cast<std::size_t>(i)] =
                run_program(TONVEX_BINARY, {"-c", "t" + n + ".psg", "t" + n + ".ym"}, f.dir.path()).status;
        });
    }
    for (std::thread& t : runs) t.join();
    unset_env("ARGV_RECORDER_SLEEP_MS");
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(statuses[static_cast<std::size_t>(i)], 0) << i;
        EXPECT_EQ(read_file(f.dir.file("t" + std::to_string(i) + ".ym")), plain_ym(logs[static_cast<std::size_t>(i)]))
            << i;
    }
    // Every start follows the end before it.
    const std::string times = read_text(f.dir.file("times.txt"));
    std::size_t starts = 0;
    bool open = false;
    std::size_t at = 0;
    for (std::size_t nl; (nl = times.find('\n', at)) != std::string::npos; at = nl + 1) {
        const bool start = times.compare(at, 6, "start ") == 0;
        EXPECT_NE(start, open) << times;
        open = start;
        starts += start ? 1 : 0;
    }
    EXPECT_EQ(starts, 4u);
}

TEST(ArchiveStepWindows, TemporaryFileByAnyWindowsSpelling) {
    fixture f;
    std::string here = f.dir.path();
    for (char& c : here) c = c == '/' ? '\\' : c;
    // Windows drops the trailing dots and blanks of a name's last part.
    for (const std::string& name :
         {std::string("TONVEX.BIN"), std::string(".\\tonvex.bin"), std::string("sub\\..\\Tonvex.Bin"),
          here + "\\tonvex.bin", std::string("tonvex.bin."), std::string("tonvex.bin "), std::string("tonvex.bin. ."),
          std::string("tonvex.bin/.")}) {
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
