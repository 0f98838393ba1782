#include "archive_step.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

const char* const temp_file_name = "tonvex.bin";

namespace {

constexpr const char* archiver_program = "lha";
constexpr int signal_status_base = 128;  // as shells report a death by signal

// The directory part of a path ("." when it has none) and its last component.
void split_path(const std::string& path, std::string& directory, std::string& base) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        directory = ".";
        base = path;
    } else {
        directory = slash == 0 ? "/" : path.substr(0, slash);
        base = path.substr(slash + 1);
    }
}

}  // namespace

std::string select_output_name(const std::string& ym_file, bool compress, std::string& archive_name) {
    if (!compress) return ym_file;
    archive_name = ym_file;
    return temp_file_name;
}

archive_target_status check_archive_target(const std::string& archive_name) {
    struct stat link_info {};
    if (lstat(archive_name.c_str(), &link_info) == 0 && !S_ISREG(link_info.st_mode) && !S_ISLNK(link_info.st_mode)) {
        return archive_target_status::not_a_file;
    }
    std::string directory;
    std::string base;
    split_path(archive_name, directory, base);
    struct stat dir_info {};
    struct stat cwd_info {};
    if (base == temp_file_name && stat(directory.c_str(), &dir_info) == 0 && stat(".", &cwd_info) == 0 &&
        dir_info.st_dev == cwd_info.st_dev && dir_info.st_ino == cwd_info.st_ino) {
        return archive_target_status::is_temp_file;
    }
    return archive_target_status::ok;
}

int lock_working_directory() {
    const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int rc;
    do {
        rc = flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void unlock_working_directory(int lock_fd) {
    if (lock_fd >= 0) close(lock_fd);  // closing the descriptor drops the lock
}

int32_t run_and_wait(const std::string& program, const std::vector<std::string>& args) {
    // A bare name means the current directory, never a search of PATH.
    const std::string path = program.find('/') == std::string::npos ? "./" + program : program;

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;

    int wait_status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &wait_status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) return -1;
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return signal_status_base + WTERMSIG(wait_status);
    return -1;
}

bool run_archive_step(const std::string& archive_name) {
    const std::vector<std::string> args = {"m", "-h0", "-m", archive_name, temp_file_name};
    std::string archiver_args;
    for (const std::string& arg : args) {
        if (!archiver_args.empty()) archiver_args += ' ';
        archiver_args += arg;
    }
    std::printf("\nCompressing... (%s)\n", archiver_args.c_str());

    // Nothing there to remove is the normal first run, not a reason to warn.
    if (unlink(archive_name.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
        std::printf("\nWarning: Can't remove old file!\n");
    }

    // The archiver writes to the same output; ours must stand before its own.
    std::fflush(stdout);
    const int32_t status = run_and_wait(archiver_program, args);
    if (status == -1) {
        std::printf("\nError compressing!\n");
    } else if (status != 0) {
        std::printf("\nError compressing! (status %d)\n", status);
    }
    std::printf("\nTONVEX ");
    return status == 0;
}
