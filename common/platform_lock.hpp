#pragma once

// The lock that runs with -c in one working directory share.
// platform_lock_posix.cpp and platform_lock_win32.cpp give it.

#include <cstdint>
#include <string>

namespace platform {

// --- the lock of a directory ---

// An exclusive lock on a directory that runs take in turn, waiting for each
// other. A program that the holder starts (the archiver) inherits it.
//
// On POSIX it is a flock on the directory itself: no file, and the archiver
// holds it too until it ends, even when the holder is killed first.
//
// On Windows it is a hidden file tonvex.lock in the directory, made anew and
// opened without sharing, which goes with its last handle; the archiver
// inherits the handle and so holds the lock too. A lock file that nobody
// holds (a crash left it: hidden and empty) is taken over, never a block; a
// user's own file of that name is never changed or removed, and -c is then
// refused, as it is at once for a directory of that name.
class directory_lock {
  public:
    directory_lock() = default;
    ~directory_lock() { unlock(); }
    directory_lock(const directory_lock&) = delete;
    directory_lock& operator=(const directory_lock&) = delete;
    bool lock_directory(const std::string& directory);
    bool lock_current_directory() { return lock_directory("."); }
    void unlock();

  private:
    intptr_t handle_ = -1;
};

}  // namespace platform
