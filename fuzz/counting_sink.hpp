#pragma once

// A write-only FILE stream that keeps nothing and counts the bytes it gets.

#include <cstdio>

struct counting_sink {
    std::size_t bytes = 0;
    FILE* file = nullptr;

    counting_sink() {
        cookie_io_functions_t io{};
        io.write = [](void* cookie, const char*, std::size_t size) -> ssize_t {
            static_cast<counting_sink*>(cookie)->bytes += size;
            return static_cast<ssize_t>(size);
        };
        file = fopencookie(this, "wb", io);
    }
    ~counting_sink() {
        if (file) std::fclose(file);
    }
    counting_sink(const counting_sink&) = delete;
    counting_sink& operator=(const counting_sink&) = delete;
    std::size_t flushed() {
        std::fflush(file);
        return bytes;
    }
};

// The programs print progress on standard output; a fuzzer wants it quiet.
inline void silence_stdout() {
    static const bool done = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)done;
}
