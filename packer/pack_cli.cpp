/*
 * Packs one file into a track: pack_main checks the command line and the output path, reads the
 * input, takes one register's stream from it when -r is given, packs it and writes the result. A
 * step that fails prints one line on stderr and returns its own exit status. The output is checked
 * before the input is read, and write_output runs only once the whole track is in memory, so an
 * earlier failure leaves an existing output as it was.
 */
#include "pack_cli.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "pack_exit_status.hpp"
#include "packer.hpp"
#include "stream_input.hpp"
#include "track_format.hpp"

namespace {

const char usage_line[] = "usage: pack [-r N] <input> <packed track>\n";
constexpr int highest_register = 13;

// Returns the status it was given, so a caller can report and leave in one statement.
int fail(const std::string& file, const std::string& cause, int status) {
    std::fprintf(stderr, "pack: %s: %s\n", file.c_str(), cause.c_str());
    return status;
}

// A whole decimal number, digits only.
bool read_register(const char* text, int& r) {
    if (!*text) return false;
    long value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        // Checked after each digit, so a long number cannot overflow: "14" gives 1, then 14, and
        // is refused. Leading zeros pass, so "007" is 7.
        if (value > highest_register) return false;
    }
    r = static_cast<int>(value);
    return true;
}

// A file name, not an option: "-" alone is a name, "-x" is not.
bool is_name(const char* text) {
    return text[0] != '-' || text[1] == '\0';
}

// "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".".
std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int write_output(const std::string& output, const std::vector<uint8_t>& track) {
    // The temporary file sits in the output's own directory because rename cannot cross file
    // systems. The old output stays whole until the rename replaces it in one step.
    std::string temp = directory_of(output) + "/.pack-XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return fail(output, std::string("cannot create a file beside it: ") + std::strerror(errno), pack_exit_output);
    // umask can only be read by setting it, so it is set to 0 and put back at once. mkstemp makes
    // the file private to its owner; with a mask of 022, fchmod gives it 0644, as for a file
    // created normally.
    const mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(fd, 0666 & ~mask) == 0;
    std::size_t at = 0;
    while (ok && at < track.size()) {
        const ssize_t n = write(fd, track.data() + at, track.size() - at);
        // An interrupted write stored nothing, so the same bytes are tried again. A short write
        // moves `at` forward, and the loop sends the rest.
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) at += static_cast<std::size_t>(n);
    }
    const int write_errno = errno;
    // close comes first in the expression, so the descriptor is released even after a failed
    // write; a write error may also surface only here.
    ok = close(fd) == 0 && ok;
    if (!ok) {
        unlink(temp.c_str());
        return fail(output, std::string("cannot write: ") + std::strerror(write_errno), pack_exit_output);
    }
    if (rename(temp.c_str(), output.c_str()) != 0) {
        // Saved first, since unlink may change errno.
        const int rename_errno = errno;
        unlink(temp.c_str());
        return fail(output, std::string("cannot write: ") + std::strerror(rename_errno), pack_exit_output);
    }
    return pack_exit_ok;
}

}  // namespace

int pack_main(int argc, char** argv) {
    // -1 means that no -r was given: the whole input is then the stream.
    int r = -1;
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "-r") == 0) {
        if (argc < 3 || !read_register(argv[2], r)) {
            std::fputs(usage_line, stderr);
            return pack_exit_usage;
        }
        first = 3;
    }
    if (argc - first != 2 || !is_name(argv[first]) || !is_name(argv[first + 1])) {
        std::fputs(usage_line, stderr);
        return pack_exit_usage;
    }
    const std::string input = argv[first];
    const std::string output = argv[first + 1];

    // The output must be a regular file, if it exists, and not the input.
    struct stat out_info {};
    if (stat(output.c_str(), &out_info) == 0) {
        struct stat in_info {};
        if (!S_ISREG(out_info.st_mode)) return fail(output, "exists and is not a regular file", pack_exit_output);
        // Device and inode identify the file itself, so another path or a link to the input is
        // caught too. If the input cannot be examined, read_input is left to report it.
        if (stat(input.c_str(), &in_info) == 0 && in_info.st_dev == out_info.st_dev &&
            in_info.st_ino == out_info.st_ino)
            return fail(output, "is the input itself", pack_exit_output);
    }

    std::vector<uint8_t> data;
    std::string why;
    // Without -r, one byte over the longest track already makes pack_stream answer too_long. With
    // -r, the file may be far larger than the one stream taken from it.
    const std::size_t limit = r < 0 ? static_cast<std::size_t>(max_track_length) + 1 : SIZE_MAX;
    if (read_input(input, limit, data, why) != input_status::ok) return fail(input, why, pack_exit_unreadable);
    std::vector<uint8_t> stream;
    if (r < 0) {
        stream = std::move(data);
    } else {
        switch (register_stream(data, r, stream, why)) {
        case input_status::ok: break;
        case input_status::unreadable: return fail(input, why, pack_exit_unreadable);
        case input_status::not_ym:
        case input_status::no_archive_support: return fail(input, why, pack_exit_not_ym);
        case input_status::cut_short: return fail(input, why, pack_exit_cut_short);
        }
    }

    pack_result packed;
    switch (pack_stream(stream.data(), stream.size(), pack_options{}, packed)) {
    case pack_status::ok: break;
    case pack_status::too_long:
        return fail(input,
                    "the stream has more than 65535 bytes, more than a track can hold; split it into parts "
                    "of at most 65535 bytes",
                    pack_exit_too_long);
    case pack_status::unpackable:
        return fail(input, "the stream uses all 256 byte values, and no phrase can carry any of them",
                    pack_exit_unpackable);
    }
    const int status = write_output(output, packed.track);
    if (status != pack_exit_ok) return status;
    std::printf("%s: stream %u bytes, track %u bytes, %u entries, %u phrases, %u bits\n", input.c_str(),
                static_cast<unsigned>(stream.size()), static_cast<unsigned>(packed.track.size()), packed.stats.entries,
                packed.stats.phrases, static_cast<unsigned>(packed.stats.bits));
    return pack_exit_ok;
}
