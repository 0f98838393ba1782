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
    // A lock file in the directory, made anew and opened without sharing: no
    // other run can open it while any handle to it is open. The handle is
    // inheritable, so the archiver holds the lock too until it ends, even
    // when this run is killed first; the file goes with the last handle
    // (delete on close). A file of that name that is not a run's lock (one
    // that opens) is the user's: it stays, and the lock fails.
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    for (;;) {
        const HANDLE h = CreateFileW(lock_file_name, GENERIC_READ | GENERIC_WRITE, 0, &inheritable, CREATE_NEW,
                                     FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            handle_ = reinterpret_cast<intptr_t>(h);
            return true;
        }
        const DWORD e = GetLastError();
        const bool exists = GetFileAttributesW(lock_file_name) != INVALID_FILE_ATTRIBUTES;
        if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) {
            const HANDLE probe = CreateFileW(lock_file_name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (probe != INVALID_HANDLE_VALUE) {
                CloseHandle(probe);
                SetLastError(ERROR_FILE_EXISTS);
                return windows_failure();
            }
        } else if (!(e == ERROR_SHARING_VIOLATION || (e == ERROR_ACCESS_DENIED && exists))) {
            // Not a lock held by another run, nor one on its way out (a file
            // that waits to be deleted cannot be opened): a directory where no
            // file can be made, say.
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
