#include "platform.hpp"
#include "platform_win32_internal.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>

namespace platform {

namespace detail {

std::wstring wide(const std::string& utf8) {
    return utf16(utf8);
}

std::string narrow(const wchar_t* text, int length) {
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

// Names that Windows takes for a device in every directory: CON, PRN, AUX,
// NUL, COM1 to COM9, LPT1 to LPT9, CONIN$ and CONOUT$, in any case, with
// any extension, a colon after them and trailing blanks ("nul.ym",
// "con.ym.", "COM1:", "COM1 :", "aux:.psg"). Opening one can wait forever.
bool is_device_name(const std::string& name) {
    std::string base = name;
    const std::size_t slash = base.find_last_of("/\\");
    if (slash != std::string::npos) base = base.substr(slash + 1);
    if (slash == std::string::npos && base.size() >= 2 && base[1] == ':') base = base.substr(2);  // C:NUL
    const std::size_t end = base.find_first_of(".:");
    if (end != std::string::npos) base = base.substr(0, end);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
        return true;
    return base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) && base[3] >= '1' &&
           base[3] <= '9';
}

}  // namespace detail

using namespace detail;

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

std::string path_in(const std::string& dir, const std::string& name) {
    const bool separated = !dir.empty() && (is_separator(dir.back()) || dir.back() == ':');
    return separated ? dir + name : dir + "/" + name;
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
        const DWORD e = GetLastError();
        // wine has no attributes for a Unix device or FIFO (Z:\dev\null, or a
        // link to one), which still opens: a device, not a missing file.
        const HANDLE h = open_for_query(name);
        if (h != INVALID_HANDLE_VALUE) {
            const DWORD type = GetFileType(h);
            CloseHandle(h);
            if (type != FILE_TYPE_DISK) return file_kind::other;
        }
        SetLastError(e);
        const bool missing = is_missing_error(e);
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

bool make_directory(const std::string& name) {
    return CreateDirectoryW(wide(name).c_str(), nullptr) ? true : windows_failure();
}

bool remove_file(const std::string& name, bool& missing) {
    missing = false;
    const DWORD attributes = GetFileAttributesW(wide(name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        missing = is_missing_error(GetLastError());
        return windows_failure();
    }
    // wine's DeleteFileW on a Unix symbolic link deletes the file the link
    // leads to. A file of our own is renamed over the name first, which
    // replaces the link itself, and that file is what is deleted.
    temp_file place;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) && create_temp_beside(name, ".tonvex-gone-", place)) {
        std::fclose(place.file);
        if (!MoveFileExW(wide(place.path).c_str(), wide(name).c_str(), MOVEFILE_REPLACE_EXISTING)) {
            const DWORD e = GetLastError();
            DeleteFileW(wide(place.path).c_str());
            SetLastError(e);
            return windows_failure();
        }
    }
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
    // A new file beside the name, renamed over it while it is open: that
    // replaces whatever stands there, a symbolic link or another hard link,
    // and never writes through it nor deletes by its name (which under wine
    // deletes what a link leads to). A directory stays, and the move fails.
    temp_file fresh;
    if (!create_temp_beside(name, ".tonvex-new-", fresh)) return nullptr;
    if (!MoveFileExW(wide(fresh.path).c_str(), wide(name).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const DWORD e = GetLastError();
        std::fclose(fresh.file);
        DeleteFileW(wide(fresh.path).c_str());
        SetLastError(e);
        windows_failure();
        return nullptr;
    }
    return fresh.file;
}

namespace {

bool under_wine() {
    static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

// The full name in lower case with backslashes, for comparing with the
// Unix trees that wine shows under Z:.
std::string folded_full_name(const std::string& name) {
    std::string full = resolved_name(name);
    for (char& c : full) c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return full;
}

}  // namespace

standard_stream standard_stream_of(const std::string& name) {
    // Under wine the standard handles that lead to a Unix file tell no
    // identity, so their Unix names are known by name.
    if (under_wine()) {
        const std::string full = folded_full_name(name);
        const struct {
            const char* dev;
            const char* fd;
            standard_stream stream;
        } unix_names[] = {{"z:\\dev\\stdin", "z:\\proc\\self\\fd\\0", standard_stream::input},
                          {"z:\\dev\\stdout", "z:\\proc\\self\\fd\\1", standard_stream::output},
                          {"z:\\dev\\stderr", "z:\\proc\\self\\fd\\2", standard_stream::error}};
        for (const auto& u : unix_names) {
            if (full == u.dev || full == u.fd) return u.stream;
        }
    }
    const file_identity named = identity_of(name);
    if (!named.known) return standard_stream::none;
    const struct {
        DWORD handle;
        standard_stream stream;
    } streams[] = {{STD_OUTPUT_HANDLE, standard_stream::output},
                   {STD_ERROR_HANDLE, standard_stream::error},
                   {STD_INPUT_HANDLE, standard_stream::input}};
    for (const auto& s : streams) {
        const HANDLE h = GetStdHandle(s.handle);
        if (h == INVALID_HANDLE_VALUE || h == nullptr || GetFileType(h) != FILE_TYPE_DISK) continue;
        if (identity_from(h) == named) return s.stream;
    }
    return standard_stream::none;
}

bool is_system_name(const std::string& name) {
    // Under wine, drive Z: is the Unix root, and Z:\dev and Z:\proc are the
    // system's trees there; on Windows itself they are folders like others.
    if (!under_wine()) return false;
    const std::string full = folded_full_name(name);
    for (const char* tree : {"z:\\dev", "z:\\proc"}) {
        const std::size_t n = std::strlen(tree);
        if (full.compare(0, n, tree) == 0 && (full.size() == n || full[n] == '\\')) return true;
    }
    return false;
}

std::string file_behind(const std::string& name) {
    // A symbolic link stands for the file it leads to: that one is
    // replaced, and the link stays. Under wine a Unix link is no reparse
    // point, so the file is asked for its final name whatever the name is;
    // a name that is already the file's own is kept as it was given.
    const std::wstring path = wide(name);
    const HANDLE h =
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return name;
    std::wstring final_path(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, final_path.data(), static_cast<DWORD>(final_path.size()), 0);
    if (n >= final_path.size()) {
        final_path.resize(n + 1);
        n = GetFinalPathNameByHandleW(h, final_path.data(), static_cast<DWORD>(final_path.size()), 0);
    }
    CloseHandle(h);
    if (n == 0 || n >= final_path.size()) return name;
    final_path.resize(n);
    // "\\?\C:\dir\file" and "\\?\UNC\server\share\file" as the names a user writes.
    const std::wstring unc = L"\\\\?\\UNC\\";
    const std::wstring local = L"\\\\?\\";
    if (final_path.compare(0, unc.size(), unc) == 0) {
        final_path = L"\\\\" + final_path.substr(unc.size());
    } else if (final_path.compare(0, local.size(), local) == 0) {
        final_path = final_path.substr(local.size());
    }
    std::wstring full(MAX_PATH, L'\0');
    DWORD m = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (m >= full.size()) {
        full.resize(m + 1);
        m = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    if (m > 0 && m < full.size()) {
        full.resize(m);
        if (CompareStringOrdinal(full.c_str(), static_cast<int>(full.size()), final_path.c_str(),
                                 static_cast<int>(final_path.size()), TRUE) == CSTR_EQUAL)
            return name;
    }
    return narrow(final_path.c_str(), static_cast<int>(final_path.size()));
}

bool may_write(const std::string& name) {
    const DWORD attributes = GetFileAttributesW(wide(name).c_str());
    return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

bool copy_permissions(FILE*, const std::string&) {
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

}  // namespace platform
