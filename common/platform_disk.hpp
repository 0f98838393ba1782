#pragma once

// The system calls by which a finished file takes an old one's place, behind
// one small interface, the way a build tool keeps its disk behind one: the
// file written through to the disk, its stream closed, the rename over the
// old name, and the directory synced. The programs use the real calls; a
// test can put in calls that fail where it wants (a sync, a rename, a last
// write that comes up short) and see what a call asks of the system.

#include <cstdio>
#include <string>

namespace platform {

class disk_calls {
  public:
    virtual ~disk_calls() = default;
    // As sync_file: the stream's data flushed and written through.
    virtual bool write_through(FILE* file);
    // As close_stream: whether everything written reached the file.
    virtual bool close(FILE* file);
    // Renames `from` to `to`. On Windows `flags` are MoveFileExW's (whether
    // an existing `to` is replaced, whether the move is on the disk when the
    // call returns); a POSIX rename always replaces and takes none.
    virtual bool rename_over(const std::string& from, const std::string& to, unsigned long flags);
    // Makes the renames in `directory` durable (POSIX; on Windows a
    // write-through move is durable by itself, and this does nothing).
    virtual bool sync_directory(const std::string& directory);
};

// The calls in use: the real ones, unless a test has put others in place.
disk_calls& disk();

// For tests: `calls` are in use for as long as this lives.
class scoped_disk_calls {
  public:
    explicit scoped_disk_calls(disk_calls& calls);
    ~scoped_disk_calls();
    scoped_disk_calls(const scoped_disk_calls&) = delete;
    scoped_disk_calls& operator=(const scoped_disk_calls&) = delete;

  private:
    disk_calls* before_;
};

}  // namespace platform
