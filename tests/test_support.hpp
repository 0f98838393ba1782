#pragma once

// Helpers shared by the tests: scratch directories, whole-file reads and
// writes, and running a built program with its output captured.

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

using bytes = std::vector<uint8_t>;

// A fresh directory under $TMPDIR that is removed with everything in it.
class scoped_temp_dir {
  public:
    scoped_temp_dir();
    ~scoped_temp_dir();
    scoped_temp_dir(const scoped_temp_dir&) = delete;
    scoped_temp_dir& operator=(const scoped_temp_dir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

void write_file(const std::string& path, const bytes& data);
void write_text(const std::string& path, const std::string& text, bool executable = false);
bytes read_file(const std::string& path);
std::string read_text(const std::string& path);
bool file_exists(const std::string& path);
// Names in a directory, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string& path);

struct run_result {
    int status = -1;  // exit status, or 128 + signal
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs `program` with `args` in `cwd`, standard input from /dev/null. Extra
// environment entries ("NAME=value") are added to the test's own. With a
// timeout, the program is killed by SIGALRM after that many seconds (128 + 14).
run_result run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                       const std::vector<std::string>& extra_env = {}, int timeout_seconds = 0);

#ifndef _WIN32
// How a run's standard output is a pipe that nobody reads (POSIX):
// `closed`, its reading end is closed before the program starts, so the
// first write to it fails (SIGPIPE); `full`, the pipe is full and its
// reading end open, so the first write waits.
enum class unread_pipe { closed, full };
struct unread_pipe_run {
    unread_pipe how = unread_pipe::closed;
    bool ignore_sigpipe = false;  // the program starts with SIGPIPE ignored
    // With `full`: this signal is sent to the program once the file
    // `ready` (a path) exists and a moment has passed; then the pipe's
    // reading end is closed, so that a program that lives on ends.
    int signal_number = 0;
    std::string ready;
};
// Runs `program` with `args` in `cwd` with standard output into such a
// pipe; standard input from /dev/null, standard error captured.
run_result run_into_unread_pipe(const std::string& program, const std::vector<std::string>& args,
                                const std::string& cwd, const unread_pipe_run& how);

// Runs `script` with /bin/sh (as: sh -c script args...) in `cwd` where a
// faulty build cannot reach the machine's /dev: for root, in a mount
// namespace of its own whose /dev is a fresh tmpfs holding null, zero,
// full, fd, stdin, stdout, stderr and an empty shm, gone with the run; for
// another user as it is, since only root may change /dev. `why_not` says
// why it did not run (no unshare, no namespace), and then nothing ran.
struct private_dev_run {
    run_result result;
    std::string why_not;
};
private_dev_run run_with_private_dev(const std::string& script, const std::vector<std::string>& args,
                                     const std::string& cwd);
#endif

// Little builders for PSG logs: a 16-byte header, then events.
bytes psg_log(const bytes& events, uint8_t version = 0, uint8_t header_freq = 0);

// What differs between the platforms the tests run on.
#ifdef _WIN32
constexpr bool on_windows = true;
#else
constexpr bool on_windows = false;
#endif

// A row or test that cannot exist on this platform says why and skips.
#define SKIP_ON_WINDOWS(why)                                                                                           \
    do {                                                                                                               \
        if (on_windows) GTEST_SKIP() << "not on Windows: " << why;                                                     \
    } while (false)

bool make_dir(const std::string& path);
// False where the platform (or wine) makes no symbolic links.
bool make_symlink(const std::string& target, const std::string& link);
// Whether `path` itself is a symbolic link (never, on Windows).
bool is_symlink(const std::string& path);
bool make_hard_link(const std::string& existing, const std::string& link);
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);
// A program of the build put where a test wants it, as `name`: a symbolic
// link on POSIX, a copy (with .exe) on Windows. Returns the name made.
std::string place_program(const std::string& program, const std::string& directory, const std::string& name);

// A small tmpfs mounted at `where` (made if missing) and filled to its last
// block, for the rows that need a full disk; unmounted at the end. Only
// root may mount: why_not() then says why there is none.
class full_disk {
  public:
    // `first` are files (name in `where`, bytes) written before it fills.
    explicit full_disk(const std::string& where, const std::vector<std::pair<std::string, bytes>>& first = {});
    ~full_disk();
    full_disk(const full_disk&) = delete;
    full_disk& operator=(const full_disk&) = delete;
    const std::string& why_not() const { return why_not_; }

  private:
    std::string where_;
    std::string why_not_;
    bool mounted_ = false;
};

// A fresh temporary stream for reading and writing, gone when closed. (The
// Windows C runtime's tmpfile names its files by a per-process counter, so
// tests that run side by side would share them.)
FILE* temporary_stream();
