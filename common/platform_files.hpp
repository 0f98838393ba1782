#pragma once

// Files by name, their identity and kind, and writing them safely: what the
// programs need of the file system. platform_files_posix.cpp and
// platform_files_win32.cpp give it; the build picks one.
//
// Names are UTF-8 everywhere inside the programs. On Windows the layer turns
// them into UTF-16 at the system boundary; there `/` and `\` both separate
// path components, a drive letter may lead a path, and names compare without
// regard to case.

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace platform {

// --- paths ---

// The directory part of a path ("." when it has none) and its last component.
struct path_parts {
    std::string directory;
    std::string base;
};
path_parts split_path(const std::string& path);

// A file named `name` in the directory `dir`: the two joined by a
// separator, unless `dir` ends in one already (or, on Windows, is a drive
// such as "C:", whose files are named "C:name").
std::string path_in(const std::string& dir, const std::string& name);

// Whether two file names are the same name here (on Windows regardless of case).
bool same_name(const std::string& a, const std::string& b);

// A name as the system resolves it before it looks for the file: on Windows
// the full path, with "." and ".." taken away and the trailing dots and
// blanks of its last part dropped ("tonvex.bin." is tonvex.bin); on POSIX
// the name itself.
std::string resolved_name(const std::string& name);

#ifdef _WIN32
// A UTF-8 name as the UTF-16 that Windows calls take.
std::wstring utf16(const std::string& utf8);
#endif

// --- files ---

// One byte from and to a stream without taking the stream's lock: the
// converter reads and writes byte by byte in its hot loops.
inline int read_byte(FILE* in) {
#ifdef _WIN32
    return _getc_nolock(in);
#else
    return getc_unlocked(in);
#endif
}

inline void write_byte(int byte, FILE* out) {
#ifdef _WIN32
    _putc_nolock(byte, out);
#else
    putc_unlocked(byte, out);
#endif
}

// fopen by a UTF-8 name.
FILE* open_file(const std::string& name, const char* mode);

// A file's identity: the same for every name of one file, links included.
struct file_identity {
    bool known = false;
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const file_identity& o) const { return known && o.known && volume == o.volume && index == o.index; }
};
file_identity identity_of(const std::string& name);
file_identity identity_of(FILE* open_file);

enum class file_kind { missing, regular, directory, other, unknown };
// What the name leads to; a symbolic link counts as what it points to, unless
// `own_kind`, where a link is `regular` (it can be replaced like a file).
file_kind kind_of(const std::string& name, bool own_kind = false);

// Makes a directory (one level, with the mode a new directory gets).
bool make_directory(const std::string& name);

// Removes a file. `missing` tells whether there was none to remove.
bool remove_file(const std::string& name, bool& missing);

// The last system error as text.
std::string last_error();

// Writes a file's buffered data through to the disk.
bool sync_file(FILE* file);

// Flushes a stream, tests its error state, then closes it, and tells
// whether everything written reached the file. The flush is explicit, since
// some C runtimes report a failed last flush in fclose's result and others
// nowhere.
bool close_stream(FILE* file);

// Creates a file under a name that the program chooses itself (a work file,
// a fixed output in the current directory), open for writing bytes. Whatever
// stands under the name is removed first, never written through: a symbolic
// link or another hard link keeps its file and its bytes. A directory stays
// and the creation fails.
FILE* create_fresh_file(const std::string& name);

// Which of this process's standard streams is one regular file with `name`,
// if any: writing it would overwrite the run's own messages or input.
enum class standard_stream { none, input, output, error };
standard_stream standard_stream_of(const std::string& name);
inline bool is_standard_output(const std::string& name) {
    return standard_stream_of(name) == standard_stream::output;
}
// "standard input", "standard output" or "standard error".
inline const char* standard_stream_name(standard_stream stream) {
    switch (stream) {
    case standard_stream::input: return "standard input";
    case standard_stream::error: return "standard error";
    default: return "standard output";
    }
}

// Whether a name leads into the system's own trees (/dev, /proc), where no
// program of ours renames, removes or creates a name. Always false on
// Windows, whose device names are refused by name.
bool is_system_name(const std::string& name);

// Why an output name must not be written by renaming over it, in the words
// lha's and trackpack's failure lines use ("is the standard error", "is a
// name of the system's, under /dev or /proc"), or "" when it may be.
inline std::string refused_output_cause(const std::string& name) {
    if (is_system_name(name)) return "is a name of the system's, under /dev or /proc";
    const standard_stream stream = standard_stream_of(name);
    if (stream != standard_stream::none) return std::string("is the ") + standard_stream_name(stream);
    return std::string();
}

// The file a user's name stands for: the name with its symbolic links
// resolved (the name itself when it does not exist yet, or when it is the
// file's own), so that a file put in its place goes where the link leads
// and the link stays. On Windows the file's final path, which under wine
// also follows a Unix link.
std::string file_behind(const std::string& name);

// Whether an existing file may be written by this process: its permissions
// on POSIX, the read-only attribute on Windows, which a replace would defeat.
bool may_write(const std::string& name);

// Gives a new file the permission bits of the file it is to replace (POSIX;
// nothing on Windows).
bool copy_permissions(FILE* file, const std::string& from);

// An open file's size in bytes and its modification time (seconds since
// 1970, UTC).
struct file_facts {
    uint64_t size = 0;
    int64_t modified = 0;
};
bool facts_of(FILE* file, file_facts& facts);

// A time (seconds since 1970) as local time.
bool local_time(int64_t seconds, struct std::tm& local);

}  // namespace platform
