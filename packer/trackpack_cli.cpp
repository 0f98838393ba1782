#include "trackpack_cli.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "packer.hpp"
#include "stream_input.hpp"
#include "track_format.hpp"
#include "trackpack_exit_status.hpp"

namespace {

const char usage_line[] = "usage: trackpack [-r N] <input> <packed track>\n";
constexpr int highest_register = 13;

int fail(const std::string& file, const std::string& cause, int status) {
    std::fprintf(stderr, "trackpack: %s: %s\n", file.c_str(), cause.c_str());
    return status;
}

// A whole decimal number, digits only.
bool read_register(const char* text, int& r) {
    if (!*text) return false;
    long value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        if (value > highest_register) return false;
    }
    r = static_cast<int>(value);
    return true;
}

// A file name, not an option: "-" alone is a name, "-x" is not.
bool is_name(const char* text) {
    return text[0] != '-' || text[1] == '\0';
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int write_output(const std::string& output, const std::vector<uint8_t>& track) {
    std::string temp = directory_of(output) + "/.trackpack-XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return fail(output, std::string("cannot create a file beside it: ") + std::strerror(errno),
                    trackpack_exit_output);
    const mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(fd, 0666 & ~mask) == 0;
    std::size_t at = 0;
    while (ok && at < track.size()) {
        const ssize_t n = write(fd, track.data() + at, track.size() - at);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) at += static_cast<std::size_t>(n);
    }
    const int write_errno = errno;
    ok = close(fd) == 0 && ok;
    if (!ok) {
        unlink(temp.c_str());
        return fail(output, std::string("cannot write: ") + std::strerror(write_errno), trackpack_exit_output);
    }
    if (rename(temp.c_str(), output.c_str()) != 0) {
        const int rename_errno = errno;
        unlink(temp.c_str());
        return fail(output, std::string("cannot write: ") + std::strerror(rename_errno), trackpack_exit_output);
    }
    return trackpack_exit_ok;
}

int usage_error() {
    std::fputs(usage_line, stderr);
    return trackpack_exit_usage;
}

}  // namespace

int trackpack_main(int argc, char** argv) {
    int r = -1;
    std::vector<const char*> names;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-r") == 0) {
            if (i + 1 >= argc) return usage_error();
            if (!read_register(argv[++i], r)) {
                std::fputs("trackpack: register must be a number from 0 to 13\n", stderr);
                return usage_error();
            }
        } else if (is_name(argv[i])) {
            names.push_back(argv[i]);
        } else {
            return usage_error();
        }
    }
    if (names.size() != 2) return usage_error();
    const std::string input = names[0];
    const std::string output = names[1];

    // The output must be a regular file, if it exists, and not the input.
    struct stat out_info {};
    if (stat(output.c_str(), &out_info) == 0) {
        struct stat in_info {};
        if (!S_ISREG(out_info.st_mode)) return fail(output, "exists and is not a regular file", trackpack_exit_output);
        if (stat(input.c_str(), &in_info) == 0 && in_info.st_dev == out_info.st_dev &&
            in_info.st_ino == out_info.st_ino)
            return fail(output, "is the input itself", trackpack_exit_output);
    }

    std::vector<uint8_t> data;
    std::string why;
    const std::size_t limit = r < 0 ? static_cast<std::size_t>(max_track_length) + 1 : SIZE_MAX;
    if (read_input(input, limit, data, why) != input_status::ok) return fail(input, why, trackpack_exit_unreadable);
    std::vector<uint8_t> stream;
    if (r < 0) {
        if (check_raw_stream(data, why) != input_status::ok) return fail(input, why, trackpack_exit_wrong_kind);
        stream = std::move(data);
    } else {
        switch (register_stream(data, r, stream, why)) {
        case input_status::ok: break;
        case input_status::unreadable: return fail(input, why, trackpack_exit_unreadable);
        case input_status::not_ym:
        case input_status::not_raw:
        case input_status::no_archive_support: return fail(input, why, trackpack_exit_wrong_kind);
        case input_status::bad_length:
        case input_status::written_with_debug: return fail(input, why, trackpack_exit_bad_ym);
        }
    }

    pack_result packed;
    switch (pack_stream(stream.data(), stream.size(), pack_options{}, packed)) {
    case pack_status::ok: break;
    case pack_status::too_long:
        return fail(input,
                    "the stream has more than 65535 bytes, more than a track can hold; split it into parts "
                    "of at most 65535 bytes",
                    trackpack_exit_too_long);
    case pack_status::unpackable:
        return fail(input, "the stream uses all 256 byte values, and no phrase can carry any of them",
                    trackpack_exit_unpackable);
    }
    const int status = write_output(output, packed.track);
    if (status != trackpack_exit_ok) return status;
    std::printf("%s: stream %u bytes, track %u bytes, %u entries, %u phrases, %u bits\n", input.c_str(),
                static_cast<unsigned>(stream.size()), static_cast<unsigned>(packed.track.size()), packed.stats.entries,
                packed.stats.phrases, static_cast<unsigned>(packed.stats.bits));
    return trackpack_exit_ok;
}
