// The packer's memory: what one stream takes at its peak, counted by the
// allocator, stays within the bound that trackpack's threads are planned
// by, on the costliest streams of the largest size; the plan keeps every
// run within its limit whatever the machine; the processors counted are
// those of the process's mask; and a run that cannot get the memory says so
// and writes nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#ifdef __linux__
#include <sched.h>
#endif
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include "packer.hpp"
#include "platform_resources.hpp"
#include "test_support.hpp"
#include "tune_packing.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define MEMORY_COUNTED 0  // the sanitizer's allocator stands in for ours
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MEMORY_COUNTED 0
#else
#define MEMORY_COUNTED 1
#endif
#else
#define MEMORY_COUNTED 1
#endif

#if MEMORY_COUNTED
#ifdef _WIN32
#include <malloc.h>
#define allocated_size _msize
#else
#include <malloc.h>
#define allocated_size malloc_usable_size
#endif

namespace {
std::atomic<uint64_t> live_bytes{0};
std::atomic<uint64_t> peak_bytes{0};

void* counted_new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) throw std::bad_alloc();
    const uint64_t now = live_bytes += allocated_size(p);
    uint64_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void counted_delete(void* p) {
    if (!p) return;
    live_bytes -= allocated_size(p);
    std::free(p);
}
}  // namespace

void* operator new(std::size_t size) {
    return counted_new(size);
}
void* operator new[](std::size_t size) {
    return counted_new(size);
}
void operator delete(void* p) noexcept {
    counted_delete(p);
}
void operator delete[](void* p) noexcept {
    counted_delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
    counted_delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    counted_delete(p);
}
#endif

namespace {

constexpr std::size_t largest_stream = 65535;  // bytes, what a track holds

// A register stream shaped like a tune's: notes of a few frames from a
// short scale, some with an arpeggio or a vibrato row, in patterns of 64
// frames that come back in an order of their own, the whole looped to the
// length asked for, as a tune's loop repeats it.
bytes tune_like_stream(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<bytes> patterns(12);
    for (bytes& p : patterns) {
        while (p.size() < 64) {
            const uint8_t note = static_cast<uint8_t>(40 + rng() % 24 * 5);
            const std::size_t length = 2 + rng() % 7;
            const unsigned kind = rng() % 3;
            for (std::size_t f = 0; f < length && p.size() < 64; ++f) {
                uint8_t v = note;
                if (kind == 1) v = static_cast<uint8_t>(note + (f % 3) * 4);  // an arpeggio
                if (kind == 2) v = static_cast<uint8_t>(note + (f % 2));      // a vibrato
                p.push_back(v);
            }
        }
    }
    bytes song;
    while (song.size() < 12000) {
        const bytes& p = patterns[rng() % patterns.size()];
        song.insert(song.end(), p.begin(), p.end());
    }
    bytes stream;
    while (stream.size() < size) stream.push_back(song[stream.size() % song.size()]);
    return stream;
}

// 14 such streams read as frames rather than streams: each stream takes
// every 14th byte, as a YM file whose interleave bit is cleared reads.
bytes misread_stream(std::size_t size, unsigned seed) {
    std::vector<bytes> streams;
    for (unsigned r = 0; r < 14; ++r) streams.push_back(tune_like_stream(size, seed + r));
    bytes stream;
    for (std::size_t i = 0; stream.size() < size; ++i) stream.push_back(streams[i % 14][i / 14]);
    return stream;
}

bytes noise_stream(std::size_t size, unsigned below) {
    std::mt19937 rng(5);
    bytes stream(size);
    for (uint8_t& b : stream) b = static_cast<uint8_t>(rng() % below);
    return stream;
}

TEST(TrackpackMemory, AStreamTakesNoMoreThanItsBound) {
#if !MEMORY_COUNTED
    GTEST_SKIP() << "the sanitizer's allocator is in use: the test counts with its own";
#else
    const struct {
        const char* what;
        bytes stream;
    } cases[] = {
        // Every value of 200 anywhere: no phrase pays, the rows are all new.
        {"noise below 200", noise_stream(largest_stream, 200)},
        // Few values: many repeats of every short length.
        {"noise below 4", noise_stream(largest_stream, 4)},
        {"a tune's stream looped", tune_like_stream(largest_stream, 1)},
        {"a tune misread as frames", misread_stream(largest_stream, 20)},
        {"a tune's stream of 1000 bytes", tune_like_stream(1000, 2)},
        {"a tune's stream of 2000 bytes", tune_like_stream(2000, 6)},
        {"a tune's stream of 4000 bytes", tune_like_stream(4000, 5)},
        {"a tune's stream of 8000 bytes", tune_like_stream(8000, 2)},
        {"a tune's stream of 20000 bytes", tune_like_stream(20000, 3)},
        {"a tune's stream of 40000 bytes", tune_like_stream(40000, 4)},
        {"noise below 200, 8000 bytes", noise_stream(8000, 200)},
        {"the same value throughout", bytes(largest_stream, 7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pack_result result;
        const uint64_t before = live_bytes;
        peak_bytes = before;
        ASSERT_EQ(pack_stream(c.stream.data(), c.stream.size(), pack_options{}, result), pack_status::ok);
        const uint64_t peak = peak_bytes - before;
        std::printf("%s: %zu bytes, peak %.1f MB of %.1f MB\n", c.what, c.stream.size(), peak / 1e6,
                    stream_memory_bound(c.stream.size()) / 1e6);
        EXPECT_LE(peak, stream_memory_bound(c.stream.size()));
        EXPECT_GT(peak, c.stream.size()) << "the count must see the packer's allocations";
    }
#endif
}

// However many processors the machine has, the streams packed at once, at
// their bound, and what the run holds besides stay within the run's limit;
// where the memory available is short, fewer; never none.
TEST(TrackpackMemory, ThreadsFitTheRunsLimitWhateverTheMachine) {
    const uint64_t mb = uint64_t{1} << 20;
    const struct {
        std::size_t size;
        unsigned processors;
        uint64_t available;  // 0: not known
        unsigned threads;
    } cases[] = {
        {1075, 15, 0, 10},                            // a short tune: the memory decides
        {1075, 4, 0, 4},                              // no more than the processors
        {1075, 1, 0, 1},                              // a mask of one processor
        {1075, 64, 0, 10},         {100, 15, 0, 11},  // short streams: one thread each, but for this one
        {12287, 15, 0, 6},                            // a long tune: the memory decides
        {65535, 15, 0, 2},                            // the largest streams
        {65535, 15, 300 * mb, 1},                     // half of what the machine has
        {65535, 15, 1 * mb, 1},                       // short of all: one, to try
        {12287, 15, 8192 * mb, 6},                    // plenty: the run's limit still holds
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, " + std::to_string(c.processors) + " processors, " +
                     std::to_string(c.available / mb) + " MB");
        const unsigned threads = packing_threads(c.size, c.processors, c.available);
        EXPECT_EQ(threads, c.threads);
    }
    for (std::size_t size = 0; size <= largest_stream; size += 511) {
        for (unsigned processors : {1u, 2u, 15u, 256u}) {
            const unsigned threads = packing_threads(size, processors, 0);
            ASSERT_GE(threads, 1u);
            ASSERT_LE(threads, std::min(processors, 14u));
            ASSERT_LE(threads * stream_memory_bound(size) + run_memory_reserve, run_memory_limit) << size;
        }
    }
}

#ifdef _WIN32
// The processors counted are the process's affinity mask, not the machine's.
TEST(TrackpackMemory, ProcessorsAreThoseOfTheAffinityMask) {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask));
    unsigned all = 0;
    for (DWORD_PTR m = process_mask; m != 0; m &= m - 1) ++all;
    EXPECT_EQ(platform::usable_processors(), all);
    const DWORD_PTR lowest = process_mask & (~process_mask + 1);
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), lowest));
    const unsigned counted = platform::usable_processors();
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), process_mask));
    EXPECT_EQ(counted, 1u);
}
#endif

#ifdef __linux__
// The processors counted are the process's mask, not the machine's.
TEST(TrackpackMemory, ProcessorsAreThoseOfTheMask) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(platform::usable_processors(), static_cast<unsigned>(CPU_COUNT(&all)));
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned counted = platform::usable_processors();
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(counted, 1u);
}

// A run that cannot get the memory a stream takes, even alone, says so
// with its status, and writes nothing: no directory, no file of the set.
TEST(TrackpackMemory, RunningOutOfMemoryIsAStatusAndWritesNothing) {
#if !MEMORY_COUNTED
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit the test sets";
#else
    scoped_temp_dir dir;
    bytes ym = {'Y', 'M', '3', '!'};
    for (int r = 0; r < 14; ++r) {
        const bytes stream = tune_like_stream(largest_stream, 1 + static_cast<unsigned>(r));
        ym.insert(ym.end(), stream.begin(), stream.end());
    }
    write_file(dir.file("long.ym"), ym);
    make_dir(dir.file("old"));
    write_text(dir.file("old/r0.trk"), "an old track");
    const struct {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"-tune into a new directory", {"-tune", "long.ym", "new"}},
        {"-tune into an old one", {"-tune", "long.ym", "old"}},
        {"-r", {"-r", "0", "long.ym", "old/r0.trk"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string command = "ulimit -v 60000 && exec '" TRACKPACK_BINARY "'";
        for (const std::string& a : c.args) command += " " + a;
        const run_result r = run_program("/bin/sh", {"-c", command}, dir.path());
        EXPECT_EQ(r.status, 10) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("not enough memory"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"long.ym", "old"}));
        EXPECT_EQ(list_dir(dir.file("old")), std::vector<std::string>{"r0.trk"});
        EXPECT_EQ(read_text(dir.file("old/r0.trk")), "an old track");
    }
#endif
}
#endif

}  // namespace
