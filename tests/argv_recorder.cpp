// A stand-in archiver for the tests, compiled so that it sees its argv[0] as
// it was passed (a script would see its own path there). It records every
// argument, one a line, in args.txt, notes whether the archive name existed,
// then "moves" the file into the archive as a plain copy. With
// ARGV_RECORDER_EXIT set it ends with that status instead, after recording.
// With ARGV_RECORDER_SLEEP_MS set it is a slow archiver: it appends
// "start ARCHIVE" to times.txt, sleeps that long before the copy, and
// appends "end ARCHIVE" after it.

#include <cstdio>
#include <cstdlib>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

bool exists(const char* name) {
    return std::ifstream(name).good();
}

void pause_for(unsigned long milliseconds) {
#ifdef _WIN32
    Sleep(static_cast<DWORD>(milliseconds));
#else
    usleep(static_cast<useconds_t>(milliseconds) * 1000);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    std::ofstream args("args.txt");
    for (int i = 0; i < argc; ++i) args << argv[i] << '\n';
    args.close();
    if (const char* code = std::getenv("ARGV_RECORDER_EXIT")) {
#ifdef _WIN32
        ExitProcess(static_cast<UINT>(std::strtoul(code, nullptr, 10)));
#else
        return std::atoi(code);
#endif
    }
    if (argc != 6) return 2;
    std::ofstream("old.txt") << (exists(argv[4]) ? "present" : "absent") << '\n';
    const char* sleep_ms = std::getenv("ARGV_RECORDER_SLEEP_MS");
    if (sleep_ms) {
        std::ofstream("times.txt", std::ios::app) << "start " << argv[4] << '\n';
        pause_for(std::strtoul(sleep_ms, nullptr, 10));
    }
    {
        std::ifstream in(argv[5], std::ios::binary);
        std::ofstream out(argv[4], std::ios::binary);
        out << in.rdbuf();
        if (!in || !out) return 1;
    }
    const bool moved = std::remove(argv[5]) == 0;
    if (sleep_ms) std::ofstream("times.txt", std::ios::app) << "end " << argv[4] << '\n';
    return moved ? 0 : 1;
}
