// The platform layer's plain-text parts, and how a new file takes an old
// one's place when a disk call fails, on every platform.

#include "platform.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "test_support.hpp"

namespace {

// How a Windows command line carries each argument: the forms that the C
// runtime's parser reads back as the argument itself.
TEST(Platform, QuotesArgumentsAsTheRuntimeReadsThem) {
    const struct {
        const char* arg;
        const char* quoted;
    } cases[] = {
        {"song.ym", "song.ym"},                // nothing to quote
        {"", "\"\""},                          // an empty argument still counts
        {"my song.ym", "\"my song.ym\""},      // a blank
        {"tab\there", "\"tab\there\""},        // a tab
        {"new dir\\", "\"new dir\\\\\""},      // a trailing backslash inside quotes is doubled
        {"a\\b c", "\"a\\b c\""},              // other backslashes stay as they are
        {"say \"hi\"", "\"say \\\"hi\\\"\""},  // a quote is escaped
        {"x\\\"y", "\"x\\\\\\\"y\""},          // backslashes before a quote are doubled, plus one
        {"C:\\dir\\f", "C:\\dir\\f"},          // a path without blanks is left alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(platform::quote_argument(c.arg), c.quoted);
    }
}

TEST(Platform, SplitsPaths) {
    const struct {
        const char* path;
        const char* directory;
        const char* base;
        bool windows_only;
    } cases[] = {
        {"song.ym", ".", "song.ym", false},       {"dir/song.ym", "dir", "song.ym", false},
        {"/song.ym", "/", "song.ym", false},      {"a/b/c", "a/b", "c", false},
        {"dir\\song.ym", "dir", "song.ym", true}, {"C:song.ym", "C:", "song.ym", true},
        {"C:\\song.ym", "C:\\", "song.ym", true}, {"C:\\dir\\song.ym", "C:\\dir", "song.ym", true},
    };
    for (const auto& c : cases) {
        if (c.windows_only && !on_windows) continue;
        SCOPED_TRACE(c.path);
        const platform::path_parts parts = platform::split_path(c.path);
        EXPECT_EQ(parts.directory, c.directory);
        EXPECT_EQ(parts.base, c.base);
    }
}

// The real write-through asks the system to put the data on the disk, which
// a flush alone does not: a stream whose flush succeeds but whose sync
// cannot (a pipe, where fsync fails; on Windows a handle opened for reading,
// which FlushFileBuffers refuses) is reported as not written through.
TEST(Platform, WriteThroughIsMoreThanAFlush) {
    scoped_temp_dir dir;
    write_file(dir.file("song.ym"), bytes{'o', 'l', 'd'});
    const struct {
        const char* what;
        FILE* (*open)(const scoped_temp_dir&);
        bool synced;
        bool posix_only;
        bool windows_only;
    } cases[] = {
        {"a file open for writing",
         [](const scoped_temp_dir& d) { return platform::open_file(d.file("new.ym"), "wb"); }, true, false, false},
        {"a pipe",
         [](const scoped_temp_dir&) -> FILE* {
#ifdef _WIN32
             return nullptr;
#else
             int ends[2];
             if (pipe(ends) != 0) return nullptr;
             // The reading end stays open (and leaks, for the test's
             // length), so that the flush has somewhere to go.
             return fdopen(ends[1], "wb");
#endif
         },
         false, true, false},
        {"a file open for reading",
         [](const scoped_temp_dir& d) { return platform::open_file(d.file("song.ym"), "rb"); }, false, false, true},
    };
    for (const auto& c : cases) {
        if ((c.posix_only && on_windows) || (c.windows_only && !on_windows)) continue;
        SCOPED_TRACE(c.what);
        FILE* file = c.open(dir);
        ASSERT_NE(file, nullptr);
        const bool writable = !c.windows_only;
        if (writable) {
            ASSERT_EQ(std::fwrite("new", 1, 3, file), 3u);
        }
        EXPECT_EQ(std::fflush(file), 0) << "the flush alone succeeds";
        if (writable) {
            ASSERT_EQ(std::fwrite("new", 1, 3, file), 3u);
        }
        EXPECT_EQ(platform::disk().write_through(file), c.synced);
        std::fclose(file);
    }
}

// Disk calls that fail where a test says, and remember the flags of every
// rename they were asked for.
class failing_disk : public platform::disk_calls {
  public:
    bool fail_write_through = false;
    bool short_last_write = false;
    bool fail_rename = false;
    bool fail_directory_sync = false;
    std::vector<unsigned long> rename_flags;

    bool write_through(FILE* file) override {
        if (!fail_write_through) return disk_calls::write_through(file);
        errno = EIO;
        return false;
    }
    bool close(FILE* file) override {
        if (!short_last_write) return disk_calls::close(file);
        std::fclose(file);
        errno = ENOSPC;
        return false;
    }
    bool rename_over(const std::string& from, const std::string& to, unsigned long flags) override {
        rename_flags.push_back(flags);
        if (!fail_rename) return disk_calls::rename_over(from, to, flags);
        errno = EXDEV;
        return false;
    }
    bool sync_directory(const std::string& directory) override {
        if (!fail_directory_sync) return disk_calls::sync_directory(directory);
        errno = EIO;
        return false;
    }
};

// A new file replaces an old one only when it is whole on the disk: a
// failed write-through, a last write that comes up short or a failed rename
// leave the old file and no work file. A rename whose directory cannot be
// synced has happened, and says so; on Windows the write-through move is
// durable by itself, and no directory is synced.
TEST(Platform, ANewFileReplacesTheOldOneOnlyWhenWhole) {
    const struct {
        const char* what;
        void (*fail)(failing_disk&);
        platform::commit_status status = platform::commit_status::failed;
        const char* after;
    } cases[] = {
        {"nothing fails", [](failing_disk&) {}, platform::commit_status::replaced, "new"},
        {"the write-through", [](failing_disk& d) { d.fail_write_through = true; }, platform::commit_status::failed,
         "old"},
        {"the last write", [](failing_disk& d) { d.short_last_write = true; }, platform::commit_status::failed, "old"},
        {"the rename", [](failing_disk& d) { d.fail_rename = true; }, platform::commit_status::failed, "old"},
        {"the directory's sync", [](failing_disk& d) { d.fail_directory_sync = true; },
         on_windows ? platform::commit_status::replaced : platform::commit_status::not_synced, "new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scoped_temp_dir dir;
        const std::string target = dir.file("song.ym");
        write_file(target, bytes{'o', 'l', 'd'});
        platform::temp_file temp;
        ASSERT_TRUE(platform::create_temp_beside(target, ".tonvex-", temp));
        ASSERT_EQ(std::fwrite("new", 1, 3, temp.file), 3u);
        failing_disk disk;
        c.fail(disk);
        platform::commit_status status;
        std::string error;
        {
            const platform::scoped_disk_calls use(disk);
            status = platform::commit_temp_file(temp, target, error);
        }
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(status == platform::commit_status::replaced, error.empty()) << error;
        const bytes now = read_file(target);
        EXPECT_EQ(std::string(now.begin(), now.end()), c.after);
        EXPECT_EQ(platform::kind_of(temp.path), platform::file_kind::missing);
    }
}

// What the replace asks of the system: on Windows a move that replaces the
// old name and is on the disk when it returns, without which a power loss
// could undo a replace reported as done; a POSIX rename takes no flags.
TEST(Platform, TheReplaceAsksForAMoveThatReplacesAndWritesThrough) {
#ifdef _WIN32
    const unsigned long wanted = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
#else
    const unsigned long wanted = 0;
#endif
    scoped_temp_dir dir;
    const std::string target = dir.file("song.ym");
    write_file(target, bytes{'o', 'l', 'd'});
    platform::temp_file temp;
    ASSERT_TRUE(platform::create_temp_beside(target, ".tonvex-", temp));
    failing_disk disk;
    std::string error;
    {
        const platform::scoped_disk_calls use(disk);
        EXPECT_EQ(platform::commit_temp_file(temp, target, error), platform::commit_status::replaced) << error;
    }
    EXPECT_EQ(disk.rename_flags, std::vector<unsigned long>{wanted});
}

}  // namespace
