// A stand-in archiver for the tests, compiled so that it sees its argv[0] as
// it was passed (a script would see its own path there). It records every
// argument, one a line, in args.txt, notes whether the archive name existed,
// then "moves" the file into the archive as a plain copy. With
// ARGV_RECORDER_EXIT set it ends with that status instead, after recording.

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
    {
        std::ifstream in(argv[5], std::ios::binary);
        std::ofstream out(argv[4], std::ios::binary);
        out << in.rdbuf();
        if (!in || !out) return 1;
    }
    return std::remove(argv[5]) == 0 ? 0 : 1;
}
