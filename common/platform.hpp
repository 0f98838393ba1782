#pragma once

// What the programs need from the operating system, in one place: files by
// name, file identity, a temporary file beside a target and the atomic
// replace, the lock that runs with -c in one directory share, starting a
// program and waiting for it, cleanup on an interrupt, and the console.
// platform_posix.cpp and platform_win32.cpp give it; the build picks one.
//
// Names are UTF-8 everywhere inside the programs. On Windows the layer turns
// them into UTF-16 at the system boundary; there `/` and `\` both separate
// path components, a drive letter may lead a path, and names compare without
// regard to case.

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace platform {

// --- paths ---

// The directory part of a path ("." when it has none) and its last component.
struct path_parts {
    std::string directory;
    std::string base;
};
path_parts split_path(const std::string& path);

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

// Moves the file under `name` aside, to a new name beside it made from
// `prefix`, which `kept` receives. False when it cannot be moved (on Windows
// also when it is read-only, which a move would defeat); `missing` tells
// whether there was nothing under the name.
bool move_aside(const std::string& name, const char* prefix, std::string& kept, bool& missing);

// Whether `name` and this process's standard output are one regular file:
// writing it would overwrite the run's own messages.
bool is_standard_output(const std::string& name);

// An open file's size in bytes and its modification time (seconds since
// 1970, UTC).
struct file_facts {
    uint64_t size = 0;
    int64_t modified = 0;
};
bool facts_of(FILE* file, file_facts& facts);

// A time (seconds since 1970) as local time.
bool local_time(int64_t seconds, struct std::tm& local);

// A new file beside `target`, named from `prefix` and a unique suffix, with
// the mode (POSIX) a new file would get, open for reading and writing. With
// `remove_if_interrupted` an interrupt from the moment it exists on removes
// it (see remove_on_interrupt).
struct temp_file {
    std::string path;
    FILE* file = nullptr;
};
bool create_temp_beside(const std::string& target, const char* prefix, temp_file& temp,
                        bool remove_if_interrupted = false);

// Replaces `target` by `temp` in one step (the old target, if any, is gone
// only once the new one is in place), and makes the change durable.
// `synced` is false when the rename happened but its directory could not be
// synced.
bool replace_file(const std::string& temp, const std::string& target, bool& synced);

// What became of a temporary file handed to commit_temp_file.
enum class commit_status {
    replaced,    // it stands under the target's name, durably
    failed,      // it could not be written through or renamed: it is gone, the target as it was
    not_synced,  // renamed over the target, but its directory could not be synced
};

// The one way a program puts a new file in the place of an old one: the
// temporary file from create_temp_beside, written in full, is flushed,
// written through to the disk and closed, then renamed over `target` in one
// step, and the directory synced. Until the rename the target stays as it
// was; on a failure before it the temporary file is removed. Either way it
// is no longer removed on an interrupt. `error` says what failed.
commit_status commit_temp_file(temp_file& temp, const std::string& target, std::string& error);

// Closes and removes a temporary file that is not to replace anything.
void discard_temp_file(temp_file& temp);

// An interrupt (SIGINT, SIGTERM, SIGHUP; on Windows Ctrl+C, Ctrl+Break and
// closing the console) removes the registered file and ends the program with
// 128 + the signal (1 on Windows). Registering and forgetting are safe
// against an interrupt in between.
void remove_on_interrupt(const std::string& path);
void forget_interrupt_file();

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

// --- programs ---

enum class start_check {
    ok,
    not_found,         // no program file under that name
    unsafe_for_batch,  // a batch file, and an argument that its command interpreter would read as syntax
    too_long           // a command line longer than the program can receive whole
};

// The program file that run_and_wait starts, and whether it may be started
// with the arguments it was found for.
struct program_start {
    start_check check = start_check::not_found;
    std::string file;
};

// Finds the program file for `program`. A name without a directory part is
// looked for in the current directory only, never on the search path; on
// Windows a name without an extension is completed with .com, .exe, .bat
// and .cmd, in that order. When none is there and `installed` is given, the
// program installed with this one is taken: on POSIX lib/tonvex/`installed`
// beside the bin directory of this program's own file (symbolic links
// resolved), on Windows `installed`.exe in the folder of this program's .exe
// (never a batch file there).
program_start find_program(const std::string& program, const std::vector<std::string>& args,
                           const std::string& installed = "");

// The file names a user may give `program` in the current directory, for a
// message: "lha", or on Windows "lha.com, lha.exe, lha.bat or lha.cmd".
std::string program_file_names(const std::string& program);

// One argument of a Windows command line, quoted so that the C runtime's
// parser (CommandLineToArgvW) reads it back whole: quotes around an empty
// argument or one with blanks or quotes; inside them each quote escaped with
// a backslash, and the backslashes before a quote, or before the closing
// quote, doubled. (Plain text on every platform, so that it can be tested
// anywhere.)
std::string quote_argument(const std::string& arg);

// The longest command lines Windows passes whole, in characters: what
// CreateProcessW takes, and what cmd.exe reads of a batch file's line.
constexpr std::size_t max_command_line = 32767;
constexpr std::size_t max_batch_command_line = 8191;

// Starts the program file found with argv[0] = `program` and then `args`,
// with this process's console, standard handles and working directory (and
// the lock of the working directory, which it holds until it ends), and
// waits for its end. Returns its exit status, 128 + the signal that ended it
// (on Windows the exception code, such as 0xC0000005), or -1 when it cannot
// be started.
int32_t run_and_wait(const program_start& start, const std::string& program, const std::vector<std::string>& args);

// --- the program's own start ---

// Sets up standard output for UTF-8 text (on Windows, a console's output
// code page).
void prepare_console();

// A program's entry: prepares the console and calls `program` with the
// arguments as UTF-8 (on Windows taken from the UTF-16 command line, so
// that names outside the ANSI code page arrive whole).
int run_main(int argc, char** argv, int (*program)(int, char**));

}  // namespace platform
