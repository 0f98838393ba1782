/*
 * Does the file, lock and process work of the platform layer with POSIX calls. A file is replaced
 * in two steps: create_temp_beside makes a temporary file in the target's own directory, and
 * replace_file renames it over the target and syncs that directory. The signal handler shares one
 * stored path with the functions that set it, and that path changes only while the handled signals
 * are blocked. Many file functions report failure by their result and leave the reason in errno,
 * so last_error must be read before another call changes it.
 */
#include "platform.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int signal_status_base = 128;  // as shells report a death by signal

// Device and inode together name a file, so two hard links to it compare as one. The callers come
// here only after a successful stat; otherwise they return a default identity.
file_identity identity_from(const struct stat& info) {
    file_identity id;
    id.known = true;
    id.volume = static_cast<uint64_t>(info.st_dev);
    id.index = static_cast<uint64_t>(info.st_ino);
    return id;
}

// The file an interrupt removes. Fixed storage, because a signal handler may
// do nothing that allocates.
char interrupt_path[4096];
volatile sig_atomic_t interrupt_path_set = 0;
constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Calls only unlink and _exit, both allowed in a signal handler; _exit skips stdio flushing and
// exit handlers, which are not. SIGINT (2) ends the process with status 130.
extern "C" void remove_and_exit(int signal_number) {
    if (interrupt_path_set) unlink(interrupt_path);
    _exit(signal_status_base + signal_number);
}

// Unblocking does not restore an earlier mask, so these sections must not be nested: the inner end
// would unblock the signals for the outer one too.
void block_signals(bool block) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : handled_signals) sigaddset(&set, s);
    sigprocmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

// A rename is sure to survive a power failure only once the directory that holds the name is
// synced, not just the file.
bool sync_directory(const std::string& directory) {
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// A bare name means the current directory, never a search of PATH.
std::string program_path(const std::string& program) {
    return program.find('/') == std::string::npos ? "./" + program : program;
}

// The directory of this program's own file, symbolic links resolved; empty
// when it cannot be told.
std::string own_directory() {
    char* resolved = realpath("/proc/self/exe", nullptr);
    if (!resolved) return std::string();
    const std::string self = resolved;
    std::free(resolved);
    return split_path(self).directory;
}

bool is_file(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

// "a/b" gives "a" and "b", "/b" gives "/" and "b", and a bare "b" gives "." and "b", so the
// directory part is never empty and can be opened as it is.
path_parts split_path(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool same_name(const std::string& a, const std::string& b) {
    return a == b;
}

std::string resolved_name(const std::string& name) {
    return name;
}

FILE* open_file(const std::string& name, const char* mode) {
    return std::fopen(name.c_str(), mode);
}

file_identity identity_of(const std::string& name) {
    struct stat info {};
    if (stat(name.c_str(), &info) != 0) return {};
    return identity_from(info);
}

file_identity identity_of(FILE* open_file) {
    struct stat info {};
    if (!open_file || fstat(fileno(open_file), &info) != 0) return {};
    return identity_from(info);
}

// With own_kind a symbolic link is judged itself and counts as regular; without it the link is
// followed, so a dangling one is missing. ENOTDIR also means missing: a parent in the path is not
// a directory.
file_kind kind_of(const std::string& name, bool own_kind) {
    struct stat info {};
    const int rc = own_kind ? lstat(name.c_str(), &info) : stat(name.c_str(), &info);
    if (rc != 0) return errno == ENOENT || errno == ENOTDIR ? file_kind::missing : file_kind::unknown;
    if (S_ISREG(info.st_mode) || (own_kind && S_ISLNK(info.st_mode))) return file_kind::regular;
    if (S_ISDIR(info.st_mode)) return file_kind::directory;
    return file_kind::other;
}

bool remove_file(const std::string& name, bool& missing) {
    const bool removed = unlink(name.c_str()) == 0;
    missing = !removed && (errno == ENOENT || errno == ENOTDIR);
    return removed;
}

std::string last_error() {
    return std::strerror(errno);
}

bool sync_file(FILE* file) {
    // The flush comes first because fsync sees only what has left the stdio buffer.
    return std::fflush(file) == 0 && fsync(fileno(file)) == 0;
}

bool close_stream(FILE* file) {
    bool ok = std::fflush(file) == 0;
    ok = std::ferror(file) == 0 && ok;
    // fclose stands before ok so that the stream is closed even after an earlier error.
    return std::fclose(file) == 0 && ok;
}

FILE* create_fresh_file(const std::string& name) {
    // Unlinking the name leaves a linked file as it was; O_EXCL and
    // O_NOFOLLOW refuse whatever appears under the name in between.
    bool missing = false;
    struct stat info {};
    // A directory is left alone, and the open below then fails because the name exists.
    if (lstat(name.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) remove_file(name, missing);
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "wb");
    if (!file) close(fd);
    return file;
}

bool move_aside(const std::string& name, const char* prefix, std::string& kept, bool& missing) {
    missing = false;
    struct stat info {};
    if (lstat(name.c_str(), &info) != 0) {
        missing = errno == ENOENT || errno == ENOTDIR;
        return false;
    }
    // The placeholder reserves an unused name in the same directory, so the rename stays within
    // one file system.
    temp_file place;
    if (!create_temp_beside(name, prefix, place)) return false;
    std::fclose(place.file);
    // rename replaces the empty placeholder in one step.
    if (rename(name.c_str(), place.path.c_str()) != 0) {
        // unlink may overwrite errno, and the caller needs the reason the rename failed.
        const int saved = errno;
        unlink(place.path.c_str());
        errno = saved;
        return false;
    }
    kept = place.path;
    return true;
}

bool is_standard_output(const std::string& name) {
    struct stat out {};
    struct stat named {};
    // Only output redirected to a regular file can match; a terminal or a pipe gives false.
    if (fstat(STDOUT_FILENO, &out) != 0 || !S_ISREG(out.st_mode)) return false;
    if (stat(name.c_str(), &named) != 0) return false;
    return out.st_dev == named.st_dev && out.st_ino == named.st_ino;
}

bool facts_of(FILE* file, file_facts& facts) {
    struct stat info {};
    if (fstat(fileno(file), &info) != 0) return false;
    facts.size = static_cast<uint64_t>(info.st_size);
    facts.modified = static_cast<int64_t>(info.st_mtime);
    return true;
}

bool local_time(int64_t seconds, struct std::tm& local) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    return localtime_r(&t, &local) != nullptr;
}

namespace {

void set_interrupt_path(const std::string& path);

}  // namespace

bool create_temp_beside(const std::string& target, const char* prefix, temp_file& temp, bool remove_if_interrupted) {
    std::string pattern = split_path(target).directory + "/" + prefix + "XXXXXX";
    // Must come before the signals are blocked, since this call unblocks them at its end. The
    // empty path installs the handlers and drops any older path.
    if (remove_if_interrupted) remove_on_interrupt("");
    // Blocked from creation until the path is stored; a signal in between would leave a file that
    // the handler does not know of.
    block_signals(true);
    const int fd = mkstemp(pattern.data());
    const int saved = errno;
    if (fd >= 0 && remove_if_interrupted) set_interrupt_path(pattern);
    block_signals(false);
    if (fd < 0) {
        errno = saved;
        return false;
    }
    // The mode a new file would get; mkstemp makes it private.
    const mode_t mask = umask(0);
    // The mask can be read only by setting it, so it is put back at once. With 022 the file gets
    // mode 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    FILE* file = fdopen(fd, "w+b");
    if (!file) {
        const int fdopen_errno = errno;
        close(fd);
        unlink(pattern.c_str());
        errno = fdopen_errno;
        return false;
    }
    temp.path = pattern;
    temp.file = file;
    return true;
}

bool replace_file(const std::string& temp, const std::string& target, bool& synced) {
    synced = false;
    if (rename(temp.c_str(), target.c_str()) != 0) return false;
    // The result stays true when this sync fails, because the target is already replaced; synced
    // tells the two cases apart.
    synced = sync_directory(split_path(target).directory);
    return true;
}

namespace {

// With the signals blocked.
void set_interrupt_path(const std::string& path) {
    const std::size_t n = std::min(path.size(), sizeof interrupt_path - 1);
    std::memcpy(interrupt_path, path.data(), n);
    interrupt_path[n] = '\0';
    // An empty path leaves the flag 0, so the handler removes nothing.
    interrupt_path_set = n > 0 ? 1 : 0;
}

}  // namespace

void remove_on_interrupt(const std::string& path) {
    static bool installed = false;
    if (!installed) {
        struct sigaction action {};
        action.sa_handler = remove_and_exit;
        sigemptyset(&action.sa_mask);
        for (int s : handled_signals) sigaction(s, &action, nullptr);
        installed = true;
    }
    block_signals(true);
    set_interrupt_path(path);
    block_signals(false);
}

void forget_interrupt_file() {
    block_signals(true);
    interrupt_path_set = 0;
    block_signals(false);
}

bool directory_lock::lock_current_directory() {
    // flock treats a second open of the directory as another holder, so without this a repeated
    // call would wait for itself.
    unlock();
    // Not closed on exec: the archiver inherits the descriptor, and with it
    // the lock, which then lasts until the archiver ends too.
    const int fd = open(".", O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int rc;
    do {
        rc = flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        close(fd);
        return false;
    }
    handle_ = fd;
    return true;
}

void directory_lock::unlock() {
    if (handle_ >= 0) close(static_cast<int>(handle_));  // closing the descriptor drops the lock
    handle_ = -1;
}

program_start find_program(const std::string& program, const std::vector<std::string>&, const std::string& installed) {
    program_start start;
    const std::string here = program_path(program);
    if (access(here.c_str(), F_OK) == 0) {
        start.file = here;
    } else if (!installed.empty()) {
        // Beside bin/ as the package and `cmake --install` lay it out; never
        // a program beside this one, which in /usr/bin is another program.
        const std::string directory = own_directory();
        // From /usr/bin this gives /usr/bin/../lib/tonvex/ and the installed name.
        const std::string helper = directory + "/../lib/tonvex/" + installed;
        if (!directory.empty() && is_file(helper)) start.file = helper;
    }
    start.check = start.file.empty() ? start_check::not_found : start_check::ok;
    return start;
}

std::string program_file_names(const std::string& program) {
    return program;
}

int32_t run_and_wait(const program_start& start, const std::string& program, const std::vector<std::string>& args) {
    if (start.check != start_check::ok) return -1;
    const std::string& path = start.file;
    std::vector<char*> argv;
    // Two more than the arguments: the program name and the closing null. The pointers refer to
    // the caller's strings, which outlive the spawn.
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int wait_status = 0;
    pid_t waited;
    // A handled signal can interrupt the wait; trying again keeps the child's status from being
    // lost.
    do {
        waited = waitpid(pid, &wait_status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) return -1;
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    // A child killed by SIGKILL (9) gives 137, the same number as a child that exits with 137
    // itself.
    if (WIFSIGNALED(wait_status)) return signal_status_base + WTERMSIG(wait_status);
    return -1;
}

void prepare_console() {}

int run_main(int argc, char** argv, int (*program)(int, char**)) {
    prepare_console();
    return program(argc, argv);
}

}  // namespace platform
