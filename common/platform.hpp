#pragma once

// What the programs need from the operating system, by concern, each with
// its POSIX and Win32 halves beside it; the build picks one half of each.
// The programs call plain functions: no _WIN32 conditional stands outside
// this layer.

#include "platform_console.hpp"
#include "platform_disk.hpp"
#include "platform_files.hpp"
#include "platform_lock.hpp"
#include "platform_process.hpp"
#include "platform_replace.hpp"
