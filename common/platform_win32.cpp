#include "platform.hpp"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

namespace platform {

namespace {

constexpr int signal_status_base = 128;  // the same statuses as a POSIX death by signal
constexpr int sigint_number = 2;
constexpr int sighup_number = 1;
constexpr int sigbreak_number = 21;

std::wstring wide(const std::string& utf8) {
    return utf16(utf8);
}

std::string narrow(const wchar_t* text, int length = -1) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
    if (length < 0) out.resize(static_cast<std::size_t>(n) - 1);  // the NUL
    return out;
}

// The errno of a Windows error code: a failing Windows call sets errno
// where it fails, as a failing C library call does, so that errno is the one
// place a failure's cause is kept on both platforms and last_error() reads
// it alike.
int errno_of(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_INVALID_HANDLE: return EBADF;
    default: return EIO;
    }
}

// A failed Windows call: its cause into errno, at once.
bool windows_failure() {
    errno = errno_of(GetLastError());
    return false;
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

file_identity identity_from(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return {};
    file_identity id;
    id.known = true;
    id.volume = info.dwVolumeSerialNumber;
    id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return id;
}

HANDLE open_for_query(const std::string& name) {
    return CreateFileW(wide(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// A C stream over an open file handle; the handle is closed when no stream
// can be made of it.
FILE* stream_of(HANDLE h, int flags, const char* mode) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
    FILE* file = fd >= 0 ? _fdopen(fd, mode) : nullptr;
    if (!file) {
        if (fd >= 0) {
            _close(fd);
        } else {
            CloseHandle(h);
        }
    }
    return file;
}

bool is_missing_error(DWORD e) {
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME;
}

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

bool ends_with_case_free(const std::string& text, const char* tail) {
    const std::size_t n = std::strlen(tail);
    if (text.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[text.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != tail[i]) return false;
    }
    return true;
}

bool is_batch(const std::string& file) {
    return ends_with_case_free(file, ".bat") || ends_with_case_free(file, ".cmd");
}

// Names that Windows takes for a device in every directory: CON, PRN, AUX,
// NUL, COM1 to COM9, LPT1 to LPT9, CONIN$ and CONOUT$, in any case, with
// any extension and trailing dots or blanks ("nul.ym", "con.ym.").
bool is_device_name(const std::string& name) {
    std::string base = name;
    const std::size_t slash = base.find_last_of("/\\:");
    if (slash != std::string::npos) base = base.substr(slash + 1);
    const std::size_t dot = base.find('.');
    if (dot != std::string::npos) base = base.substr(0, dot);
    while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.pop_back();
    for (char& c : base) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
        return true;
    return base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) && base[3] >= '1' &&
           base[3] <= '9';
}

// The folder of this program's .exe, with its separator; empty when it
// cannot be told.
std::string own_folder() {
    wchar_t path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
    if (n == 0 || n >= sizeof path / sizeof path[0]) return std::string();
    const std::string self = narrow(path, static_cast<int>(n));
    const std::size_t slash = self.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : self.substr(0, slash + 1);
}

}  // namespace

std::wstring utf16(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

path_parts split_path(const std::string& path) {
    std::size_t start = 0;  // past a drive letter
    if (path.size() >= 2 && path[1] == ':') start = 2;
    std::size_t slash = std::string::npos;
    for (std::size_t i = path.size(); i-- > start;) {
        if (is_separator(path[i])) {
            slash = i;
            break;
        }
    }
    if (slash == std::string::npos) return {start == 2 ? path.substr(0, 2) : ".", path.substr(start)};
    // The root of a drive or of the current drive keeps its separator.
    const bool root = slash == start;
    return {path.substr(0, root ? slash + 1 : slash), path.substr(slash + 1)};
}

bool same_name(const std::string& a, const std::string& b) {
    const std::wstring wa = wide(a);
    const std::wstring wb = wide(b);
    return CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(), static_cast<int>(wb.size()),
                                TRUE) == CSTR_EQUAL;
}

std::string resolved_name(const std::string& name) {
    const std::wstring w = wide(name);
    const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return name;
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    if (got == 0 || got >= n) return name;
    full.resize(got);
    return narrow(full.c_str(), static_cast<int>(full.size()));
}

FILE* open_file(const std::string& name, const char* mode) {
    // A device is no input: reading COM1 or AUX waits for a peer that never
    // comes. It cannot be opened, at once.
    if (mode[0] == 'r' && is_device_name(name)) {
        errno = ENOENT;
        return nullptr;
    }
    return _wfopen(wide(name).c_str(), wide(mode).c_str());
}

file_identity identity_of(const std::string& name) {
    const HANDLE h = open_for_query(name);
    if (h == INVALID_HANDLE_VALUE) return {};
    const file_identity id = identity_from(h);
    CloseHandle(h);
    return id;
}

file_identity identity_of(FILE* open_file) {
    if (!open_file) return {};
    return identity_from(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(open_file))));
}

file_kind kind_of(const std::string& name, bool own_kind) {
    if (is_device_name(name)) return file_kind::other;
    const DWORD attributes = GetFileAttributesW(wide(name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const bool missing = is_missing_error(GetLastError());
        windows_failure();
        return missing ? file_kind::missing : file_kind::unknown;
    }
    if (own_kind && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return file_kind::regular;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return file_kind::directory;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return file_kind::other;
    // Device names such as NUL or COM1 have attributes too: only a disk file
    // is regular.
    const HANDLE h = open_for_query(name);
    if (h == INVALID_HANDLE_VALUE) return file_kind::regular;
    const DWORD type = GetFileType(h);
    CloseHandle(h);
    return type == FILE_TYPE_DISK ? file_kind::regular : file_kind::other;
}

bool remove_file(const std::string& name, bool& missing) {
    missing = false;
    if (DeleteFileW(wide(name).c_str())) return true;
    missing = is_missing_error(GetLastError());
    return windows_failure();
}

std::string last_error() {
    return std::strerror(errno);
}

bool sync_file(FILE* file) {
    if (std::fflush(file) != 0) return false;
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))))) return windows_failure();
    return true;
}

bool close_stream(FILE* file) {
    bool ok = std::fflush(file) == 0;
    ok = std::ferror(file) == 0 && ok;
    return std::fclose(file) == 0 && ok;
}

FILE* create_fresh_file(const std::string& name) {
    // Deleting the name leaves another hard link's file as it was; CREATE_NEW
    // refuses whatever appears under the name in between.
    const DWORD attributes = GetFileAttributesW(wide(name).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW(wide(name).c_str());
    }
    const HANDLE h = CreateFileW(wide(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        windows_failure();
        return nullptr;
    }
    return stream_of(h, _O_WRONLY | _O_BINARY, "wb");
}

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
    if (!MoveFileExW(wide(name).c_str(), wide(place.path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        windows_failure();
        DeleteFileW(wide(place.path).c_str());
        return false;
    }
    kept = place.path;
    return true;
}

bool is_standard_output(const std::string& name) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == INVALID_HANDLE_VALUE || out == nullptr || GetFileType(out) != FILE_TYPE_DISK) return false;
    const file_identity ours = identity_from(out);
    return ours.known && identity_of(name) == ours;
}

bool facts_of(FILE* file, file_facts& facts) {
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    LARGE_INTEGER size{};
    FILETIME written{};
    if (!GetFileSizeEx(h, &size) || !GetFileTime(h, nullptr, nullptr, &written)) return windows_failure();
    constexpr int64_t unix_epoch = 116444736000000000LL;  // 1970 in 100 ns units since 1601
    constexpr int64_t ticks_per_second = 10000000;
    const int64_t ticks =
        static_cast<int64_t>((static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime);
    facts.size = static_cast<uint64_t>(size.QuadPart);
    facts.modified = (ticks - unix_epoch) / ticks_per_second;
    return true;
}

bool local_time(int64_t seconds, struct std::tm& local) {
    const __time64_t t = seconds;
    return _localtime64_s(&local, &t) == 0;
}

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
    // No test can see MOVEFILE_WRITE_THROUGH: it decides only whether the
    // rename has reached the disk when the call returns, which shows after a
    // power loss, never to a running program (and wine flushes either way).
    // It is what makes `synced` true below.
    if (!MoveFileExW(wide(temp).c_str(), wide(target).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return windows_failure();
    synced = true;  // the write-through move is durable when it returns
    return true;
}

void remove_on_interrupt(const std::string& path) {
    set_interrupt_path(path);
}

void forget_interrupt_file() {
    set_interrupt_path("");
}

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

namespace {

// The command line that starts `file`: the program name and the arguments,
// each quoted as the C runtime reads them back.
std::string command_line_of(const std::string& program, const std::vector<std::string>& args) {
    std::string line = quote_argument(program);
    for (const std::string& arg : args) line += " " + quote_argument(arg);
    return line;
}

// What cmd.exe puts before a batch file's own line when it runs it.
constexpr std::size_t batch_line_prefix = sizeof "cmd.exe /c " - 1;  // characters

// Whether the program file found (by its full path) may be started with
// these arguments.
start_check check_file(const std::string& file, const std::string& program, const std::vector<std::string>& args) {
    if (file.empty()) return start_check::not_found;
    const std::size_t length = wide(command_line_of(program, args)).size();
    // cmd.exe reads a batch file's command line again, where these are syntax
    // whatever the quoting, and cuts it at 8191 characters: the line it reads
    // holds the batch file's full path in place of the program name.
    if (is_batch(file)) {
        for (const std::string& arg : args) {
            if (arg.find_first_of("%!^&|<>()\"") != std::string::npos) return start_check::unsafe_for_batch;
        }
        const std::size_t batch_line = batch_line_prefix + wide(command_line_of(file, args)).size();
        if (batch_line > max_batch_command_line) return start_check::too_long;
    }
    if (length > max_command_line) return start_check::too_long;
    return start_check::ok;
}

// The program file for a bare name in the current directory only; without
// an extension, the first of .com, .exe, .bat and .cmd.
std::string program_in_current_directory(const std::string& program) {
    const path_parts parts = split_path(program);
    const bool has_directory =
        program.find_first_of("/\\") != std::string::npos || program.find(':') != std::string::npos;
    const std::string base = has_directory ? program : ".\\" + program;
    std::vector<std::string> names;
    if (parts.base.find('.') != std::string::npos) {
        names.push_back(base);
    } else {
        for (const char* extension : {".com", ".exe", ".bat", ".cmd"}) names.push_back(base + extension);
    }
    for (const std::string& name : names) {
        const DWORD attributes = GetFileAttributesW(wide(name).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return name;
    }
    return std::string();
}

}  // namespace

program_start find_program(const std::string& program, const std::vector<std::string>& args,
                           const std::string& installed) {
    program_start start;
    start.file = program_in_current_directory(program);
    if (start.file.empty() && !installed.empty()) {
        // Beside tonvex.exe, as the zip lays it out: an .exe only, never a
        // batch file there.
        const std::string folder = own_folder();
        const std::string helper = folder + installed + ".exe";
        const DWORD attributes = folder.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide(helper).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) start.file = helper;
    }
    if (!start.file.empty()) start.file = resolved_name(start.file);
    start.check = check_file(start.file, program, args);
    return start;
}

std::string program_file_names(const std::string& program) {
    return program + ".com, " + program + ".exe, " + program + ".bat or " + program + ".cmd";
}

int32_t run_and_wait(const program_start& start, const std::string& program, const std::vector<std::string>& args) {
    if (start.check != start_check::ok) return -1;
    const std::wstring full = wide(start.file);
    std::wstring command_line = wide(command_line_of(program, args));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Handles are inherited: the console's, and the lock of the directory.
    if (!CreateProcessW(full.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
        return -1;
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    const bool got = GetExitCodeProcess(process.hProcess, &code) != 0;
    CloseHandle(process.hProcess);
    if (!got) return -1;
    return static_cast<int32_t>(code);
}

void prepare_console() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != INVALID_HANDLE_VALUE && GetFileType(out) == FILE_TYPE_CHAR) SetConsoleOutputCP(CP_UTF8);
}

int run_main(int, char**, int (*program)(int, char**)) {
    prepare_console();
    int count = 0;
    wchar_t** wide_args = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 0; wide_args && i < count; ++i) args.push_back(narrow(wide_args[i]));
    if (wide_args) LocalFree(wide_args);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return program(static_cast<int>(args.size()), argv.data());
}

}  // namespace platform
