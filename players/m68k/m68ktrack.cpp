// m68ktrack [-count] [-whole] TRACK OUT: unpacks a packed track with the shipped
// 68000 routine, run by qemu's user-mode m68k emulator inside a small
// Linux test program (harness.s), and writes the bytes it gives to OUT: the
// same bytes decode writes to out_int.bin. With -whole the bytes come from
// trk_unpack, a buffer's room at a time. Status 0 when the track ends, 1
// when the routine refuses it (where decode refuses it), 2 when the run
// itself fails: a file, the emulator, a track too large, a register the
// routine keeps changed, a write outside its block.
//
// qemu counts no 68000 cycles. With -count it logs every instruction it
// runs; the routine's are counted per call, and timed by the 68000's
// tables (m68k_timing.hpp) from the routine's disassembly.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "m68k_harness.hpp"
#include "m68k_timing.hpp"

namespace {

constexpr off_t m68k_track_room = 2000000;  // bytes: TRACK_ROOM of harness.s
// The bytes a test track may give before the run counts as runaway, as
// z80track counts them.
constexpr uint64_t output_limit = 1u << 24;  // bytes

int fail(const char* name, const char* cause) {
    std::fprintf(stderr, "m68ktrack: %s: %s\n", name, cause);
    return 2;
}

// Instructions the routine runs in each call, from qemu's log of every
// instruction ("Trace 0: 0x... [00000000/80000258/...]": the second field
// is the address). A call begins where the address enters the routine.
struct call_counts {
    const std::map<uint32_t, m68k_instruction>* timing = nullptr;
    std::vector<unsigned long long> calls;  // instructions
    std::vector<unsigned long long> cycles;
    bool inside = false;
    unsigned long previous = 0;  // the last instruction of the routine, not yet timed

    void address(unsigned long pc) {
        if (inside) {
            const m68k_instruction& in = timing->at(static_cast<uint32_t>(previous));
            cycles.back() += pc == previous + in.length ? in.cycles : in.taken_cycles;
        }
        const bool in_routine = pc >= m68k_harness_trk_next && pc < m68k_harness_trk_code_end;
        if (in_routine && !inside) {
            calls.push_back(0);
            cycles.push_back(0);
        }
        if (in_routine) ++calls.back();
        inside = in_routine;
        previous = pc;
    }
};

// The lines of qemu's log as they come.
struct log_reader {
    call_counts& counts;
    std::string pending;
    void take(const char* chunk, std::size_t got) {
        pending.append(chunk, got);
        std::size_t start = 0, end;
        while ((end = pending.find('\n', start)) != std::string::npos) {
            const std::size_t slash = pending.find('/', start);
            if (slash < end) counts.address(std::strtoul(pending.c_str() + slash + 1, nullptr, 16));
            start = end + 1;
        }
        pending.erase(0, start);
    }
};

enum class pump_result { ok, write_failed, runaway };

// Copies what the test program writes (from `output`) into `out_fd`, at most
// output_limit bytes, and reads the log (from `log`, or -1) beside it, until
// both end.
pump_result pump(int output, int log, int out_fd, log_reader& reader) {
    static char chunk[1 << 16];
    uint64_t written = 0;
    pump_result result = pump_result::ok;
    pollfd fds[2] = {{output, POLLIN, 0}, {log, POLLIN, 0}};
    int open_fds = log >= 0 ? 2 : 1;
    while (open_fds > 0) {
        if (poll(fds, log >= 0 ? 2 : 1, -1) < 0) continue;
        for (pollfd& p : fds) {
            if (p.fd < 0 || p.revents == 0) continue;
            const ssize_t got = read(p.fd, chunk, sizeof chunk);
            if (got <= 0) {
                p.fd = -1;
                --open_fds;
                continue;
            }
            const auto n = static_cast<std::size_t>(got);
            if (p.fd == log) {
                reader.take(chunk, n);
                continue;
            }
            written += n;
            if (written > output_limit) return pump_result::runaway;
            if (result == pump_result::ok && write(out_fd, chunk, n) != got) result = pump_result::write_failed;
        }
    }
    return result;
}

constexpr int go_on = -1;  // a step's result when the run goes on

// TRACK opened as the test program's standard input, and OUT created. The
// test program reads at most its buffer's room and a byte: a directory, a
// device or a file larger than that is refused here.
int open_files(const char* track, const char* out, int& in_fd, int& out_fd) {
    in_fd = open(track, O_RDONLY);
    if (in_fd < 0) return fail(track, "cannot be opened");
    struct stat info {};
    if (fstat(in_fd, &info) != 0 || !S_ISREG(info.st_mode)) return fail(track, "not a regular file");
    if (info.st_size > m68k_track_room) return fail(track, "too large for the test program's buffer");
    out_fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out_fd < 0) return fail(out, "cannot be created");
    return go_on;
}

// Starts the test program under the emulator: the track on its standard
// input, its output into `output`'s pipe and, with `count`, the
// emulator's log of every instruction into `log`'s.
int start_emulator(int in_fd, const int (&output)[2], const int (&log)[2], bool count, bool whole, pid_t& pid) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    std::vector<std::string> args{M68K_EMULATOR};
    if (count) {
        posix_spawn_file_actions_adddup2(&actions, log[1], 3);
        posix_spawn_file_actions_addclose(&actions, log[0]);
        args.insert(args.end(), {"-singlestep", "-d", "exec,nochain", "-D", "/dev/fd/3"});
    }
    args.push_back(M68K_HARNESS);
    if (whole) args.push_back("whole");
    std::vector<char*> child_argv;
    child_argv.reserve(args.size() + 1);
    for (std::string& a : args) child_argv.push_back(a.data());
    child_argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid, child_argv[0], &actions, nullptr, child_argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in_fd);
    return spawned == 0 ? go_on : fail(M68K_EMULATOR, std::strerror(spawned));
}

// How the test program ended: 0 or 1 as the routine said, or the failure.
int outcome(const char* track, const char* out, int wait_status, pump_result pumped, bool closed) {
    if (pumped == pump_result::runaway) return fail(track, "more output than a test track gives");
    if (!WIFEXITED(wait_status)) return fail(track, "the emulated program was killed");
    const int status = WEXITSTATUS(wait_status);
    if (status == 3)
        return fail(track, "the routine changed a register it keeps, the stack, the track or memory outside its block");
    if (status == 4) return fail(track, "too large for the test program's buffer");
    if (status > 1) return fail(track, "the emulated program failed");
    if (!closed || pumped != pump_result::ok) return fail(out, "cannot be written");
    return status;
}

// The instructions and cycles of init and of each byte. The first call is
// trk_init, the last the one that ends the track. M68K_CALLS in the
// environment lists each byte's cycles on standard error.
void print_counts(const call_counts& counts, bool whole) {
    if (counts.calls.empty()) return;
    if (whole) {
        std::printf("init instructions %llu cycles %llu\n", counts.calls[0], counts.cycles[0]);
        return;
    }
    const bool list_calls = std::getenv("M68K_CALLS") != nullptr;
    unsigned long long total = 0, worst = 0, total_cycles = 0, worst_cycles = 0;
    const std::size_t bytes = counts.calls.size() >= 2 ? counts.calls.size() - 2 : 0;
    for (std::size_t i = 1; i <= bytes; ++i) {
        total += counts.calls[i];
        if (counts.calls[i] > worst) worst = counts.calls[i];
        total_cycles += counts.cycles[i];
        if (counts.cycles[i] > worst_cycles) worst_cycles = counts.cycles[i];
        if (list_calls) std::fprintf(stderr, "%llu\n", counts.cycles[i]);
    }
    const double n = bytes ? static_cast<double>(bytes) : 1.0;
    std::printf("bytes %zu\n", bytes);
    std::printf("init instructions %llu cycles %llu\n", counts.calls[0], counts.cycles[0]);
    std::printf("instructions per byte mean %.1f worst %llu\n", static_cast<double>(total) / n, worst);
    std::printf("cycles per byte mean %.1f worst %llu\n", static_cast<double>(total_cycles) / n, worst_cycles);
}

}  // namespace

int main(int argc, char** argv) {
    bool count = false, whole = false;
    while (argc > 1 && (std::strcmp(argv[1], "-count") == 0 || std::strcmp(argv[1], "-whole") == 0)) {
        (argv[1][1] == 'c' ? count : whole) = true;
        --argc, ++argv;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: m68ktrack [-count] [-whole] TRACK OUT\n");
        return 2;
    }
    const char* track = argv[1];
    const char* out = argv[2];
    int in_fd = -1, out_fd = -1;
    int step = open_files(track, out, in_fd, out_fd);
    if (step != go_on) return step;
    int log_pipe[2] = {-1, -1};
    if (count && pipe(log_pipe) != 0) return fail(track, "no pipe for the emulator's log");
    int output_pipe[2] = {-1, -1};
    if (pipe(output_pipe) != 0) return fail(track, "no pipe for the emulator's output");
    pid_t pid = 0;
    step = start_emulator(in_fd, output_pipe, log_pipe, count, whole, pid);
    if (step != go_on) return step;

    call_counts counts;
    std::map<uint32_t, m68k_instruction> timing;
    counts.timing = &timing;
    std::string unknown;
    if (count &&
        !read_m68k_timing(M68K_DISASSEMBLY, m68k_harness_trk_next, m68k_harness_trk_code_end, timing, unknown)) {
        return fail(M68K_DISASSEMBLY, ("no 68000 timing for " + unknown).c_str());
    }
    close(output_pipe[1]);
    if (count) close(log_pipe[1]);
    log_reader reader{counts, {}};
    const pump_result pumped = pump(output_pipe[0], log_pipe[0], out_fd, reader);
    if (pumped == pump_result::runaway) kill(pid, SIGKILL);
    close(output_pipe[0]);
    if (count) close(log_pipe[0]);
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    const bool closed = close(out_fd) == 0;
    const int status = outcome(track, out, wait_status, pumped, closed);
    if (status > 1) return status;
    if (count) print_counts(counts, whole);
    std::printf("%s\n", status == 0 ? "ended" : "refused");
    return status;
}
