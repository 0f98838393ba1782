#include "platform.hpp"
#include "platform_win32_internal.hpp"

namespace platform {

using namespace detail;

namespace {

constexpr const char* lock_file_name = "tonvex.lock";

constexpr DWORD lock_poll_interval = 20;  // milliseconds

constexpr DWORD lock_access = GENERIC_READ | GENERIC_WRITE | DELETE;

HANDLE open_lock(const std::string& name, DWORD access, DWORD disposition, DWORD flags) {
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    return CreateFileW(wide(name).c_str(), access, 0, &inheritable, disposition, flags, nullptr);
}

// A lock file that nobody holds: one a run left behind when it was killed
// with its whole process tree (or the system went down) is hidden and empty,
// as every run makes it; anything else under the name is the user's.
bool is_left_lock(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && info.nFileSizeHigh == 0 && info.nFileSizeLow == 0;
}

}  // namespace

bool directory_lock::lock_directory(const std::string& directory) {
    unlock();
    const std::string name = directory + "\\" + lock_file_name;
    // The lock file, made anew and opened without sharing: no other run can
    // open it while any handle to it is open. The handle is inheritable, so
    // the archiver holds the lock too until it ends, even when this run is
    // ended first; the file goes with the last handle (delete on close).
    for (;;) {
        const DWORD attributes = GetFileAttributesW(wide(name).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return windows_failure();
        }
        HANDLE h = open_lock(name, lock_access, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE);
        if (h != INVALID_HANDLE_VALUE) {
            handle_ = reinterpret_cast<intptr_t>(h);
            return true;
        }
        DWORD e = GetLastError();
        if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) {
            // It opens only when nobody holds it: a lock left behind, taken
            // over (and deleted with its last handle, as ours are), or the
            // user's own file, which stays as it is.
            h = open_lock(name, GENERIC_READ, OPEN_EXISTING, 0);
            if (h != INVALID_HANDLE_VALUE) {
                const bool left = is_left_lock(h);
                CloseHandle(h);
                if (!left) {
                    SetLastError(ERROR_FILE_EXISTS);
                    return windows_failure();
                }
                h = open_lock(name, lock_access, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE);
                if (h != INVALID_HANDLE_VALUE) {
                    handle_ = reinterpret_cast<intptr_t>(h);
                    return true;
                }
            }
            e = GetLastError();
        }
        // Held by another run (sharing violation), or on its way out (a file
        // that waits to be deleted cannot be opened): wait. Anything else, a
        // directory where no file can be made, say, is refused at once.
        const bool exists = GetFileAttributesW(wide(name).c_str()) != INVALID_FILE_ATTRIBUTES;
        if (!(e == ERROR_SHARING_VIOLATION || e == ERROR_FILE_NOT_FOUND || (e == ERROR_ACCESS_DENIED && exists))) {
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
