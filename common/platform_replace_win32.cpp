#include "platform.hpp"
#include "platform_win32_internal.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace platform {

using namespace detail;

namespace {

constexpr int signal_status_base = 128;  // the same statuses as a POSIX death by signal
constexpr int sigint_number = 2;
constexpr int sighup_number = 1;
constexpr int sigbreak_number = 21;

// The file an interrupt removes.
CRITICAL_SECTION interrupt_lock;

std::wstring interrupt_path;

bool interrupt_set = false;

BOOL WINAPI on_console_event(DWORD event) {
    EnterCriticalSection(&interrupt_lock);
    if (interrupt_set) DeleteFileW(interrupt_path.c_str());
    LeaveCriticalSection(&interrupt_lock);
    int number = sighup_number;
    if (event == CTRL_C_EVENT) number = sigint_number;
    if (event == CTRL_BREAK_EVENT) number = sigbreak_number;
    ExitProcess(static_cast<UINT>(signal_status_base + number));
}

void set_interrupt_path(const std::string& path) {
    static bool installed = false;
    if (!installed) {
        InitializeCriticalSection(&interrupt_lock);
        SetConsoleCtrlHandler(on_console_event, TRUE);
        installed = true;
    }
    EnterCriticalSection(&interrupt_lock);
    interrupt_path = wide(path);
    interrupt_set = !path.empty();
    LeaveCriticalSection(&interrupt_lock);
}

}  // namespace

bool create_temp_beside(const std::string& target, const char* prefix, temp_file& temp, bool remove_if_interrupted) {
    const std::string directory = split_path(target).directory;
    const std::string joint =
        directory.empty() || is_separator(directory.back()) || directory.back() == ':' ? "" : "\\";
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const unsigned suffix = GetCurrentProcessId() * 7919U + static_cast<unsigned>(GetTickCount64()) + ++counter;
        char name[16];
        std::snprintf(name, sizeof name, "%06X", suffix & 0xFFFFFF);
        const std::string path = directory + joint + prefix + name;
        if (remove_if_interrupted) set_interrupt_path("");
        const HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return windows_failure();
        }
        if (remove_if_interrupted) set_interrupt_path(path);
        FILE* file = stream_of(h, _O_RDWR | _O_BINARY, "w+b");
        if (!file) {
            DeleteFileW(wide(path).c_str());
            return false;
        }
        temp.path = path;
        temp.file = file;
        return true;
    }
    return false;
}

bool replace_file(const std::string& temp, const std::string& target, bool& synced) {
    synced = false;
    // Windows refuses to replace a read-only file, but wine does not: the
    // check is made here, so that both keep such a file.
    const DWORD attributes = GetFileAttributesW(wide(target).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return windows_failure();
    }
    // MOVEFILE_WRITE_THROUGH decides only whether the rename has reached the
    // disk when the call returns, which shows after a power loss, never to a
    // running program (and wine flushes either way); a test sees it in the
    // flags asked for. It is what makes `synced` true below.
    if (!disk().rename_over(temp, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return false;
    synced = true;  // the write-through move is durable when it returns
    return true;
}

bool disk_calls::rename_over(const std::string& from, const std::string& to, unsigned long flags) {
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), static_cast<DWORD>(flags))) return true;
    return windows_failure();
}

bool disk_calls::sync_directory(const std::string&) {
    return true;
}

void remove_on_interrupt(const std::string& path) {
    set_interrupt_path(path);
}

void forget_interrupt_file() {
    set_interrupt_path("");
}

namespace {

// Under wine a rename moves the file that a Unix symbolic link leads to, not
// the link, when the link is the name being moved (as the name moved onto,
// the link itself is replaced). So a name is moved by a second hard link
// and a rename over the first: link(2) links the symbolic link itself.
// False when the file system has no hard links; `occupied` tells whether
// `to` exists.
bool move_by_link(const std::string& from, const std::string& to, bool& occupied) {
    occupied = false;
    if (!CreateHardLinkW(wide(to).c_str(), wide(from).c_str(), nullptr)) {
        const DWORD e = GetLastError();
        occupied = e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS;
        SetLastError(e);
        return windows_failure();
    }
    bool missing = false;
    remove_file(from, missing);  // renames a file of its own over the name first
    return true;
}

}  // namespace

bool move_aside(const std::string& name, const char* prefix, std::string& kept, bool& missing) {
    missing = false;
    const DWORD attributes = GetFileAttributesW(wide(name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        missing = is_missing_error(GetLastError());
        return windows_failure();
    }
    // A read-only file stays: moved aside, it could not stop the new archive
    // from taking its place.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        SetLastError(ERROR_ACCESS_DENIED);
        return windows_failure();
    }
    temp_file place;
    if (!create_temp_beside(name, prefix, place)) return false;
    std::fclose(place.file);
    // The kept name is made unique by the placeholder, then freed for the link.
    DeleteFileW(wide(place.path).c_str());
    bool occupied = false;
    if (move_by_link(name, place.path, occupied)) {
        kept = place.path;
        return true;
    }
    if (!MoveFileExW(wide(name).c_str(), wide(place.path).c_str(), 0)) return windows_failure();
    kept = place.path;
    return true;
}

bool restore_file(const std::string& kept, const std::string& name, bool& occupied) {
    // A hard link, like a move without MOVEFILE_REPLACE_EXISTING, fails on a
    // name that exists.
    if (move_by_link(kept, name, occupied)) return true;
    if (occupied) return false;
    if (MoveFileExW(wide(kept).c_str(), wide(name).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD e = GetLastError();
    occupied = e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS || e == ERROR_ACCESS_DENIED;
    return windows_failure();
}

}  // namespace platform
