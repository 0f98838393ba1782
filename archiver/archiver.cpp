#include "archiver.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "archive_writer.hpp"
#include "lha_exit_status.hpp"
#include "lha_header.hpp"

namespace {

const char usage_line[] = "usage: lha m -h0 -m ARCHIVE FILE\n";

// One line on standard error naming the file and the cause.
int fail(const std::string& file, const std::string& cause) {
    std::fprintf(stderr, "lha: %s: %s\n", file.c_str(), cause.c_str());
    return lha_exit_failure;
}

std::string errno_text() {
    return std::strerror(errno);
}

// The temporary archive, for the signal handler to remove. Fixed storage,
// because the handler may do nothing that allocates.
char temp_path[4096];
volatile sig_atomic_t temp_exists = 0;

extern "C" void remove_temp_and_exit(int signal_number) {
    if (temp_exists) unlink(temp_path);
    _exit(128 + signal_number);
}

constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP};

void block_signals(bool block) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : handled_signals) sigaddset(&set, s);
    sigprocmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void install_handlers() {
    struct sigaction action {};
    action.sa_handler = remove_temp_and_exit;
    sigemptyset(&action.sa_mask);
    for (int s : handled_signals) sigaction(s, &action, nullptr);
}

void remove_temp() {
    block_signals(true);
    if (temp_exists) unlink(temp_path);
    temp_exists = 0;
    block_signals(false);
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_name_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads to the end; `expected` is the size the file had, which saves
// growing the buffer step by step.
bool read_whole_file(int fd, std::size_t expected, std::vector<uint8_t>& data) {
    data.resize(expected + 1);
    std::size_t at = 0;
    for (;;) {
        if (data.size() == at) data.resize(data.size() * 2);
        const ssize_t n = read(fd, data.data() + at, data.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        at += static_cast<std::size_t>(n);
    }
    data.resize(at);
    return true;
}

bool sync_directory(const std::string& directory) {
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// Writes, checks and syncs the archive under temp_path; the caller renames it.
int write_checked_archive(const std::string& archive, FILE* out, const archive_entry& entry) {
    switch (write_archive(out, entry)) {
    case archive_status::ok: break;
    case archive_status::too_large: return fail(archive, "the packed data would reach 4 GiB, more than LHA can hold");
    case archive_status::write_error: return fail(archive, "cannot write the archive: " + errno_text());
    }
    std::string problem;
    if (!archive_holds(out, entry, problem)) return fail(archive, "the archive does not read back: " + problem);
    if (fsync(fileno(out)) != 0) return fail(archive, "cannot write the archive: " + errno_text());
    return lha_exit_ok;
}

int move_into_archive(const std::string& archive, const std::string& file) {
    const std::string name = base_name_of(file);
    if (name.size() > max_level0_name)
        return fail(file, "the name has more than 233 bytes, which a level-0 header cannot hold");

    const int in = open(file.c_str(), O_RDONLY | O_NONBLOCK);
    if (in < 0) return fail(file, errno_text());
    struct stat file_info {};
    if (fstat(in, &file_info) != 0 || !S_ISREG(file_info.st_mode)) {
        close(in);
        return fail(file, "not a regular file");
    }
    if (static_cast<uint64_t>(file_info.st_size) > max_entry_size) {
        close(in);
        return fail(file, "4 GiB or more, more than LHA can hold");
    }
    struct stat archive_info {};
    if (stat(archive.c_str(), &archive_info) == 0) {
        if (!S_ISREG(archive_info.st_mode)) {
            close(in);
            return fail(archive, "exists and is not a regular file");
        }
        if (archive_info.st_dev == file_info.st_dev && archive_info.st_ino == file_info.st_ino) {
            close(in);
            return fail(archive, "the same file as " + file);
        }
    } else if (errno != ENOENT) {
        close(in);
        return fail(archive, errno_text());
    }

    std::vector<uint8_t> data;
    const bool read_ok = read_whole_file(in, static_cast<std::size_t>(file_info.st_size), data);
    close(in);
    if (!read_ok) return fail(file, "cannot read: " + errno_text());

    const std::string directory = directory_of(archive);
    const std::string pattern = directory + "/.lha-XXXXXX";
    if (pattern.size() >= sizeof temp_path) return fail(archive, "the name is too long");
    std::memcpy(temp_path, pattern.c_str(), pattern.size() + 1);
    block_signals(true);
    const int fd = mkstemp(temp_path);
    if (fd >= 0) temp_exists = 1;
    const int saved_errno = errno;
    block_signals(false);
    if (fd < 0) {
        errno = saved_errno;
        return fail(archive, "cannot create a file in " + directory + ": " + errno_text());
    }
    // The mode a new file would get; mkstemp makes it private.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);

    FILE* out = fdopen(fd, "w+b");
    if (!out) {
        close(fd);
        remove_temp();
        return fail(archive, "cannot write the archive: " + errno_text());
    }
    const archive_entry entry{name, data.data(), data.size(), dos_time_of(file_info.st_mtime)};
    int status = write_checked_archive(archive, out, entry);
    if (std::fclose(out) != 0 && status == lha_exit_ok)
        status = fail(archive, "cannot write the archive: " + errno_text());
    if (status != lha_exit_ok) {
        remove_temp();
        return status;
    }

    block_signals(true);
    const bool renamed = rename(temp_path, archive.c_str()) == 0;
    const int rename_errno = errno;
    if (renamed) temp_exists = 0;
    block_signals(false);
    if (!renamed) {
        remove_temp();
        errno = rename_errno;
        return fail(archive, "cannot replace: " + errno_text());
    }
    if (!sync_directory(directory))
        return fail(archive, "written, but its directory cannot be synced: " + errno_text());
    if (unlink(file.c_str()) != 0)
        return fail(file, "archived in " + archive + ", but cannot be removed: " + errno_text());
    return lha_exit_ok;
}

}  // namespace

int lha_main(int argc, char** argv) {
    const bool valid = argc == 6 && std::strcmp(argv[1], "m") == 0 && std::strcmp(argv[2], "-h0") == 0 &&
                       std::strcmp(argv[3], "-m") == 0 && argv[4][0] != '\0' && argv[5][0] != '\0';
    if (!valid) {
        std::fputs(usage_line, stderr);
        return lha_exit_usage;
    }
    install_handlers();
    return move_into_archive(argv[4], argv[5]);
}
