// The archiver on arbitrary bytes: the archive it writes must read back
// through liblhasa to exactly those bytes, under the entry's name.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive_writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* archive = std::tmpfile();
    if (!archive) return 0;
    const archive_entry entry{"tonvex.bin", data, size, 0x5A9285C9};
    if (write_archive(archive, entry) != archive_status::ok) std::abort();
    std::string problem;
    if (!archive_holds(archive, entry, problem)) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::abort();
    }
    std::fclose(archive);
    return 0;
}
