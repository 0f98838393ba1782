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

// The text of the last failure: a C library call leaves errno, a Windows
// call its own code, which is kept here and errno cleared.
DWORD last_windows_error = 0;

bool windows_failure() {
    last_windows_error = GetLastError();
    errno = 0;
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

// The program file run_and_wait starts: a bare name in the current directory
// only; without an extension, the first of .com, .exe, .bat and .cmd.
std::string find_program(const std::string& program) {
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

bool is_batch(const std::string& file) {
    return ends_with_case_free(file, ".bat") || ends_with_case_free(file, ".cmd");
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

FILE* open_file(const std::string& name, const char* mode) {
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
    const DWORD attributes = GetFileAttributesW(wide(name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        windows_failure();
        return is_missing_error(last_windows_error) ? file_kind::missing : file_kind::unknown;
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
    if (errno != 0) return std::strerror(errno);
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   last_windows_error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = text ? narrow(text) : "error " + std::to_string(last_windows_error);
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}

bool sync_file(FILE* file) {
    if (std::fflush(file) != 0) return false;
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))))) return windows_failure();
    return true;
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
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
        FILE* file = fd >= 0 ? _fdopen(fd, "w+b") : nullptr;
        if (!file) {
            if (fd >= 0) {
                _close(fd);
            } else {
                CloseHandle(h);
            }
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

bool directory_lock::lock_current_directory() {
    unlock();
    // A named mutex for this directory (by volume and file index, so every
    // spelling of it agrees): nothing is left behind when a run ends.
    const file_identity here = identity_of(".");
    if (!here.known) return false;
    wchar_t name[96];
    swprintf(name, sizeof name / sizeof name[0], L"Local\\tonvex-directory-%08llX-%016llX",
             static_cast<unsigned long long>(here.volume), static_cast<unsigned long long>(here.index));
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    if (!mutex) return windows_failure();
    const DWORD waited = WaitForSingleObject(mutex, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return windows_failure();
    }
    handle_ = reinterpret_cast<intptr_t>(mutex);
    return true;
}

void directory_lock::unlock() {
    if (handle_ == -1) return;
    const HANDLE mutex = reinterpret_cast<HANDLE>(handle_);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    handle_ = -1;
}

namespace {

// Whether the program file found may be started with these arguments.
start_check check_file(const std::string& file, const std::vector<std::string>& args) {
    if (file.empty()) return start_check::not_found;
    // cmd.exe reads a batch file's command line again, where these are syntax
    // whatever the quoting.
    if (is_batch(file)) {
        for (const std::string& arg : args) {
            if (arg.find_first_of("%!^&|<>()\"") != std::string::npos) return start_check::unsafe_for_batch;
        }
    }
    return start_check::ok;
}

}  // namespace

start_check check_start(const std::string& program, const std::vector<std::string>& args) {
    return check_file(find_program(program), args);
}

int32_t run_and_wait(const std::string& program, const std::vector<std::string>& args) {
    const std::string file = find_program(program);
    if (check_file(file, args) != start_check::ok) return -1;
    wchar_t full[MAX_PATH * 4];
    const DWORD n = GetFullPathNameW(wide(file).c_str(), sizeof full / sizeof full[0], full, nullptr);
    if (n == 0 || n >= sizeof full / sizeof full[0]) return -1;
    std::string utf8_line = quote_argument(program);
    for (const std::string& arg : args) utf8_line += " " + quote_argument(arg);
    std::wstring command_line = wide(utf8_line);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(full, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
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
