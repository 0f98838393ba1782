// A stand-in archiver for the tests, compiled so that it sees its argv[0] as
// it was passed (a script would see its own path there). It records every
// argument, one a line, in args.txt, notes whether the archive name existed,
// then "moves" the file into the archive as a plain copy.

#include <cstdio>
#include <fstream>
#include <unistd.h>

int main(int argc, char** argv) {
    std::ofstream args("args.txt");
    for (int i = 0; i < argc; ++i) args << argv[i] << '\n';
    if (argc != 6) return 2;
    std::ofstream("old.txt") << (access(argv[4], F_OK) == 0 ? "present" : "absent") << '\n';
    {
        std::ifstream in(argv[5], std::ios::binary);
        std::ofstream out(argv[4], std::ios::binary);
        out << in.rdbuf();
        if (!in || !out) return 1;
    }
    return std::remove(argv[5]) == 0 ? 0 : 1;
}
