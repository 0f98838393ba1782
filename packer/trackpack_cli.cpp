#include "trackpack_cli.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "packer.hpp"
#include "platform.hpp"
#include "platform_resources.hpp"
#include "st_program.hpp"
#include "stream_input.hpp"
#include "tape_image.hpp"
#include "track_format.hpp"
#include "trackpack_exit_status.hpp"
#include "tune_include.hpp"
#include "tune_packing.hpp"

namespace {

const char usage_line[] = "usage: trackpack [-r N] <input> <packed track>\n"
                          "       trackpack -tune <YM file> <directory>\n"
                          "       trackpack -tap <YM file> <tape>\n"
                          "       trackpack -prg <YM file> <program>\n";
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
int write_output(const std::string& output, const std::string& bytes) {
    platform::temp_file temp;
    if (!platform::create_temp_beside(output, ".trackpack-", temp, true))
        return fail(output, "cannot create a file beside it: " + platform::last_error(), trackpack_exit_output);
    if (std::fwrite(bytes.data(), 1, bytes.size(), temp.file) != bytes.size()) {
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

// What the command makes of its input.
enum class making { track, tune, tape, program };

struct command {
    int r = -1;  // -r N: register N of a YM file
    making what = making::track;
    int modes = 0;  // -tune, -tap and -prg given: at most one of them
    std::vector<const char*> names;
};

// What an option that takes no value makes, or null.
const making* mode_option(const char* text) {
    static const struct {
        const char* option;
        making what;
    } modes[] = {{"-tune", making::tune}, {"-tap", making::tape}, {"-prg", making::program}};
    for (const auto& m : modes) {
        if (std::strcmp(text, m.option) == 0) return &m.what;
    }
    return nullptr;
}

// The command line: -r N, -tune, -tap or -prg anywhere, a later -r
// winning, and two names; -tune, -tap and -prg take no -r, nor each other.
// False when the usage line is due (a bad -r value has printed its message).
bool parse_arguments(int argc, char** argv, command& c) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-r") == 0) {
            if (i + 1 >= argc) return false;
            if (!read_register(argv[++i], c.r)) {
                std::fputs("trackpack: register must be a number from 0 to 13\n", stderr);
                return false;
            }
        } else if (const making* m = mode_option(argv[i])) {
            if (c.modes == 0 || c.what != *m) ++c.modes;
            c.what = *m;
        } else if (is_name(argv[i])) {
            c.names.push_back(argv[i]);
        } else {
            return false;
        }
    }
    return c.names.size() == 2 && c.modes <= 1 && !(c.modes == 1 && c.r >= 0);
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
    // As tonvex holds it: a rename over a read-only file would defeat it,
    // for root too.
    if (output_kind == platform::file_kind::regular && !platform::may_write(platform::file_behind(output)))
        return fail(output, "cannot be written: it is read-only", trackpack_exit_output);
    return trackpack_exit_ok;
}

// A YM file's status as trackpack's exit status, with its message.
int ym_failure(const std::string& input, input_status status, const std::string& why) {
    switch (status) {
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

// A YM file's bytes, read no further than the largest YM file (or archive
// of one) whose streams fit a track.
int read_ym_file(const std::string& input, std::vector<uint8_t>& data) {
    std::string why;
    if (read_input(input, static_cast<std::size_t>(max_ym_input_size) + 1, data, why) != input_status::ok)
        return fail(input, why, trackpack_exit_unreadable);
    if (data.size() > max_ym_input_size) {
        return fail(input, "larger than any YM file whose streams fit a track (65535 frames), or an archive of one",
                    trackpack_exit_too_long);
    }
    return trackpack_exit_ok;
}

// The stream to pack: the raw input, or register r's stream of a YM file.
int read_stream(const std::string& input, int r, std::vector<uint8_t>& stream) {
    std::vector<uint8_t> data;
    std::string why;
    if (r < 0) {
        if (read_input(input, std::size_t{max_track_length} + 1, data, why) != input_status::ok)
            return fail(input, why, trackpack_exit_unreadable);
        if (check_raw_stream(data, why) != input_status::ok) return fail(input, why, trackpack_exit_wrong_kind);
        stream = std::move(data);
        return trackpack_exit_ok;
    }
    const int status = read_ym_file(input, data);
    if (status != trackpack_exit_ok) return status;
    return ym_failure(input, register_stream(data, r, stream, why), why);
}

// Why a stream did not pack, as its exit status; `what` names the file, or
// the file and the register.
int pack_failure(const std::string& what, pack_status status) {
    switch (status) {
    case pack_status::ok: return trackpack_exit_ok;
    case pack_status::too_long:
        return fail(what,
                    "the stream has more than 65535 bytes, more than a track can hold; split it into parts "
                    "of at most 65535 bytes",
                    trackpack_exit_too_long);
    case pack_status::unpackable:
        return fail(what, "the stream uses all 256 byte values, and no phrase can carry any of them",
                    trackpack_exit_unpackable);
    }
    return trackpack_exit_unpackable;
}

std::string success_line(const std::string& what, std::size_t stream, const pack_result& packed) {
    return what + ": stream " + std::to_string(stream) + " bytes, track " + std::to_string(packed.track.size()) +
           " bytes, " + std::to_string(packed.stats.entries) + " entries, " + std::to_string(packed.stats.phrases) +
           " phrases, " + std::to_string(packed.stats.bits) + " bits\n";
}

int pack_one(const command& c) {
    const std::string input = c.names[0];
    const std::string output = c.names[1];
    int status = check_output(input, output);
    std::vector<uint8_t> stream;
    if (status == trackpack_exit_ok) status = read_stream(input, c.r, stream);
    if (status != trackpack_exit_ok) return status;
    pack_result packed;
    try {
        status = pack_failure(input, pack_stream(stream.data(), stream.size(), pack_options{}, packed));
    } catch (const std::bad_alloc&) {
        return fail(input, "not enough memory to pack the stream; nothing is written", trackpack_exit_no_memory);
    }
    if (status != trackpack_exit_ok) return status;
    status = write_output(output, std::string(packed.track.begin(), packed.track.end()));
    if (status == trackpack_exit_ok) std::fputs(success_line(input, stream.size(), packed).c_str(), stdout);
    return status;
}

// -tune: the 14 register streams of a YM file, packed each as -r N packs
// it, and the include files that place them.
using tune_tracks = std::array<pack_result, chip_register_count>;

// The directory for -tune's files: one that exists, or a name where one can
// be made once the tracks are packed.
int check_directory(const std::string& dir) {
    const platform::file_kind kind = platform::kind_of(dir);
    if (kind != platform::file_kind::directory && kind != platform::file_kind::missing)
        return fail(dir, "exists and is not a directory", trackpack_exit_output);
    const std::string refused = platform::refused_output_cause(dir);
    if (!refused.empty()) return fail(dir, refused, trackpack_exit_output);
    return trackpack_exit_ok;
}

// The files -tune writes, each beside the others in the directory, with
// what each holds.
struct tune_file {
    std::string path;
    std::string bytes;
};

std::vector<tune_file> tune_files(const std::string& input, const std::string& dir, const ym_tune& tune,
                                  const tune_tracks& packed) {
    std::vector<tune_file> files;
    tune_summary summary;
    summary.source = input;
    summary.frames = tune.streams[0].size();
    summary.frame_rate = tune.frame_rate;
    for (int r = 0; r < chip_register_count; ++r) {
        const std::vector<uint8_t>& track = packed[static_cast<std::size_t>(r)].track;
        summary.track_sizes[static_cast<std::size_t>(r)] = track.size();
        files.push_back({platform::path_in(dir, track_file_name(r)), std::string(track.begin(), track.end())});
    }
    files.push_back({platform::path_in(dir, pasmo_include_name), pasmo_include(summary)});
    files.push_back({platform::path_in(dir, gas_include_name), gas_include(summary)});
    return files;
}

// A YM file's 14 streams, no longer than a track holds.
int read_ym_tune(const std::string& input, ym_tune& tune) {
    std::vector<uint8_t> data;
    int status = read_ym_file(input, data);
    if (status != trackpack_exit_ok) return status;
    std::string why;
    status = ym_failure(input, read_tune(data, tune, why), why);
    if (status != trackpack_exit_ok) return status;
    if (tune.streams[0].size() > static_cast<std::size_t>(max_track_length))
        return pack_failure(input, pack_status::too_long);
    return trackpack_exit_ok;
}

// The tune's 14 streams, each packed, on as many threads as the processors
// the process may use and the memory allow; the first failure ends it.
int pack_streams(const std::string& input, const ym_tune& tune, tune_tracks& packed) {
    const unsigned threads =
        packing_threads(tune.streams[0].size(), platform::usable_processors(), platform::available_memory());
    tune_packing packing;
    pack_tune_streams(tune.streams, threads, packing);
    for (int r = 0; r < chip_register_count; ++r) {
        const std::size_t at = static_cast<std::size_t>(r);
        const std::string what = input + ": register " + std::to_string(r);
        if (packing.outcomes[at] == stream_packing::no_memory || packing.outcomes[at] == stream_packing::not_packed)
            return fail(what, "not enough memory to pack the stream, even alone; nothing is written",
                        trackpack_exit_no_memory);
        const int status = pack_failure(what, packing.statuses[at]);
        if (status != trackpack_exit_ok) return status;
        packed[at] = std::move(packing.tracks[at]);
    }
    return trackpack_exit_ok;
}

void print_registers(const std::string& input, const ym_tune& tune, const tune_tracks& packed) {
    for (int r = 0; r < chip_register_count; ++r) {
        std::fputs(success_line(input + ": register " + std::to_string(r), tune.streams[0].size(),
                                packed[static_cast<std::size_t>(r)])
                       .c_str(),
                   stdout);
    }
}

std::size_t tracks_size(const tune_tracks& packed) {
    std::size_t total = 0;
    for (const pack_result& p : packed) total += p.track.size();
    return total;
}

int pack_tune(const std::string& input, const std::string& dir) {
    int status = check_directory(dir);
    ym_tune tune;
    tune_tracks packed;
    if (status == trackpack_exit_ok) status = read_ym_tune(input, tune);
    if (status == trackpack_exit_ok) status = pack_streams(input, tune, packed);
    if (status != trackpack_exit_ok) return status;
    if (platform::kind_of(dir) == platform::file_kind::missing && !platform::make_directory(dir))
        return fail(dir, "cannot be made: " + platform::last_error(), trackpack_exit_output);
    const std::vector<tune_file> files = tune_files(input, dir, tune, packed);
    for (const tune_file& f : files) {
        status = check_output(input, f.path);
        if (status != trackpack_exit_ok) return status;
    }
    for (const tune_file& f : files) {
        status = write_output(f.path, f.bytes);
        if (status != trackpack_exit_ok) return status;
    }
    print_registers(input, tune, packed);
    std::printf("%s: 14 tracks of %zu frames at %u Hz, %zu bytes in all, with %s and %s\n", dir.c_str(),
                tune.streams[0].size(), tune.frame_rate, tracks_size(packed), pasmo_include_name, gas_include_name);
    return trackpack_exit_ok;
}

// The name a tape gives its blocks: the file's, without its directory and
// its extension.
std::string tape_name(const std::string& input) {
    std::string name = platform::split_path(input).base;
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// What -tap and -prg do first: the machine's player must be built in, the
// output may be written, and the tune is read.
int machine_tune(bool have_player, const char* player, const std::string& input, const std::string& output,
                 ym_tune& tune) {
    if (!have_player)
        return fail(output, std::string("this trackpack was built without ") + player, trackpack_exit_no_room);
    const int status = check_output(input, output);
    return status == trackpack_exit_ok ? read_ym_tune(input, tune) : status;
}

// The tracks the machine's program carries.
tune_track_bytes tracks_of(const tune_tracks& packed) {
    tune_track_bytes tracks;
    for (int r = 0; r < chip_register_count; ++r)
        tracks[static_cast<std::size_t>(r)] = packed[static_cast<std::size_t>(r)].track;
    return tracks;
}

int pack_tape(const std::string& input, const std::string& output) {
    ym_tune tune;
    tune_tracks packed;
    int status = machine_tune(have_tape_player(), "the ZX Spectrum player (pasmo was missing)", input, output, tune);
    if (status == trackpack_exit_ok) status = pack_streams(input, tune, packed);
    if (status != trackpack_exit_ok) return status;
    tape_layout layout;
    const std::vector<uint8_t> tap = tape_of(tracks_of(packed), tape_name(input), layout);
    if (!layout.fits()) {
        return fail(input,
                    "does not fit a ZX Spectrum's memory: the player takes " + std::to_string(layout.player) +
                        " bytes, the tracks " + std::to_string(layout.tracks) + " and the streams' blocks up to " +
                        std::to_string(layout.blocks) + ", " +
                        std::to_string(layout.player + layout.tracks + layout.blocks) + " bytes from 32768, where " +
                        std::to_string(layout.room) + " are free below the interrupt table",
                    trackpack_exit_no_room);
    }
    status = write_output(output, std::string(tap.begin(), tap.end()));
    if (status != trackpack_exit_ok) return status;
    print_registers(input, tune, packed);
    std::printf("%s: a tape of %zu frames at 50 Hz: player %zu bytes, tracks %zu, blocks up to %zu, %zu of %zu free\n",
                output.c_str(), tune.streams[0].size(), layout.player, layout.tracks, layout.blocks,
                layout.room - layout.player - layout.tracks - layout.blocks, layout.room);
    return trackpack_exit_ok;
}

int pack_program(const std::string& input, const std::string& output) {
    ym_tune tune;
    int status =
        machine_tune(have_st_player(), "the Atari ST player (GNU as for the 68000 was missing)", input, output, tune);
    if (status != trackpack_exit_ok) return status;
    // The rate before the packing, which takes the time.
    st_clock clock;
    if (!st_clock_for(tune.frame_rate, clock)) {
        return fail(input,
                    "plays at " + std::to_string(tune.frame_rate) +
                        " frames a second, which the Atari ST's timer A cannot give within 1 % (it gives 48 and more)",
                    trackpack_exit_no_room);
    }
    tune_tracks packed;
    status = pack_streams(input, tune, packed);
    if (status != trackpack_exit_ok) return status;
    const std::vector<uint8_t> program = st_program_of(tracks_of(packed), clock);
    status = write_output(output, std::string(program.begin(), program.end()));
    if (status != trackpack_exit_ok) return status;
    print_registers(input, tune, packed);
    char rate[96];
    if (clock.vbl) {
        std::snprintf(rate, sizeof rate, "50 Hz, the VBL (timer A at %.2f Hz where the display runs at 60 or 71 Hz)",
                      clock.rate);
    } else {
        std::snprintf(rate, sizeof rate, "%.2f Hz, timer A", clock.rate);
    }
    std::printf("%s: an Atari ST program of %zu frames at %s, %zu bytes\n", output.c_str(), tune.streams[0].size(),
                rate, program.size());
    return trackpack_exit_ok;
}

}  // namespace

namespace {

int run_command(int argc, char** argv) {
    command c;
    if (!parse_arguments(argc, argv, c)) return usage_error();
    switch (c.what) {
    case making::tune: return pack_tune(c.names[0], c.names[1]);
    case making::tape: return pack_tape(c.names[0], c.names[1]);
    case making::program: return pack_program(c.names[0], c.names[1]);
    case making::track: break;
    }
    return pack_one(c);
}

}  // namespace

// The allocator's failure, wherever it comes, is a message and a status:
// every file is written under a temporary name until it is whole, so
// nothing of an output is in place yet, and the temporary file goes.
int trackpack_main(int argc, char** argv) {
    try {
        return run_command(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("trackpack: not enough memory; nothing is written\n", stderr);
        return trackpack_exit_no_memory;
    }
}
