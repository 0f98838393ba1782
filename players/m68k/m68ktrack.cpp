// m68ktrack -tune DIR [-loop L] [-writes OUT]: plays a tune through the frame
// routine (see below).
// m68ktrack [-count] [-whole | -ahead] TRACK OUT: unpacks a packed track with the shipped
// 68000 routine, run by qemu's user-mode m68k emulator inside a small
// Linux test program (harness.s), and writes the bytes it gives to OUT: the
// same bytes decode writes to out_int.bin. With -ahead each byte's call of
// trk_next follows a call of trk_ahead, which reads the next run early.
// With -whole the bytes come from
// trk_unpack, a buffer's room at a time. Status 0 when the track ends, 1
// when the routine refuses it (where decode refuses it), 2 when the run
// itself fails: a file, the emulator, a track too large, a register the
// routine keeps changed, a write outside its block.
//
// qemu counts no 68000 cycles. With -count it logs every instruction it
// runs; the routine's are counted per call, and timed by the 68000's
// tables (m68k_timing.hpp) from the routine's disassembly.

#include <errno.h>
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
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "m68k_frame_harness.hpp"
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
    uint32_t begin = m68k_harness_trk_next, end = m68k_harness_trk_code_end;  // the routine's code
    std::vector<unsigned long long> calls;                                    // instructions
    std::vector<unsigned long long> cycles;
    bool inside = false;
    unsigned long previous = 0;  // the last instruction of the routine, not yet timed

    void address(unsigned long pc) {
        if (inside) {
            const m68k_instruction& in = timing->at(static_cast<uint32_t>(previous));
            cycles.back() += pc == previous + in.length ? in.cycles : in.taken_cycles;
        }
        const bool in_routine = pc >= begin && pc < end;
        if (in_routine && !inside) {
            calls.push_back(0);
            cycles.push_back(0);
        }
        if (in_routine) ++calls.back();
        inside = in_routine;
        previous = pc;
    }
};

// The lines of qemu's log as they come, each given to `line`.
struct log_reader {
    std::function<void(const char*, const char*)> line;  // the line's first byte and its end
    std::string pending;
    void take(const char* chunk, std::size_t got) {
        pending.append(chunk, got);
        std::size_t start = 0, end;
        while ((end = pending.find('\n', start)) != std::string::npos) {
            line(pending.c_str() + start, pending.c_str() + end);
            start = end + 1;
        }
        pending.erase(0, start);
    }
};

// An exec line ("Trace 0: 0x... [00000000/80000258/...]": the second field
// is the address) to the counts.
std::function<void(const char*, const char*)> counting(call_counts& counts) {
    return [&counts](const char* line, const char* end) {
        const char* slash = static_cast<const char*>(std::memchr(line, '/', static_cast<std::size_t>(end - line)));
        if (slash) counts.address(std::strtoul(slash + 1, nullptr, 16));
    };
}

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
int start_emulator(int in_fd, const int (&output)[2], const int (&log)[2], bool count, const char* mode, pid_t& pid) {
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
    if (mode[0]) args.push_back(mode);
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

// -tune DIR: the 14 tracks r0.trk to r13.trk that trackpack -tune wrote,
// played through the frame routine (psg_frame.s) in its test program
// (frame_harness.s) as a player plays them, one frame_play a frame; prints
// what each frame costs, from the call to the return with the chip writes,
// in cycles of the 68000 as above, and the share of a 50 Hz ST frame.
// With -loop L the tune goes on from frame L after its end, for one more
// pass; with -writes OUT each frame's chip writes go to OUT, a line a
// frame of "RR=VV" pairs (register, value, in hex), from a second run that
// logs the registers at each write (qemu's CPU state at the instruction).
constexpr double st_frame_cycles = 160256;  // 8,012,800 Hz / 50
constexpr int tune_streams = 14;

struct tune_input {
    std::vector<uint8_t> bytes;  // the test program's standard input
    unsigned long frames = 0;    // the tune's
    unsigned long played = 0;    // frames to play
};

void put_long(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

int read_tune(const std::string& dir, long loop, tune_input& tune) {
    std::vector<std::vector<uint8_t>> tracks(tune_streams);
    for (int r = 0; r < tune_streams; ++r) {
        const std::string name = dir + "/r" + std::to_string(r) + ".trk";
        FILE* f = std::fopen(name.c_str(), "rb");
        if (!f) return fail(name.c_str(), "cannot be opened");
        char chunk[65536];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
            tracks[r].insert(tracks[r].end(), chunk, chunk + got);
            if (tracks[r].size() > static_cast<std::size_t>(m68k_track_room)) {
                std::fclose(f);
                return fail(name.c_str(), "too large for the test program's buffer");
            }
        }
        std::fclose(f);
    }
    tune.frames = tracks[0].size() >= 2 ? (tracks[0][0] << 8 | tracks[0][1]) : 0;
    const bool loops = loop >= 0 && static_cast<unsigned long>(loop) < tune.frames;
    tune.played = loops ? 2 * tune.frames - static_cast<unsigned long>(loop) : tune.frames;
    put_long(tune.bytes, static_cast<uint32_t>(loops ? loop : -1));
    put_long(tune.bytes, static_cast<uint32_t>(tune.played));
    for (const auto& t : tracks) put_long(tune.bytes, static_cast<uint32_t>(t.size()));
    for (const auto& t : tracks) tune.bytes.insert(tune.bytes.end(), t.begin(), t.end());
    return go_on;
}

// Runs the frame test program on `input` with qemu's log options `log`,
// each line of the log to `line`; the test program's exit status, or -1.
int run_frames(const std::vector<uint8_t>& input, const std::vector<std::string>& log,
               const std::function<void(const char*, const char*)>& line) {
    char name[] = "/tmp/m68ktrack-XXXXXX";
    const int in_fd = mkstemp(name);
    if (in_fd < 0) return -1;
    unlink(name);
    const bool written = write(in_fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
    if (!written || lseek(in_fd, 0, SEEK_SET) != 0) {
        close(in_fd);
        return -1;
    }
    int log_pipe[2];
    if (pipe(log_pipe) != 0) {
        close(in_fd);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, log_pipe[1], 3);
    posix_spawn_file_actions_addclose(&actions, log_pipe[0]);
    std::vector<std::string> args{M68K_EMULATOR, "-singlestep"};
    args.insert(args.end(), log.begin(), log.end());
    args.insert(args.end(), {"-D", "/dev/fd/3", M68K_FRAME_HARNESS});
    std::vector<char*> child_argv;
    child_argv.reserve(args.size() + 1);
    for (std::string& a : args) child_argv.push_back(a.data());
    child_argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, child_argv[0], &actions, nullptr, child_argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in_fd);
    close(log_pipe[1]);
    if (spawned != 0) {
        close(log_pipe[0]);
        return -1;
    }
    log_reader reader{line, {}};
    char chunk[1 << 16];
    ssize_t got;
    while ((got = read(log_pipe[0], chunk, sizeof chunk)) != 0) {
        if (got > 0)
            reader.take(chunk, static_cast<std::size_t>(got));
        else if (errno != EINTR)
            break;
    }
    close(log_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string hex_range(uint32_t from, uint32_t length) {
    char text[40];
    std::snprintf(text, sizeof text, "0x%x+0x%x", from, length);
    return text;
}

int harness_failure(const char* dir, int status) {
    if (status == 1) return fail(dir, "the routine refuses a track");
    if (status == 3) return fail(dir, "the routine changed a register it keeps or the stack");
    if (status == 4) return fail(dir, "too large for the test program's buffer");
    return fail(dir, "the emulated program failed");
}

// Each frame's writes, from the CPU states qemu logs at the chip writes
// (the instructions "movel %dN,%fp@" of the routine: N is the register
// that holds the long) and at frame_mark, after each frame.
int log_writes(const char* dir, const tune_input& tune, const char* out) {
    std::map<uint32_t, int> writes;  // a write's address, its data register
    FILE* dis = std::fopen(M68K_FRAME_DISASSEMBLY, "r");
    if (!dis) return fail(M68K_FRAME_DISASSEMBLY, "cannot be opened");
    char text[512];
    while (std::fgets(text, sizeof text, dis)) {
        char* after = nullptr;
        const unsigned long address = std::strtoul(text, &after, 16);
        const char* form = "\tmovel %d?,%fp@\n";  // ? the register's number
        bool is_write = after != text && *after++ == ':' && std::strlen(after) == std::strlen(form);
        for (std::size_t i = 0; is_write && form[i]; ++i)
            is_write = form[i] == '?' ? after[i] >= '0' && after[i] <= '7' : form[i] == after[i];
        if (is_write && address >= m68k_frame_harness_frame_init && address < m68k_frame_harness_frame_code_end) {
            writes[static_cast<uint32_t>(address)] = after[9] - '0';
        }
    }
    std::fclose(dis);
    std::string filter = hex_range(m68k_frame_harness_frame_mark, 2);
    for (const auto& w : writes) filter += "," + hex_range(w.first, 2);
    FILE* o = std::fopen(out, "w");
    if (!o) return fail(out, "cannot be created");
    uint32_t d[8] = {};
    bool first = true;
    const int status =
        run_frames(tune.bytes, {"-d", "cpu,nochain", "-dfilter", filter}, [&](const char* line, const char*) {
            // "D3 = 0000ff00   A3 = ...", and "PC = 800002b2   SR = ...".
            if (line[0] == 'D' && line[1] >= '0' && line[1] <= '7' && std::strncmp(line + 2, " = ", 3) == 0) {
                d[line[1] - '0'] = static_cast<uint32_t>(std::strtoul(line + 5, nullptr, 16));
            } else if (std::strncmp(line, "PC = ", 5) == 0) {
                const unsigned long pc = std::strtoul(line + 5, nullptr, 16);
                if (pc == m68k_frame_harness_frame_mark) {
                    std::fputc('\n', o);
                    first = true;
                } else {
                    const auto w = writes.find(static_cast<uint32_t>(pc));
                    if (w == writes.end()) return;
                    const uint32_t b = d[w->second];
                    std::fprintf(o, "%s%02X=%02X", first ? "" : " ", static_cast<unsigned>(b >> 24),
                                 static_cast<unsigned>((b >> 8) & 0xFF));
                    first = false;
                }
            }
        });
    const bool closed = std::fclose(o) == 0;
    if (status != 0) return harness_failure(dir, status);
    if (!closed) return fail(out, "cannot be written");
    return go_on;
}

int play_tune_dir(const char* dir, long loop, const char* writes_out) {
    tune_input tune;
    int step = read_tune(dir, loop, tune);
    if (step != go_on) return step;
    std::map<uint32_t, m68k_instruction> timing;
    std::string unknown;
    const uint32_t begin = m68k_frame_harness_frame_init, end = m68k_frame_harness_frame_code_end;
    if (!read_m68k_timing(M68K_FRAME_DISASSEMBLY, begin, end, timing, unknown)) {
        return fail(M68K_FRAME_DISASSEMBLY, ("no 68000 timing for " + unknown).c_str());
    }
    call_counts counts;
    counts.timing = &timing;
    counts.begin = begin;
    counts.end = end;
    // Only the routine's instructions are logged, and the two marks that
    // end frame_init's call and each frame_play's.
    const std::string filter = hex_range(begin, end - begin) + "," + hex_range(m68k_frame_harness_init_mark, 2) + "," +
                               hex_range(m68k_frame_harness_frame_mark, 2);
    const int status = run_frames(tune.bytes, {"-d", "exec,nochain", "-dfilter", filter}, counting(counts));
    if (status != 0) return harness_failure(dir, status);
    if (counts.cycles.size() != tune.played + 1) return fail(dir, "the frames were not all played");
    unsigned long long total = 0, worst = 0;
    std::size_t worst_at = 0;
    for (std::size_t f = 1; f < counts.cycles.size(); ++f) {
        total += counts.cycles[f];
        if (counts.cycles[f] > worst) worst = counts.cycles[f], worst_at = f - 1;
    }
    if (writes_out) {
        step = log_writes(dir, tune, writes_out);
        if (step != go_on) return step;
    }
    const double n = static_cast<double>(tune.played);
    std::printf("frames %lu\n", tune.played);
    std::printf("init cycles %llu\n", counts.cycles[0]);
    std::printf("cycles per frame mean %.0f (%.2f %%) worst %llu (%.2f %%) in frame %zu\n",
                static_cast<double>(total) / n, 100.0 * static_cast<double>(total) / n / st_frame_cycles, worst,
                100.0 * static_cast<double>(worst) / st_frame_cycles, worst_at);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "-tune") == 0) {
        const char* dir = argv[2];
        long loop = -1;
        const char* writes = nullptr;
        for (int i = 3; i + 1 < argc; i += 2) {
            if (std::strcmp(argv[i], "-loop") == 0) {
                loop = std::strtol(argv[i + 1], nullptr, 10);
            } else if (std::strcmp(argv[i], "-writes") == 0) {
                writes = argv[i + 1];
            } else {
                argc = 0;
            }
        }
        if (argc % 2 == 1) return play_tune_dir(dir, loop, writes);
    }
    bool count = false, whole = false, ahead = false;
    while (argc > 1 && (std::strcmp(argv[1], "-count") == 0 || std::strcmp(argv[1], "-whole") == 0 ||
                        std::strcmp(argv[1], "-ahead") == 0)) {
        (argv[1][1] == 'c' ? count : argv[1][1] == 'w' ? whole : ahead) = true;
        --argc, ++argv;
    }
    if (argc != 3) {
        std::fprintf(
            stderr,
            "usage: m68ktrack [-count] [-whole | -ahead] TRACK OUT, or m68ktrack -tune DIR [-loop L] [-writes OUT]\n");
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
    step = start_emulator(in_fd, output_pipe, log_pipe, count, whole ? "whole" : ahead ? "ahead" : "", pid);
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
    log_reader reader{counting(counts), {}};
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
