// The set of files trackpack -tune writes into a directory goes in all at
// once or not at all: a write or a rename that fails part way, or an
// interrupt, leaves the old set as it was, and two runs into one directory
// take turns, so that one run's whole set stands at the end. The faults
// come through the disk seam, which fails the call a row names.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform.hpp"
#include "test_support.hpp"
#include "tune_set_writer.hpp"

namespace {

// A set of 14 tracks and two include files, each saying whose it is.
std::vector<output_file> file_set(const std::string& whose) {
    std::vector<output_file> files;
    for (int r = 0; r < 14; ++r)
        files.push_back({"r" + std::to_string(r) + ".trk", whose + " track " + std::to_string(r)});
    files.push_back({"tune.asm", whose + " pasmo table"});
    files.push_back({"tune.s", whose + " GNU as table"});
    return files;
}

void write_set(const scoped_temp_dir& dir, const std::vector<output_file>& files) {
    for (const output_file& f : files) write_text(dir.file(f.name), f.bytes);
}

// What the directory holds, name by name, beside `expected`: the same
// names, nothing left beside them, and the same bytes.
void expect_set(const scoped_temp_dir& dir, const std::vector<output_file>& expected,
                const std::vector<std::string>& others = {}) {
    std::vector<std::string> names = others;
    for (const output_file& f : expected) names.push_back(f.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(list_dir(dir.path()), names);
    for (const output_file& f : expected) EXPECT_EQ(read_text(dir.file(f.name)), f.bytes) << f.name;
}

// Fails the n-th write through or the n-th rename (counted from 1; 0:
// none), as a full disk or a file system that refuses a rename would.
class failing_disk : public platform::disk_calls {
  public:
    int fail_write_at = 0;
    int fail_rename_at = 0;
    int writes = 0;
    int renames = 0;
    bool write_through(FILE* file) override {
        if (++writes == fail_write_at) {
            errno = ENOSPC;
            return false;
        }
        return disk_calls::write_through(file);
    }
    bool rename_over(const std::string& from, const std::string& to, unsigned long flags) override {
        if (++renames == fail_rename_at) {
            errno = EACCES;
            return false;
        }
        return disk_calls::rename_over(from, to, flags);
    }
};

TEST(TrackpackTuneSet, AFailurePartWayLeavesTheOldSetWhole) {
    const struct {
        const char* what;
        int fail_write_at;
        int fail_rename_at;
        bool old_set;  // a set there before, or an empty directory
    } cases[] = {
        {"the disk fills at the first file", 1, 0, true},
        {"the disk fills at the third track", 3, 0, true},
        {"the disk fills at the last include file", 16, 0, true},
        {"the first rename fails", 0, 1, true},
        {"the third rename fails, two new tracks in place", 0, 3, true},
        {"the last rename fails, all else in place", 0, 16, true},
        {"a rename fails in an empty directory", 0, 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scoped_temp_dir dir;
        const std::vector<output_file> old_files = c.old_set ? file_set("old") : std::vector<output_file>{};
        write_set(dir, old_files);
        write_text(dir.file("notes.txt"), "the user's");
        failing_disk disk;
        disk.fail_write_at = c.fail_write_at;
        disk.fail_rename_at = c.fail_rename_at;
        set_result r;
        {
            platform::scoped_disk_calls seam(disk);
            r = write_file_set(dir.path(), file_set("new"));
        }
        EXPECT_EQ(r.status, set_status::failed);
        const int failed_at = c.fail_write_at ? c.fail_write_at : c.fail_rename_at;
        EXPECT_EQ(r.file, dir.file(file_set("new")[static_cast<std::size_t>(failed_at - 1)].name));
        EXPECT_EQ(r.cause.rfind("cannot write: ", 0), 0u) << r.cause;
        expect_set(dir, old_files, {"notes.txt"});
    }
}

TEST(TrackpackTuneSet, TheNewSetReplacesTheOldOneWhole) {
    scoped_temp_dir dir;
    std::vector<output_file> old_files = file_set("old");
    old_files.push_back({"r14.trk", "a file of no set"});
    write_set(dir, old_files);
    const set_result r = write_file_set(dir.path(), file_set("new"));
    EXPECT_EQ(r.status, set_status::written) << r.file << ": " << r.cause;
    expect_set(dir, file_set("new"), {"r14.trk"});
    EXPECT_EQ(read_text(dir.file("r14.trk")), "a file of no set");
}

#ifndef _WIN32
// Raises a signal at the n-th write through or rename, after the call has
// done its work: the run is interrupted part way.
class interrupting_disk : public platform::disk_calls {
  public:
    int signal_number = SIGTERM;
    int write_at = 0;
    int rename_at = 0;
    int writes = 0;
    int renames = 0;
    bool write_through(FILE* file) override {
        const bool ok = disk_calls::write_through(file);
        if (++writes == write_at) raise(signal_number);
        return ok;
    }
    bool rename_over(const std::string& from, const std::string& to, unsigned long flags) override {
        const bool ok = disk_calls::rename_over(from, to, flags);
        if (++renames == rename_at) raise(signal_number);
        return ok;
    }
};

TEST(TrackpackTuneSet, AnInterruptPutsTheOldSetBack) {
    const struct {
        const char* what;
        int signal_number;
        int write_at;
        int rename_at;
        set_status status;
    } cases[] = {
        {"SIGTERM while the files are written aside", SIGTERM, 4, 0, set_status::interrupted},
        {"SIGTERM after five renames", SIGTERM, 0, 5, set_status::interrupted},
        {"SIGINT after the last track's rename", SIGINT, 0, 14, set_status::interrupted},
        {"SIGHUP after the first rename", SIGHUP, 0, 1, set_status::interrupted},
        // No write goes to a pipe meanwhile: the run goes on, whole.
        {"SIGPIPE after eight renames", SIGPIPE, 0, 8, set_status::written},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scoped_temp_dir dir;
        write_set(dir, file_set("old"));
        std::fflush(nullptr);
        // In a run of its own, whose signals take their default course
        // where nothing holds them, as trackpack's do.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) std::signal(s, SIG_DFL);
            interrupting_disk disk;
            disk.signal_number = c.signal_number;
            disk.write_at = c.write_at;
            disk.rename_at = c.rename_at;
            platform::scoped_disk_calls seam(disk);
            const set_result r = write_file_set(dir.path(), file_set("new"));
            _exit(static_cast<int>(r.status));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "the signal ended the run: " << status;
        EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(c.status));
        expect_set(dir, file_set(c.status == set_status::written ? "new" : "old"));
    }
}
#endif

// Stops the first run half way through its renames for as long as the
// second needs to reach a rename of its own, where nothing holds it back;
// taking turns, the second waits for the first to finish.
class meeting_disk : public platform::disk_calls {
  public:
    std::thread::id first;
    std::atomic<bool> first_half_way{false};
    std::atomic<bool> second_renamed{false};
    int first_renames = 0;
    bool rename_over(const std::string& from, const std::string& to, unsigned long flags) override {
        const bool ok = disk_calls::rename_over(from, to, flags);
        if (std::this_thread::get_id() == first) {
            if (++first_renames == 7) {
                first_half_way = true;
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
                while (!second_renamed && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        } else {
            second_renamed = true;
        }
        return ok;
    }
};

TEST(TrackpackTuneSet, TwoRunsIntoOneDirectoryTakeTurns) {
    scoped_temp_dir dir;
    write_set(dir, file_set("old"));
    meeting_disk disk;
    platform::scoped_disk_calls seam(disk);
    set_result a, b;
    std::thread first([&] { a = write_file_set(dir.path(), file_set("A")); });
    disk.first = first.get_id();
    while (!disk.first_half_way) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread second([&] { b = write_file_set(dir.path(), file_set("B")); });
    first.join();
    second.join();
    EXPECT_EQ(a.status, set_status::written);
    EXPECT_EQ(b.status, set_status::written);
    // The second run came second: its whole set stands, none of the first.
    expect_set(dir, file_set("B"));
}

}  // namespace
