#include "platform_resources.hpp"

#include <windows.h>

#include <algorithm>
#include <thread>

namespace platform {

unsigned usable_processors() {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0) {
        unsigned count = 0;
        for (DWORD_PTR m = process_mask; m != 0; m &= m - 1) ++count;
        return count;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

uint64_t available_memory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return 0;
    return std::min<uint64_t>(status.ullAvailPhys, status.ullAvailVirtual);
}

}  // namespace platform
