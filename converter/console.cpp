/*
 * Formats printf-style messages to standard output, with a quiet flag that drops progress text and
 * a failure's leading line break.
 */
#include "console.hpp"

#include <cstdarg>
#include <cstdio>

void progress(bool quiet, const char* format, ...) {
    if (quiet) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
}

void failure(bool quiet, const char* format, ...) {
    if (quiet && format[0] == '\n') ++format;
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
}
