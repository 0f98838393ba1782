#include "platform_resources.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace platform {

namespace {

// A "Name:  N kB" line of /proc/meminfo, in bytes; 0 when it is not there.
uint64_t meminfo_bytes(const char* name) {
    FILE* in = std::fopen("/proc/meminfo", "r");
    if (!in) return 0;
    char line[256];
    uint64_t bytes = 0;
    const std::size_t length = std::strlen(name);
    while (std::fgets(line, sizeof line, in)) {
        if (std::strncmp(line, name, length) != 0 || line[length] != ':') continue;
        char* end = nullptr;
        const unsigned long long kib = std::strtoull(line + length + 1, &end, 10);
        if (end != line + length + 1) bytes = static_cast<uint64_t>(kib) * 1024;
        break;
    }
    std::fclose(in);
    return bytes;
}

// The address space the process takes now, in bytes (the first field of
// /proc/self/statm, in pages); 0 when it cannot be told.
uint64_t address_space_in_use() {
    FILE* in = std::fopen("/proc/self/statm", "r");
    if (!in) return 0;
    char text[64] = {};
    const bool got = std::fgets(text, sizeof text, in) != nullptr;
    std::fclose(in);
    char* end = nullptr;
    const unsigned long long pages = got ? std::strtoull(text, &end, 10) : 0;
    const bool read = got && end != text;
    const long page = sysconf(_SC_PAGESIZE);
    return read && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) : 0;
}

}  // namespace

unsigned usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

uint64_t available_memory() {
    uint64_t available = meminfo_bytes("MemAvailable");
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const uint64_t in_use = address_space_in_use();
        const uint64_t left = limit.rlim_cur > in_use ? static_cast<uint64_t>(limit.rlim_cur) - in_use : 1;
        available = available == 0 ? left : std::min(available, left);
    }
    return available;
}

}  // namespace platform
