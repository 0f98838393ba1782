// Speed and memory of the programs, tonvex and decode against the floor of
// their design.
//
//   tonvex_bench [--sizes 1,16,64] [--runs 5] [--cpu N] [--dir DIR] [--corpus DIR]
//
// Makes its inputs: PSG logs of the given sizes in MB, dense random ones (the
// hard case: every register at random) and ones shaped like real music (the
// examples' events repeated); a packed track whose last run overshoots to
// about 16 MB of output; the largest track the format allows for its length;
// and for the archiver a 16 MiB YM5 file of the examples. It pins itself, and
// so every command it starts, to one CPU. A command and its floor run in
// turns, command, floor, command; each turn gives one ratio of CPU times
// (the mean of the two command runs over the floor's run), and the table
// shows the median ratio and the spread of all of them.
//
// Last, the packer on the project's examples and on a corpus of real tunes
// (by default ../shared/corpus beside the source tree; a missing corpus
// leaves that table out and says so).

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <random>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "packer.hpp"
#include "stream_input.hpp"

namespace {

using bytes = std::vector<unsigned char>;

struct run_time {
    double wall;  // seconds
    double cpu;   // user + system seconds
};

struct measurement {
    double seconds = 0;  // median wall time
    long peak_kb = 0;    // largest peak RSS over the runs
    // Against a floor: the median and the spread of the per-turn ratios.
    double ratio = 0, ratio_min = 0, ratio_max = 0;
};

bool save(const std::string& path, const bytes& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

bytes load(const std::string& path) {
    bytes data;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return data;
    int c;
    while ((c = std::getc(f)) != EOF) data.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
    return data;
}

double seconds_of(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Runs a command once in `cwd` with its standard output on /dev/null, and
// returns its times; raises `peak` to its peak RSS.
run_time run_once(const std::vector<std::string>& command, const std::string& cwd, long& peak) {
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // A forked child starts with this process's resident pages, and its peak
    // RSS counts them until it execs: give back what is free first.
    malloc_trim(0);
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
    peak = std::max(peak, usage.ru_maxrss);
    return {std::chrono::duration<double>(end - start).count(),
            seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime)};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

measurement measure(const std::vector<std::string>& command, const std::string& cwd, int runs) {
    std::vector<double> walls;
    walls.reserve(static_cast<std::size_t>(runs));
    measurement m;
    for (int i = 0; i < runs; ++i) walls.push_back(run_once(command, cwd, m.peak_kb).wall);
    m.seconds = median(walls);
    return m;
}

// A command against its floor, in turns of command, floor, command, so that
// a change in the machine's load falls on both alike.
void measure_pair(const std::vector<std::string>& floor_command, const std::vector<std::string>& command,
                  const std::string& cwd, int runs, measurement& floor, measurement& real) {
    std::vector<double> floor_walls;
    std::vector<double> walls;
    std::vector<double> ratios;
    for (int i = 0; i < runs; ++i) {
        const run_time a = run_once(command, cwd, real.peak_kb);
        const run_time f = run_once(floor_command, cwd, floor.peak_kb);
        const run_time b = run_once(command, cwd, real.peak_kb);
        walls.push_back(a.wall);
        walls.push_back(b.wall);
        floor_walls.push_back(f.wall);
        ratios.push_back((a.cpu + b.cpu) / 2 / std::max(f.cpu, 1e-6));
    }
    floor.seconds = median(floor_walls);
    real.seconds = median(walls);
    real.ratio = median(ratios);
    real.ratio_min = *std::min_element(ratios.begin(), ratios.end());
    real.ratio_max = *std::max_element(ratios.begin(), ratios.end());
}

// Pins this process, and so every command it starts, to one CPU: the one
// asked for, or the last one it may run on.
int pin_to_cpu(int wanted) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
    int cpu = wanted;
    if (cpu < 0) {
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &allowed)) cpu = c;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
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

// A log shaped like real music: the examples' events (registers written in
// a fixed order each frame, most frames changing a few of them, the envelope
// shape now and then) repeated, to the size or the given number of rounds.
bytes music_log(std::size_t target_bytes, int most_rounds = -1) {
    bytes events;
    for (const char* example : {"arpeggio.psg", "envelope.psg"}) {
        const bytes log = load(std::string(SOURCE_DIR) + "/examples/" + example);
        if (log.size() > 16) events.insert(events.end(), log.begin() + 16, log.end());
    }
    bytes log = {'P', 'S', 'G', 0x1A, 0, 0};
    log.resize(16, 0);
    for (int round = 0; !events.empty() && log.size() < target_bytes && round != most_rounds; ++round)
        log.insert(log.end(), events.begin(), events.end());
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

void row(const char* what, const char* input, double mb, const measurement& m) {
    char ratio[16] = "-";
    char spread[24] = "-";
    if (m.ratio > 0) {
        std::snprintf(ratio, sizeof ratio, "%.2f", m.ratio);
        std::snprintf(spread, sizeof spread, "%.2f-%.2f", m.ratio_min, m.ratio_max);
    }
    std::printf("| %-22s | %-18s | %8.3f | %9.1f | %6s | %9s | %8.1f |\n", what, input, m.seconds, mb / m.seconds,
                ratio, spread, static_cast<double>(m.peak_kb) / 1024.0);
}

void table_head(const char* ratio_name) {
    std::printf("| %-22s | %-18s | %8s | %9s | %6s | %9s | %8s |\n", "command", "input", "seconds", "MB/s", ratio_name,
                "spread", "RSS MB");
    std::printf("|%s|%s|%s|%s|%s|%s|%s|\n", std::string(24, '-').c_str(), std::string(20, '-').c_str(),
                std::string(10, '-').c_str(), std::string(11, '-').c_str(), std::string(8, '-').c_str(),
                std::string(11, '-').c_str(), std::string(10, '-').c_str());
}

// Bytes a command writes to its standard output; -1 when it cannot run or
// fails. Started without a shell, found on PATH.
long output_bytes(const std::vector<std::string>& command) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return -1;
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], 1);
        const int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) dup2(null_fd, 2);
        close(pipe_fds[0]);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    long n = 0;
    char chunk[1 << 14];
    for (ssize_t got; (got = read(pipe_fds[0], chunk, sizeof chunk)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        n += got;
    }
    close(pipe_fds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return n;
}

// Adds what a compressor makes of `file` to a total; -1 once any run fails.
void add_compressed(long& total, std::vector<std::string> command, const std::string& file) {
    command.push_back(file);
    const long n = output_bytes(command);
    total = total < 0 || n < 0 ? -1 : total + n;
}

// The fourteen streams of a YM3 file.
std::vector<bytes> streams_of(const bytes& ym3) {
    std::vector<bytes> streams;
    const std::size_t frames = ym3.size() < 4 ? 0 : (ym3.size() - 4) / 14;
    for (std::size_t r = 0; r < 14; ++r) {
        const auto from = ym3.begin() + 4 + static_cast<long>(r * frames);
        streams.emplace_back(from, from + static_cast<long>(frames));
    }
    return streams;
}

// Packs every register of each tune: the packer, its baseline (runs of byte
// values under one Huffman code, no phrases), and three general compressors
// on each stream alone.
void pack_table(const std::string& dir, std::vector<std::string>& made) {
    std::string composed = dir + "/long";
    mkdir(composed.c_str(), 0755);
    long peak = 0;
    run_once({COMPOSE_EXAMPLES, "--long", composed}, dir, peak);
    const struct {
        std::string name;
        std::string log;
        const char* option;
        bool composed;
    } tunes[] = {
        {"arpeggio", std::string(SOURCE_DIR) + "/examples/arpeggio.psg", "-ym3", false},
        {"envelope", std::string(SOURCE_DIR) + "/examples/envelope.psg", "-ym3", false},
        {"pauses", std::string(SOURCE_DIR) + "/examples/pauses.psg", "-ym3", false},
        {"suite (composed)", composed + "/suite.psg", "-ym3", true},
        {"rondo (composed)", composed + "/rondo.psg", "-ym3", true},
        {"music-shaped", dir + "/music_3.psg", "-ym3", false},
    };
    // The benchmark's music-shaped log, three rounds of the examples' events.
    made.push_back(dir + "/music_3.psg");
    if (!save(made.back(), music_log(static_cast<std::size_t>(-1), 3))) return;
    std::printf("\n| %-17s | %6s | %9s | %7s | %8s | %6s | %6s | %6s | %6s | %9s |\n", "tune", "frames", "trackpack",
                "seconds", "baseline", "x base", "gzip", "xz", "zstd", "x gzip -9");
    std::printf(
        "|-------------------|--------|-----------|---------|----------|--------|--------|--------|--------|------"
        "-----|\n");
    const std::string stream_file = dir + "/stream.bin";
    made.push_back(stream_file);
    made.push_back(dir + "/tune.ym");
    bytes longest;
    for (const auto& tune : tunes) {
        run_once({TONVEX_BINARY, "-ym3", tune.option, tune.log, dir + "/tune.ym"}, dir, peak);
        const std::vector<bytes> streams = streams_of(load(dir + "/tune.ym"));
        uint64_t packed = 0, baseline = 0;
        long gzip = 0, xz = 0, zstd = 0;
        double seconds = 0;
        for (const bytes& stream : streams) {
            pack_result best;
            pack_result base;
            pack_options no_phrases;
            no_phrases.phrases = false;
            const auto start = std::chrono::steady_clock::now();
            pack_stream(stream.data(), stream.size(), pack_options{}, best);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            pack_stream(stream.data(), stream.size(), no_phrases, base);
            packed += best.track.size();
            baseline += base.track.size();
            if (!save(stream_file, stream)) return;
            add_compressed(gzip, {"gzip", "-9", "-n", "-c"}, stream_file);
            add_compressed(xz, {"xz", "-9e", "-c"}, stream_file);
            add_compressed(zstd, {"zstd", "-19", "-q", "-c"}, stream_file);
        }
        if (tune.composed && streams[0].size() > longest.size()) longest = streams[0];
        std::printf("| %-17s | %6zu | %9llu | %7.3f | %8llu | %6.2f | %6ld | %6ld | %6ld | %9.2f |\n",
                    tune.name.c_str(), streams[0].size(), static_cast<unsigned long long>(packed), seconds,
                    static_cast<unsigned long long>(baseline),
                    static_cast<double>(packed) / static_cast<double>(baseline), gzip, xz, zstd,
                    gzip > 0 ? static_cast<double>(packed) / static_cast<double>(gzip) : 0.0);
    }
    // The longest stream a track holds: the longest composed tune's tone stream,
    // transposed a step on every repeat, to 65535 bytes.
    bytes big;
    for (int step = 0; big.size() < 65535; ++step)
        for (uint8_t b : longest) big.push_back(static_cast<uint8_t>(b + step));
    big.resize(65535);
    pack_result result;
    const auto start = std::chrono::steady_clock::now();
    pack_stream(big.data(), big.size(), pack_options{}, result);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("\ntrackpack: sizes in bytes over the 14 streams of each tune; x base and x gzip -9 are the packer's "
                "total over "
                "theirs. A 65535-byte stream (a tone stream repeated, transposed) packs to %zu bytes in %.2f s.\n",
                result.track.size(), seconds);
    rmdir(composed.c_str());
    for (const char* f : {"suite.psg", "rondo.psg"}) std::remove((composed + "/" + f).c_str());
    rmdir(composed.c_str());
}

// Every register of every tune in a corpus of real music, packed one by
// one: the PSG logs converted to YM3 first, the YM files read as trackpack
// -r reads them (plain or archived, any layout of register frames), beside
// gzip -9 and xz -9e on each stream alone. Files that hold no register
// frames are named with the reason.
void corpus_table(const std::string& dir, const std::string& corpus, std::vector<std::string>& made) {
    std::vector<std::string> names;
    if (DIR* d = opendir(corpus.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            const auto ends = [&](const char* tail) {
                const std::size_t n = std::strlen(tail);
                return name.size() > n && name.compare(name.size() - n, n, tail) == 0;
            };
            if (ends(".psg") || ends(".ym")) names.push_back(name);
        }
        closedir(d);
    }
    if (names.empty()) {
        std::printf("\nNo tunes in %s: the corpus table is left out (--corpus DIR names another).\n", corpus.c_str());
        return;
    }
    std::sort(names.begin(), names.end());
    std::printf("\n| %-24s | %6s | %9s | %7s | %6s | %6s | %9s |\n", "corpus tune", "frames", "trackpack", "seconds",
                "gzip", "xz", "x gzip -9");
    std::printf("|--------------------------|--------|-----------|---------|--------|--------|-----------|\n");
    const std::string stream_file = dir + "/stream.bin";
    const std::string converted = dir + "/corpus.ym";
    made.push_back(stream_file);
    made.push_back(converted);
    uint64_t packed_total = 0;
    long gzip_total = 0, xz_total = 0;
    double seconds_total = 0;
    int tunes = 0;
    for (const std::string& name : names) {
        std::string path = corpus;
        path += "/";
        path += name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".psg") == 0) {
            long peak = 0;
            run_once({TONVEX_BINARY, "-ym3", path, converted}, dir, peak);
            path = converted;
        }
        std::vector<uint8_t> file;
        std::string why;
        ym_tune tune;
        input_status status = read_input(path, static_cast<std::size_t>(max_ym_input_size), file, why);
        if (status == input_status::ok) status = read_tune(file, tune, why);
        const auto& streams = tune.streams;
        if (status != input_status::ok) {
            std::printf("| %-24s | %s |\n", name.c_str(), why.c_str());
            continue;
        }
        uint64_t packed = 0;
        long gzip = 0, xz = 0;
        double seconds = 0;
        for (const std::vector<uint8_t>& stream : streams) {
            pack_result result;
            const auto start = std::chrono::steady_clock::now();
            pack_stream(stream.data(), stream.size(), pack_options{}, result);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            packed += result.track.size();
            if (!save(stream_file, bytes(stream.begin(), stream.end()))) return;
            add_compressed(gzip, {"gzip", "-9", "-n", "-c"}, stream_file);
            add_compressed(xz, {"xz", "-9e", "-c"}, stream_file);
        }
        std::printf("| %-24s | %6zu | %9llu | %7.2f | %6ld | %6ld | %9.2f |\n", name.c_str(), streams[0].size(),
                    static_cast<unsigned long long>(packed), seconds, gzip, xz,
                    gzip > 0 ? static_cast<double>(packed) / static_cast<double>(gzip) : 0.0);
        ++tunes;
        packed_total += packed;
        seconds_total += seconds;
        gzip_total = gzip_total < 0 || gzip < 0 ? -1 : gzip_total + gzip;
        xz_total = xz_total < 0 || xz < 0 ? -1 : xz_total + xz;
    }
    std::printf("| %-24s | %6s | %9llu | %7.2f | %6ld | %6ld | %9.2f |\n", "trackpack on the corpus", "",
                static_cast<unsigned long long>(packed_total), seconds_total, gzip_total, xz_total,
                gzip_total > 0 ? static_cast<double>(packed_total) / static_cast<double>(gzip_total) : 0.0);
    std::printf("\ncorpus: %d tunes of register frames in %s, sizes in bytes over their 14 streams; the seconds are "
                "the packer's alone.\n",
                tunes, corpus.c_str());
}

// An example converted to a YM file in `dir`.
[[maybe_unused]] bool convert_example(const std::string& dir, const char* example, const char* layout,
                                      const std::string& out) {
    long peak = 0;
    run_once({TONVEX_BINARY, layout, std::string(SOURCE_DIR) + "/examples/" + example, out}, dir, peak);
    return file_size(out) > 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes = {1, 16, 64};
    int runs = 5;
    int wanted_cpu = -1;
    std::string dir;
    std::string corpus = std::string(SOURCE_DIR) + "/../shared/corpus";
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
        } else if (arg == "--cpu" && i + 1 < argc) {
            wanted_cpu = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
        } else if (arg == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (arg == "--corpus" && i + 1 < argc) {
            corpus = argv[++i];
        } else {
            std::printf("usage: tonvex_bench [--sizes 1,16,64] [--runs 5] [--cpu N] [--dir DIR] [--corpus DIR]\n");
            return 1;
        }
    }
    const int cpu = pin_to_cpu(wanted_cpu);
    if (cpu < 0) {
        std::fprintf(stderr, "cannot pin to CPU %d\n", wanted_cpu);
        return 1;
    }
    bool own_dir = false;
    if (dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tonvex-bench-XXXXXX";
        if (!mkdtemp(pattern.data())) return 1;
        dir = pattern;
        own_dir = true;
    }
    std::vector<std::string> made;  // files to remove at the end
    auto path_of = [&](const std::string& name) {
        made.push_back(dir + "/" + name);
        return made.back();
    };

    std::printf("%u cores, pinned to CPU %d; %d turns of command, floor, command; the ratio is of CPU times, "
                "its median and spread over the turns; peak RSS is the largest over the runs\n\n",
                std::thread::hardware_concurrency(), cpu, runs);
    table_head("floor");

    const struct {
        const char* name;
        bytes (*make)(std::size_t, unsigned);
    } kinds[] = {
        {"random", [](std::size_t size, unsigned seed) { return dense_log(size, seed); }},
        {"music", [](std::size_t size, unsigned) { return music_log(size); }},
    };
    for (const auto& kind : kinds) {
        for (int mb : sizes) {
            const std::string log = path_of(std::string(kind.name) + "_" + std::to_string(mb) + "mb.psg");
            if (!save(log, kind.make(static_cast<std::size_t>(mb) << 20, static_cast<unsigned>(mb)))) return 1;
            const std::string name = std::string(kind.name) + " " + std::to_string(mb) + " MB";
            const double size_mb = static_cast<double>(file_size(log)) / (1 << 20);
            row("cat > /dev/null", name.c_str(), size_mb, measure({"/bin/cat", log}, dir, runs));
            // One pass over the log, with cat's read as its floor.
            measurement read_floor{};
            measurement info{};
            measure_pair({"/bin/cat", log}, {TONVEX_BINARY, "-info", log}, dir, runs, read_floor, info);
            row("tonvex -info", name.c_str(), size_mb, info);
            for (const char* layout : {"ym3", "ym5"}) {
                measurement floor{};
                measurement real{};
                measure_pair({FLOOR_CONVERT, layout, log, path_of("floor.ym")},
                             {TONVEX_BINARY, std::string("-") + layout, log, path_of("out.ym")}, dir, runs, floor,
                             real);
                row((std::string("floor ") + layout).c_str(), name.c_str(), size_mb, floor);
                row((std::string("tonvex -") + layout).c_str(), name.c_str(), size_mb, real);
                if (file_size(dir + "/floor.ym") != file_size(dir + "/out.ym")) {
                    std::printf("output sizes differ for %s %s\n", layout, name.c_str());
                    return 1;
                }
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
        const std::string path = path_of("track.trk");
        if (!save(path, t.track)) return 1;
        measure({DECODE_BINARY, path}, dir, 1);  // once, for the output sizes
        const long listing = file_size(path_of("out_int.asm"));
        const long raw = file_size(path_of("out_int.bin"));
        measurement floor{};
        measurement real{};
        measure_pair({FLOOR_DECODE, std::to_string(listing), std::to_string(raw)}, {DECODE_BINARY, path}, dir, runs,
                     floor, real);
        const double out_mb = static_cast<double>(listing + raw) / (1 << 20);
        row("floor decode", t.name, out_mb, floor);
        row("decode", t.name, out_mb, real);
    }
    std::printf("\nMB/s counts the log read for the converter and the bytes written for the decoder.\n");

#ifdef LHA_BINARY
    // The archiver: a 16 MiB YM5 file of the examples, and the whole cost
    // of -c on the largest example.
    {
        bytes ym;
        for (const char* example : {"arpeggio.psg", "envelope.psg", "pauses.psg"}) {
            if (!convert_example(dir, example, "-ym5", path_of("example.ym"))) return 1;
            const bytes one = load(dir + "/example.ym");
            ym.insert(ym.end(), one.begin(), one.end());
        }
        const bytes pattern = ym;
        while (ym.size() < (16u << 20)) ym.insert(ym.end(), pattern.begin(), pattern.end());
        ym.resize(16u << 20);
        if (!save(path_of("big.src"), ym)) return 1;
        bytes().swap(ym);  // the commands fork from this process: keep it small
        std::vector<double> walls;
        long peak = 0;
        uint64_t packed = 0;
        for (int i = 0; i < runs; ++i) {
            // lha moves FILE into the archive; a fresh link to the data each time.
            std::remove(path_of("big.bin").c_str());
            if (link((dir + "/big.src").c_str(), (dir + "/big.bin").c_str()) != 0) return 1;
            std::remove((dir + "/big.lzh").c_str());
            walls.push_back(run_once({LHA_BINARY, "m", "-h0", "-m", path_of("big.lzh"), "big.bin"}, dir, peak).wall);
            packed = static_cast<uint64_t>(file_size(dir + "/big.lzh"));
        }
        std::printf("\n");
        table_head("x");
        measurement lha{};
        lha.seconds = median(walls);
        lha.peak_kb = peak;
        row("lha m", "YM5 16 MiB", 16.0, lha);

        if (symlink(LHA_BINARY, path_of("lha").c_str()) != 0) return 1;
        const std::string log = std::string(SOURCE_DIR) + "/examples/arpeggio.psg";
        measurement plain{};
        measurement compressed{};
        measure_pair({TONVEX_BINARY, "-ym5", log, path_of("plain.ym")},
                     {TONVEX_BINARY, "-c", "-ym5", log, path_of("packed.ym")}, dir, runs, plain, compressed);
        const double log_mb = static_cast<double>(file_size(log)) / (1 << 20);
        row("tonvex -ym5", "arpeggio.psg", log_mb, plain);
        row("tonvex -c -ym5", "arpeggio.psg", log_mb, compressed);
        std::printf("\nlha: 16 MiB of YM5 packed to %llu bytes; x: tonvex -c against tonvex without -c.\n",
                    static_cast<unsigned long long>(packed));
    }
#endif

    pack_table(dir, made);
    corpus_table(dir, corpus, made);

    if (own_dir) {
        for (const std::string& f : made) std::remove(f.c_str());
        rmdir(dir.c_str());
    }
    return 0;
}
