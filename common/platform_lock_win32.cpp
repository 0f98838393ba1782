#include "platform.hpp"
#include "platform_win32_internal.hpp"

namespace platform {

using namespace detail;

namespace {

constexpr const wchar_t* lock_file_name = L"tonvex.lock";

constexpr DWORD lock_poll_interval = 20;  // milliseconds

}  // namespace

bool directory_lock::lock_current_directory() {
    unlock();
    // A lock file in the directory, opened without sharing: no other run can
    // open it while any handle to it is open. The handle is inheritable, so
    // the archiver holds the lock too until it ends, even when this run is
    // killed first; the file goes with the last handle (delete on close).
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    for (;;) {
        const HANDLE h = CreateFileW(lock_file_name, GENERIC_READ | GENERIC_WRITE, 0, &inheritable, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            handle_ = reinterpret_cast<intptr_t>(h);
            return true;
        }
        const DWORD e = GetLastError();
        // Held by another run, or on its way out (a file that waits to be
        // deleted cannot be opened); anything else is a failure, such as a
        // directory where no file can be made.
        const bool held = e == ERROR_SHARING_VIOLATION ||
                          (e == ERROR_ACCESS_DENIED && GetFileAttributesW(lock_file_name) != INVALID_FILE_ATTRIBUTES);
        if (!held) {
            SetLastError(e);
            return windows_failure();
        }
        Sleep(lock_poll_interval);
    }
}

void directory_lock::unlock() {
    if (handle_ == -1) return;
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

}  // namespace platform
