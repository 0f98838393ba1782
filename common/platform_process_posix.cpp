#include "platform.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int signal_status_base = 128;  // as shells report a death by signal

constexpr int deferred_signals[] = {SIGINT, SIGTERM, SIGHUP};

// The last interrupt noted, and the program that run_and_wait runs (0: none).
volatile sig_atomic_t noted_signal = 0;
volatile sig_atomic_t running_child = 0;
// Whether a hold has SIGPIPE ignored that the program had not.
volatile sig_atomic_t pipe_ignored_by_hold = 0;
int holds = 0;

extern "C" void note_and_pass_on(int signal_number) {
    const int saved = errno;
    noted_signal = signal_number;
    const pid_t child = running_child;
    if (child > 0) kill(child, signal_number);
    errno = saved;
}

// While the started program runs, or a hold lasts, an interrupt waits for
// the program to end instead of ending this run, so that the run can still
// put the old file back. Ctrl+C reaches the whole process group; a signal
// to this process alone is passed on. The program itself gets the default
// handling, as exec resets a caught signal.
class deferred_interrupts {
  public:
    explicit deferred_interrupts(bool ignore_pipe) : ignore_pipe_(ignore_pipe) {
        struct sigaction noting {};
        noting.sa_handler = note_and_pass_on;
        sigemptyset(&noting.sa_mask);
        for (std::size_t i = 0; i < std::size(deferred_signals); ++i) {
            sigaction(deferred_signals[i], nullptr, &before_[i]);
            if (before_[i].sa_handler != SIG_IGN) sigaction(deferred_signals[i], &noting, nullptr);
        }
        if (ignore_pipe_) {
            struct sigaction ignoring {};
            ignoring.sa_handler = SIG_IGN;
            sigemptyset(&ignoring.sa_mask);
            sigaction(SIGPIPE, &ignoring, &pipe_before_);
            pipe_ignored_by_hold = pipe_before_.sa_handler != SIG_IGN ? 1 : 0;
        }
    }
    ~deferred_interrupts() {
        if (ignore_pipe_) {
            pipe_ignored_by_hold = 0;
            sigaction(SIGPIPE, &pipe_before_, nullptr);
        }
        for (std::size_t i = 0; i < std::size(deferred_signals); ++i)
            sigaction(deferred_signals[i], &before_[i], nullptr);
    }
    deferred_interrupts(const deferred_interrupts&) = delete;
    deferred_interrupts& operator=(const deferred_interrupts&) = delete;

  private:
    bool ignore_pipe_;
    struct sigaction before_[std::size(deferred_signals)]{};
    struct sigaction pipe_before_ {};
};

std::optional<deferred_interrupts> the_hold;

// A bare name means the current directory, never a search of PATH.
std::string program_path(const std::string& program) {
    return program.find('/') == std::string::npos ? "./" + program : program;
}

std::string started_as;  // argv[0]

constexpr const char* self_file = "/proc/self/exe";

bool is_file(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The directory this program was started from, as the name it was started
// by says, links not resolved: argv[0]'s own directory, or the directory
// on PATH that holds this very program when argv[0] is a bare name (the
// shell found it there). Empty when it cannot be told.
std::string started_directory() {
    if (started_as.find('/') != std::string::npos) return split_path(started_as).directory;
    const file_identity self = identity_of(self_file);
    const char* path = std::getenv("PATH");
    if (!path || started_as.empty() || !self.known) return std::string();
    std::string list = path;
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string directory = end > start ? list.substr(start, end - start) : ".";
        std::string candidate = directory;
        candidate += '/';
        candidate += started_as;
        if (identity_of(candidate) == self) return directory;
        start = end + 1;
    }
    return std::string();
}

// The directory of this program's own file, symbolic links resolved; empty
// when it cannot be told.
std::string own_directory() {
    char* resolved = realpath(self_file, nullptr);
    if (!resolved) return std::string();
    const std::string self = resolved;
    std::free(resolved);
    return split_path(self).directory;
}

// The installed helper beside bin/, as the package and `cmake --install`
// lay it out; never a program beside this one, which in /usr/bin is
// another program.
std::string installed_helper(const std::string& installed) {
    const std::string started = started_directory();
    // The parent taken from the name, not through the file system, where
    // a bin that is a link leads elsewhere.
    if (!started.empty()) {
        std::string helper = split_path(started).directory + "/lib/tonvex/";
        helper += installed;
        if (is_file(helper)) return helper;
    }
    const std::string own = own_directory();
    if (own.empty()) return std::string();
    std::string helper = own + "/../lib/tonvex/";
    helper += installed;
    return is_file(helper) ? helper : std::string();
}

}  // namespace

void note_started_as(const char* argv0) {
    started_as = argv0 ? argv0 : "";
}

program_start find_program(const std::string& program, const std::vector<std::string>&, const std::string& installed) {
    program_start start;
    const std::string here = program_path(program);
    struct stat info {};
    if (stat(here.c_str(), &info) == 0) {
        start.file = here;
        const bool runnable = S_ISREG(info.st_mode) && access(here.c_str(), X_OK) == 0;
        start.check = runnable ? start_check::ok : start_check::not_runnable;
        start.cause = S_ISDIR(info.st_mode)   ? "a directory"
                      : S_ISREG(info.st_mode) ? "no permission to run it"
                                              : "not a program file";
        return start;
    }
    if (!installed.empty()) start.file = installed_helper(installed);
    start.check = start.file.empty() ? start_check::not_found : start_check::ok;
    return start;
}

std::string program_file_names(const std::string& program) {
    return program;
}

interrupt_hold::interrupt_hold() {
    if (holds++ > 0) return;
    noted_signal = 0;
    the_hold.emplace(true);
}

interrupt_hold::~interrupt_hold() {
    if (--holds > 0) return;
    the_hold.reset();
}

bool interrupt_hold::interrupted() const {
    return noted_signal != 0;
}

int32_t run_and_wait(const program_start& start, const std::string& program, const std::vector<std::string>& args) {
    if (start.check != start_check::ok) return -1;
    if (holds == 0) noted_signal = 0;
    const deferred_interrupts deferred(false);
    // An interrupt before the start: the program is not started at all.
    if (noted_signal != 0) return -1;
    const std::string& path = start.file;
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    // The program gets SIGPIPE's default handling when a hold ignores it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (pipe_ignored_by_hold) {
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    }
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return -1;
    running_child = pid;
    // An interrupt that came while it was being started.
    const int early = noted_signal;
    if (early != 0) kill(pid, early);
    // Its end is waited for without reaping it, so that no interrupt is
    // passed on to another process that gets its number.
    siginfo_t ended{};
    while (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    running_child = 0;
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
