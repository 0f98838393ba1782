// Speed and memory of tonvex and decode against the floor of their design.
//
//   tonvex_bench [--sizes 1,16,64] [--runs 5] [--dir DIR]
//
// Makes its inputs (dense PSG logs of the given sizes in MB, a packed track
// whose last run overshoots to about 16 MB of output, and the largest track
// the format allows for its length), then times every command as the median
// of the runs' wall times and reports the peak RSS of the slowest kind of run.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

struct measurement {
    double seconds;  // median wall time
    long peak_kb;    // largest peak RSS over the runs
};

bool save(const std::string& path, const bytes& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

// Runs a command once in `cwd` with its standard output on /dev/null; adds
// its wall time and peak RSS.
void run_once(const std::vector<std::string>& command, const std::string& cwd, std::vector<double>& times, long& peak) {
    {
        std::vector<char*> argv;
        argv.reserve(command.size() + 1);
        for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            const int null_fd = open("/dev/null", O_WRONLY);
            if (null_fd < 0 || chdir(cwd.c_str()) != 0) _exit(127);
            dup2(null_fd, 1);
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        struct rusage usage {};
        while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        const auto end = std::chrono::steady_clock::now();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "command failed: %s\n", command[0].c_str());
            std::exit(1);
        }
        times.push_back(std::chrono::duration<double>(end - start).count());
        peak = std::max(peak, usage.ru_maxrss);
    }
}

measurement median_of(std::vector<double> times, long peak) {
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], peak};
}

measurement measure(const std::vector<std::string>& command, const std::string& cwd, int runs) {
    std::vector<double> times;
    long peak = 0;
    for (int i = 0; i < runs; ++i) run_once(command, cwd, times, peak);
    return median_of(times, peak);
}

// A command and its floor, run in turns so that a change in the machine's
// load falls on both alike.
void measure_pair(const std::vector<std::string>& floor_command, const std::vector<std::string>& command,
                  const std::string& cwd, int runs, measurement& floor, measurement& real) {
    std::vector<double> floor_times;
    std::vector<double> times;
    long floor_peak = 0;
    long peak = 0;
    for (int i = 0; i < runs; ++i) {
        run_once(floor_command, cwd, floor_times, floor_peak);
        run_once(command, cwd, times, peak);
    }
    floor = median_of(floor_times, floor_peak);
    real = median_of(times, peak);
}

// About ten register writes per VBL, some pauses as 0xFE runs and some codes
// that name no register.
bytes dense_log(std::size_t target_bytes, unsigned seed) {
    std::mt19937 rng(seed);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same inputs on every run
    bytes log = {'P', 'S', 'G', 0x1A, 0, 0};
    log.resize(16, 0);
    while (log.size() < target_bytes) {
        const int writes = 8 + static_cast<int>(rng() % 5);
        for (int w = 0; w < writes; ++w) {
            const int r = rng() % 12 == 0 ? 14 + static_cast<int>(rng() % 240) : static_cast<int>(rng() % 14);
            log.push_back(static_cast<unsigned char>(r));
            log.push_back(static_cast<unsigned char>(rng()));
        }
        if (rng() % 16 == 0) {
            log.push_back(0xFE);
            log.push_back(static_cast<unsigned char>(1 + rng() % 10));
        } else {
            log.push_back(0xFF);
        }
    }
    return log;
}

struct bit_sink {
    bytes out;
    int used = 0;
    void bit(int b) {
        if (used == 0) out.push_back(0);
        if (b) out.back() = static_cast<unsigned char>(out.back() | (0x80 >> used));
        used = (used + 1) % 8;
    }
    void prefix(unsigned long count, int width) {
        bit(1);
        for (int i = 0; i < width - 3; ++i) bit(1);
        bit(0);
        for (int i = 0; i < width; ++i) bit(static_cast<int>((count >> i) & 1));
    }
};

// Track length 65535, one run of a 100-byte phrase repeated past it.
bytes overshooting_track(unsigned long repeats) {
    bytes t = {0xFF, 0xFF, 0x01, 0x81, 0x00, 0x00, 100};
    for (int i = 0; i < 100; ++i) t.push_back(static_cast<unsigned char>(i * 37));
    bit_sink bits;
    bits.prefix(repeats, 24);
    bits.bit(0);
    t.insert(t.end(), bits.out.begin(), bits.out.end());
    return t;
}

// 65535 runs of one byte each, every run in the widest prefix form and with
// codes of 1 to 125 bits: 0...01 for byte s (s zero bits), and 125 zeros.
bytes long_code_track() {
    constexpr int symbols = 126;
    bytes t = {0xFF, 0xFF, symbols};
    for (int s = 0; s < symbols - 1; ++s)
        t.insert(t.end(), {static_cast<unsigned char>(s + 1), 1, static_cast<unsigned char>(s)});
    t.insert(t.end(), {125, 0, symbols - 1});
    std::mt19937 rng(3);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same inputs on every run
    bit_sink bits;
    for (int i = 0; i < 65535; ++i) {
        const int s = static_cast<int>(rng() % symbols);
        bits.prefix(1, 31);
        if (s == symbols - 1) {
            for (int k = 0; k < 125; ++k) bits.bit(0);
        } else {
            for (int k = 0; k < s; ++k) bits.bit(0);
            bits.bit(1);
        }
    }
    t.insert(t.end(), bits.out.begin(), bits.out.end());
    return t;
}

long file_size(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

void row(const char* what, const char* input, double mb, const measurement& m, const measurement* floor) {
    char ratio[16] = "-";
    if (floor) std::snprintf(ratio, sizeof ratio, "%.2f", m.seconds / floor->seconds);
    std::printf("| %-22s | %-18s | %8.3f | %9.1f | %6s | %8.1f |\n", what, input, m.seconds, mb / m.seconds, ratio,
                static_cast<double>(m.peak_kb) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes = {1, 16, 64};
    int runs = 5;
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--sizes" && i + 1 < argc) {
            sizes.clear();
            for (char* p = argv[++i]; *p;) {
                sizes.push_back(static_cast<int>(std::strtol(p, &p, 10)));
                if (*p == ',') ++p;
            }
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, static_cast<int>(std::strtol(argv[++i], nullptr, 10)));
        } else if (arg == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else {
            std::printf("usage: tonvex_bench [--sizes 1,16,64] [--runs 5] [--dir DIR]\n");
            return 1;
        }
    }
    bool own_dir = false;
    if (dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tonvex-bench-XXXXXX";
        if (!mkdtemp(pattern.data())) return 1;
        dir = pattern;
        own_dir = true;
    }

    std::printf("%u cores; median of %d runs; peak RSS is the largest over the runs\n\n",
                std::thread::hardware_concurrency(), runs);
    std::printf("| %-22s | %-18s | %8s | %9s | %6s | %8s |\n", "command", "input", "seconds", "MB/s", "floor",
                "RSS MB");
    std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(24, '-').c_str(), std::string(20, '-').c_str(),
                std::string(10, '-').c_str(), std::string(11, '-').c_str(), std::string(8, '-').c_str(),
                std::string(10, '-').c_str());

    for (int mb : sizes) {
        const std::string log = dir + "/dense_" + std::to_string(mb) + "mb.psg";
        if (!save(log, dense_log(static_cast<std::size_t>(mb) << 20, static_cast<unsigned>(mb)))) return 1;
        const std::string name = "dense " + std::to_string(mb) + " MB";
        const double size_mb = static_cast<double>(file_size(log)) / (1 << 20);
        const measurement cat = measure({"/bin/cat", log}, dir, runs);
        row("cat > /dev/null", name.c_str(), size_mb, cat, nullptr);
        for (const char* layout : {"ym3", "ym5"}) {
            measurement floor{};
            measurement real{};
            measure_pair({FLOOR_CONVERT, layout, log, dir + "/floor.ym"},
                         {TONVEX_BINARY, std::string("-") + layout, log, dir + "/out.ym"}, dir, runs, floor, real);
            row((std::string("floor ") + layout).c_str(), name.c_str(), size_mb, floor, nullptr);
            row((std::string("tonvex -") + layout).c_str(), name.c_str(), size_mb, real, &floor);
            if (file_size(dir + "/floor.ym") != file_size(dir + "/out.ym")) {
                std::printf("output sizes differ for %s %s\n", layout, name.c_str());
                return 1;
            }
        }
    }

    const struct {
        const char* name;
        bytes track;
    } tracks[] = {
        {"overshoot ~16 MB", overshooting_track(167772)},
        {"65535 long codes", long_code_track()},
    };
    for (const auto& t : tracks) {
        const std::string path = dir + "/track.trk";
        if (!save(path, t.track)) return 1;
        measure({DECODE_BINARY, path}, dir, 1);  // once, for the output sizes
        const long listing = file_size(dir + "/out_int.asm");
        const long raw = file_size(dir + "/out_int.bin");
        measurement floor{};
        measurement real{};
        measure_pair({FLOOR_DECODE, std::to_string(listing), std::to_string(raw)}, {DECODE_BINARY, path}, dir, runs,
                     floor, real);
        const double out_mb = static_cast<double>(listing + raw) / (1 << 20);
        row("floor decode", t.name, out_mb, floor, nullptr);
        row("decode", t.name, out_mb, real, &floor);
    }
    std::printf("\nMB/s counts the log read for the converter and the bytes written for the decoder.\n");

    if (own_dir) {
        for (const char* f : {"floor.ym", "out.ym", "out_int.asm", "out_int.bin", "track.trk"})
            std::remove((dir + "/" + f).c_str());
        for (int mb : sizes) std::remove((dir + "/dense_" + std::to_string(mb) + "mb.psg").c_str());
        rmdir(dir.c_str());
    }
    return 0;
}
