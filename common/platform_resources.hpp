#pragma once

// What the machine gives this process to work with: the processors it may
// run on and the memory it may still take. platform_resources_posix.cpp and
// platform_resources_win32.cpp give it.

#include <cstdint>

namespace platform {

// The processors this process may run on: those of its CPU mask (taskset,
// a container's cpuset, a Windows affinity mask), at least 1.
unsigned usable_processors();

// The bytes of memory the process may still allocate without paging or
// failing: the memory the system has available, and no more than the
// process's own limit on its address space leaves (POSIX). 0 when it
// cannot be told.
uint64_t available_memory();

}  // namespace platform
