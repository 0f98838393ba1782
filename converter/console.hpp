#pragma once

// Everything the converter prints goes to standard output. With -q a run
// prints only what a failure prints: progress (the banner, the report, the
// progress lines, "Done.") is left out, and a failure drops the line break
// that would have ended an open progress line, so that it stands alone.

#include <cstdio>

namespace console_detail {
template <class... Args>
void print(const char* format, Args... args) {
    if constexpr (sizeof...(Args) == 0) {
        std::fputs(format, stdout);
    } else {
        std::printf(format, args...);
    }
}
}  // namespace console_detail

// A progress text, left out with -q.
template <class... Args>
void progress(bool quiet, const char* format, Args... args) {
    if (!quiet) console_detail::print(format, args...);
}

// A failure's text, always printed. With -q a leading line break is left out.
template <class... Args>
void failure(bool quiet, const char* format, Args... args) {
    console_detail::print(quiet && format[0] == '\n' ? format + 1 : format, args...);
}
