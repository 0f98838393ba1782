#include "platform.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int signal_status_base = 128;  // as shells report a death by signal

// The file an interrupt removes. Fixed storage, because a signal handler may
// do nothing that allocates.
char interrupt_path[4096];

volatile sig_atomic_t interrupt_path_set = 0;

// SIGPIPE too: a run whose standard output is a pipe that its reader has
// closed dies of its next write, and must not leave its work file behind.
constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Limited to calls that are async-signal-safe: _exit skips atexit handlers and stdio flushing,
// which could deadlock here. SIGINT (2) ends with status 130.
extern "C" void remove_and_exit(int signal_number) {
    if (interrupt_path_set) unlink(interrupt_path);
    _exit(signal_status_base + signal_number);
}

void block_signals(bool block) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : handled_signals) sigaddset(&set, s);
    sigprocmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

bool sync_directory_now(const std::string& directory) {
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// With the signals blocked.
void set_interrupt_path(const std::string& path) {
    const std::size_t n = std::min(path.size(), sizeof interrupt_path - 1);
    std::memcpy(interrupt_path, path.data(), n);
    interrupt_path[n] = '\0';
    // An empty path disarms the removal but leaves the handlers installed.
    interrupt_path_set = n > 0 ? 1 : 0;
}

}  // namespace

bool create_temp_beside(const std::string& target, const char* prefix, temp_file& temp, bool remove_if_interrupted) {
    std::string pattern = split_path(target).directory + "/" + prefix + "XXXXXX";
    // Installs the handlers and drops any earlier path before the file exists, so a signal held
    // back during creation finds the new path once unblocked.
    if (remove_if_interrupted) remove_on_interrupt("");
    block_signals(true);
    // mkstemp writes the chosen suffix into pattern, which from here on is the real name.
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
    if (!disk().rename_over(temp, target, 0)) return false;
    synced = disk().sync_directory(split_path(target).directory);
    return true;
}

bool disk_calls::rename_over(const std::string& from, const std::string& to, unsigned long) {
    return rename(from.c_str(), to.c_str()) == 0;
}

bool disk_calls::sync_directory(const std::string& directory) {
    return sync_directory_now(directory);
}

void remove_on_interrupt(const std::string& path) {
    static bool installed = false;
    if (!installed) {
        struct sigaction action {};
        action.sa_handler = remove_and_exit;
        sigemptyset(&action.sa_mask);
        for (int s : handled_signals) sigaddset(&action.sa_mask, s);
        for (int s : handled_signals) {
            // A signal the program was started with ignored (nohup's SIGHUP,
            // a background job's SIGINT, a caller's SIGPIPE) stays ignored.
            struct sigaction before {};
            sigaction(s, nullptr, &before);
            if (before.sa_handler != SIG_IGN) sigaction(s, &action, nullptr);
        }
        installed = true;
    }
    block_signals(true);
    set_interrupt_path(path);
    block_signals(false);
}

void forget_interrupt_file() {
    block_signals(true);
    // The flag alone disarms the handler; the old path stays in the buffer.
    interrupt_path_set = 0;
    block_signals(false);
}

bool move_aside(const std::string& name, const char* prefix, std::string& kept, bool& missing) {
    missing = false;
    struct stat info {};
    // lstat looks at the name itself, so a dangling symbolic link counts as present and is moved
    // as a link.
    if (lstat(name.c_str(), &info) != 0) {
        missing = errno == ENOENT || errno == ENOTDIR;
        return false;
    }
    temp_file place;
    // Reserves a unique name, without registering it for removal, since it will soon hold the old
    // file.
    if (!create_temp_beside(name, prefix, place)) return false;
    std::fclose(place.file);
    // rename replaces the empty placeholder in one step.
    if (rename(name.c_str(), place.path.c_str()) != 0) {
        const int saved = errno;
        unlink(place.path.c_str());
        errno = saved;
        return false;
    }
    kept = place.path;
    return true;
}

bool restore_file(const std::string& kept, const std::string& name, bool& occupied) {
    occupied = false;
    // The flag makes the check for an existing name and the rename one atomic step.
    int rc = renameat2(AT_FDCWD, kept.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the flag: a second link, which fails on a
        // name that exists, then the kept name goes.
        rc = link(kept.c_str(), name.c_str());
        if (rc == 0) unlink(kept.c_str());
    }
    if (rc != 0) {
        occupied = errno == EEXIST;
        return false;
    }
    disk().sync_directory(split_path(name).directory);
    return true;
}

}  // namespace platform
