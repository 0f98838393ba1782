#pragma once

// The lock that runs with -c in one working directory share.
// platform_lock_posix.cpp and platform_lock_win32.cpp give it.

#include <cstdint>

namespace platform {

// --- the lock of the working directory ---

// An exclusive lock that runs in the same working directory take in turn,
// waiting for each other; it leaves no file behind. A program that the
// holder starts (the archiver) holds it too, until it ends, even when the
// holder is killed first.
class directory_lock {
  public:
    directory_lock() = default;
    ~directory_lock() { unlock(); }
    directory_lock(const directory_lock&) = delete;
    directory_lock& operator=(const directory_lock&) = delete;
    bool lock_current_directory();
    void unlock();

  private:
    intptr_t handle_ = -1;
};

}  // namespace platform
