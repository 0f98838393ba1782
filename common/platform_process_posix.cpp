#include "platform.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int signal_status_base = 128;  // as shells report a death by signal

constexpr int deferred_signals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void note_deferred_signal(int) {}

// While the started program runs, an interrupt (Ctrl+C reaches the whole
// process group) waits for it to end instead of ending this run, so that
// the run can still put the old file back. The program itself gets the
// default handling, as exec resets a caught signal.
class deferred_interrupts {
  public:
    deferred_interrupts() {
        struct sigaction noting {};
        noting.sa_handler = note_deferred_signal;
        sigemptyset(&noting.sa_mask);
        for (std::size_t i = 0; i < std::size(deferred_signals); ++i)
            sigaction(deferred_signals[i], &noting, &before_[i]);
    }
    ~deferred_interrupts() {
        for (std::size_t i = 0; i < std::size(deferred_signals); ++i)
            sigaction(deferred_signals[i], &before_[i], nullptr);
    }
    deferred_interrupts(const deferred_interrupts&) = delete;
    deferred_interrupts& operator=(const deferred_interrupts&) = delete;

  private:
    struct sigaction before_[std::size(deferred_signals)] {};
};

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

program_start find_program(const std::string& program, const std::vector<std::string>&, const std::string& installed) {
    program_start start;
    const std::string here = program_path(program);
    if (access(here.c_str(), F_OK) == 0) {
        start.file = here;
    } else if (!installed.empty()) {
        // Beside bin/ as the package and `cmake --install` lay it out; never
        // a program beside this one, which in /usr/bin is another program.
        const std::string directory = own_directory();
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
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    const deferred_interrupts deferred;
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

}  // namespace platform
