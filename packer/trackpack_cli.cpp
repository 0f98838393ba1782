#include "trackpack_cli.hpp"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "packer.hpp"
#include "platform.hpp"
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

// Writes the track under a temporary name beside the output and renames it
// into place, so that a failure keeps an old track as it was; an interrupt
// removes the temporary file.
int write_output(const std::string& output, const std::vector<uint8_t>& track) {
    platform::temp_file temp;
    if (!platform::create_temp_beside(output, ".trackpack-", temp, true))
        return fail(output, "cannot create a file beside it: " + platform::last_error(), trackpack_exit_output);
    if (std::fwrite(track.data(), 1, track.size(), temp.file) != track.size()) {
        const std::string error = platform::last_error();
        platform::discard_temp_file(temp);
        return fail(output, "cannot write: " + error, trackpack_exit_output);
    }
    std::string error;
    switch (platform::commit_temp_file(temp, output, error)) {
    case platform::commit_status::replaced: return trackpack_exit_ok;
    case platform::commit_status::failed: return fail(output, "cannot write: " + error, trackpack_exit_output);
    case platform::commit_status::not_synced:
        return fail(output, "written, but its directory cannot be synced: " + error, trackpack_exit_output);
    }
    return trackpack_exit_output;
}

int usage_error() {
    std::fputs(usage_line, stderr);
    return trackpack_exit_usage;
}

// The command line: -r N anywhere, a later one winning, and two names.
// False when the usage line is due (a bad -r value has printed its message).
bool parse_arguments(int argc, char** argv, int& r, std::vector<const char*>& names) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-r") == 0) {
            if (i + 1 >= argc) return false;
            if (!read_register(argv[++i], r)) {
                std::fputs("trackpack: register must be a number from 0 to 13\n", stderr);
                return false;
            }
        } else if (is_name(argv[i])) {
            names.push_back(argv[i]);
        } else {
            return false;
        }
    }
    return names.size() == 2;
}

// The output must be a regular file, if it exists, and neither the input by
// any spelling of its name, a name of the system's, nor the file a standard
// stream goes to.
int check_output(const std::string& input, const std::string& output) {
    const platform::file_kind output_kind = platform::kind_of(output);
    if (output_kind == platform::file_kind::directory || output_kind == platform::file_kind::other)
        return fail(output, "exists and is not a regular file", trackpack_exit_output);
    if (output_kind == platform::file_kind::regular && platform::identity_of(output) == platform::identity_of(input))
        return fail(output, "is the input itself", trackpack_exit_output);
    const std::string refused = platform::refused_output_cause(output);
    if (!refused.empty()) return fail(output, refused, trackpack_exit_output);
    return trackpack_exit_ok;
}

// The stream to pack: the raw input, or register r's stream of a YM file.
int read_stream(const std::string& input, int r, std::vector<uint8_t>& stream) {
    std::vector<uint8_t> data;
    std::string why;
    const std::size_t limit = static_cast<std::size_t>(r < 0 ? max_track_length : max_ym_input_size) + 1;
    if (read_input(input, limit, data, why) != input_status::ok) return fail(input, why, trackpack_exit_unreadable);
    if (r >= 0 && data.size() > max_ym_input_size) {
        return fail(input, "larger than any YM file whose streams fit a track (65535 frames), or an archive of one",
                    trackpack_exit_too_long);
    }
    if (r < 0) {
        if (check_raw_stream(data, why) != input_status::ok) return fail(input, why, trackpack_exit_wrong_kind);
        stream = std::move(data);
        return trackpack_exit_ok;
    }
    switch (register_stream(data, r, stream, why)) {
    case input_status::ok: return trackpack_exit_ok;
    case input_status::unreadable: return fail(input, why, trackpack_exit_unreadable);
    case input_status::not_ym:
    case input_status::not_raw:
    case input_status::no_archive_support: return fail(input, why, trackpack_exit_wrong_kind);
    case input_status::bad_length:
    case input_status::written_with_debug: return fail(input, why, trackpack_exit_bad_ym);
    case input_status::too_long: return fail(input, why, trackpack_exit_too_long);
    }
    return trackpack_exit_unreadable;
}

}  // namespace

int trackpack_main(int argc, char** argv) {
    int r = -1;
    std::vector<const char*> names;
    if (!parse_arguments(argc, argv, r, names)) return usage_error();
    const std::string input = names[0];
    const std::string output = names[1];
    int status = check_output(input, output);
    std::vector<uint8_t> stream;
    if (status == trackpack_exit_ok) status = read_stream(input, r, stream);
    if (status != trackpack_exit_ok) return status;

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
    status = write_output(output, packed.track);
    if (status != trackpack_exit_ok) return status;
    std::printf("%s: stream %u bytes, track %u bytes, %u entries, %u phrases, %u bits\n", input.c_str(),
                static_cast<unsigned>(stream.size()), static_cast<unsigned>(packed.track.size()), packed.stats.entries,
                packed.stats.phrases, static_cast<unsigned>(packed.stats.bits));
    return trackpack_exit_ok;
}
