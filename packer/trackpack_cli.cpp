#include "trackpack_cli.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "output_table.hpp"
#include "packer.hpp"
#include "period_rescale.hpp"
#include "platform.hpp"
#include "platform_resources.hpp"
#include "stream_input.hpp"
#include "track_format.hpp"
#include "trackpack_exit_status.hpp"
#include "tune_packing.hpp"
#include "tune_set_writer.hpp"

namespace {

constexpr int highest_register = 13;

int fail(const std::string& file, const std::string& cause, int status) {
    std::fprintf(stderr, "trackpack: %s: %s\n", file.c_str(), cause.c_str());
    return status;
}

// A whole decimal number from 0 to `highest`, digits only.
bool read_number(const char* text, long highest, long& value) {
    if (!*text) return false;
    value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        if (value > highest) return false;
    }
    return true;
}

bool read_register(const char* text, int& r) {
    long value = 0;
    if (!read_number(text, highest_register, value)) return false;
    r = static_cast<int>(value);
    return true;
}

// A chip clock for -clock and -clock-to: the chip runs from 1 to 4 MHz on
// the machines it is in; the range leaves room around them, and refuses a
// number that is surely a slip (a count of kHz, a figure too many).
constexpr long lowest_clock = 100000, highest_clock = 10000000;  // Hz

bool read_clock(const char* text, uint32_t& hz) {
    long value = 0;
    if (!read_number(text, highest_clock, value) || value < lowest_clock) {
        std::fprintf(stderr, "trackpack: a clock must be a whole number of Hz from %ld to %ld\n", lowest_clock,
                     highest_clock);
        return false;
    }
    hz = static_cast<uint32_t>(value);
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

// The usage line: packing one stream, then each output of the table.
int usage_error() {
    std::string usage = "usage: trackpack [-fast] [-r N] <input> <packed track>\n";
    for (const output_row* row = output_rows_begin(); row != output_rows_end(); ++row)
        usage += std::string("       trackpack ") + row->option + (row->takes_once ? " [-once]" : "") +
                 " [-fast] [-clock HZ]" + (row->clock_hz == 0 ? " [-clock-to HZ]" : "") + " <YM file> " + row->usage +
                 "\n";
    std::fputs(usage.c_str(), stderr);
    return trackpack_exit_usage;
}

struct command {
    int r = -1;                          // -r N: register N of a YM file
    const output_row* output = nullptr;  // an output of the table, or a packed track where none
    int modes = 0;                       // outputs given: at most one of them
    bool once = false;                   // -once: the program plays the tune once
    bool fast = false;                   // -fast: tracks priced for the player's time too
    uint32_t clock_from = 0;             // -clock HZ: the clock the YM file was made for; 0: its header's
    uint32_t clock_to = 0;               // -clock-to HZ: the target's clock where the output has none
    std::vector<const char*> names;
};

// The options of an output, where it has them: -once where the row plays
// in a loop, -clock for every output, -clock-to for the rows of no machine.
bool output_options_fit(const command& c) {
    if (!c.output) return !c.once && c.clock_from == 0 && c.clock_to == 0;
    return (c.output->takes_once || !c.once) && (c.output->clock_hz == 0 || c.clock_to == 0);
}

// The command line: -r N, an output's option and its options anywhere, a
// later -r or clock winning, and two names; an output takes no -r, nor
// another output.
// False when the usage line is due (a bad -r value has printed its message).
bool parse_arguments(int argc, char** argv, command& c) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-r") == 0) {
            if (i + 1 >= argc) return false;
            if (!read_register(argv[++i], c.r)) {
                std::fputs("trackpack: register must be a number from 0 to 13\n", stderr);
                return false;
            }
        } else if (std::strcmp(argv[i], "-once") == 0) {
            c.once = true;
        } else if (std::strcmp(argv[i], "-fast") == 0) {
            c.fast = true;
        } else if (std::strcmp(argv[i], "-clock") == 0 || std::strcmp(argv[i], "-clock-to") == 0) {
            uint32_t& hz = std::strcmp(argv[i], "-clock") == 0 ? c.clock_from : c.clock_to;
            if (i + 1 >= argc || !read_clock(argv[++i], hz)) return false;
        } else if (const output_row* row = output_for_option(argv[i])) {
            if (c.modes == 0 || c.output != row) ++c.modes;
            c.output = row;
        } else if (is_name(argv[i])) {
            c.names.push_back(argv[i]);
        } else {
            return false;
        }
    }
    return c.names.size() == 2 && c.modes <= 1 && !(c.modes == 1 && c.r >= 0) && output_options_fit(c);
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

pack_options packing_for(const command& c) {
    pack_options options;
    if (c.fast) options.tuning.run_price = fast_run_price;
    return options;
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
        status = pack_failure(input, pack_stream(stream.data(), stream.size(), packing_for(c), packed));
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
int pack_streams(const std::string& input, const ym_tune& tune, const pack_options& options, tune_tracks& packed) {
    const unsigned threads =
        packing_threads(tune.streams[0].size(), platform::usable_processors(), platform::available_memory());
    tune_packing packing;
    pack_tune_streams(tune.streams, threads, options, packing);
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

// What a writer gets: the tune as read, its tracks, and the command line's
// choices.
output_tune output_tune_of(const command& c, const ym_tune& tune, const tune_tracks& packed,
                           const period_rescale& rescale) {
    output_tune out;
    out.source = c.names[0];
    for (int r = 0; r < chip_register_count; ++r)
        out.tracks[static_cast<std::size_t>(r)] = packed[static_cast<std::size_t>(r)].track;
    out.frames = tune.streams[0].size();
    out.frame_rate = tune.frame_rate;
    out.loop_frame = resolved_loop_frame(tune);
    out.play_once = c.once;
    out.texts = tune.texts;
    out.rescale = rescale;
    return out;
}

// Writes the files an output made: its one file, or the whole set into the
// directory (made where it is missing), all checked before any is written,
// and put in all at once or not at all (see tune_set_writer.hpp).
int write_made(const output_row& row, const std::string& input, const std::string& output, const output_made& made) {
    if (!row.directory) return write_output(output, made.files.at(0).bytes);
    // Another run may make it at the same moment; then it is there.
    if (platform::kind_of(output) == platform::file_kind::missing && !platform::make_directory(output) &&
        platform::kind_of(output) != platform::file_kind::directory)
        return fail(output, "cannot be made: " + platform::last_error(), trackpack_exit_output);
    for (const output_file& f : made.files) {
        const int status = check_output(input, platform::path_in(output, f.name));
        if (status != trackpack_exit_ok) return status;
    }
    const set_result written = write_file_set(output, made.files);
    switch (written.status) {
    case set_status::written: return trackpack_exit_ok;
    case set_status::failed:
    case set_status::not_synced:
    case set_status::not_undone: return fail(written.file, written.cause, trackpack_exit_output);
    case set_status::interrupted:
        return fail(output, "interrupted; the files that were there are back as they were", trackpack_exit_output);
    }
    return trackpack_exit_output;
}

// The periods under the target's clock (the row's, or -clock-to's), where
// the source's (-clock's, or the header's) differs from it.
period_rescale rescale_to_target(const command& c, ym_tune& tune) {
    period_rescale rescale;
    rescale.from_hz = c.clock_from ? c.clock_from : tune.chip_clock;
    rescale.to_hz = c.output->clock_hz ? c.output->clock_hz : c.clock_to;
    rescale.rescaled = rescale.from_hz && rescale.to_hz && clocks_differ(rescale.from_hz, rescale.to_hz);
    if (rescale.rescaled) rescale_periods(tune.streams, rescale.from_hz, rescale.to_hz);
    return rescale;
}

// What the output line adds where the periods were rescaled.
std::string rescale_note(const period_rescale& rescale) {
    if (!rescale.rescaled) return "";
    return "; the tone, noise and envelope periods rescaled from a clock of " + std::to_string(rescale.from_hz) +
           " Hz to " + std::to_string(rescale.to_hz) + " Hz";
}

// One output of the table made of a YM file, in the order output_table.hpp
// gives.
int make_output(const command& c) {
    const output_row& row = *c.output;
    const std::string input = c.names[0];
    const std::string output = c.names[1];
    if (row.player && !row.player().code)
        return fail(output, std::string("this trackpack was built without ") + row.player().missing,
                    trackpack_exit_no_room);
    int status = row.directory ? check_directory(output) : check_output(input, output);
    ym_tune tune;
    if (status == trackpack_exit_ok) status = read_ym_tune(input, tune);
    if (status != trackpack_exit_ok) return status;
    std::string why;
    // The rate before the packing, which takes the time.
    if (row.plays_at && !row.plays_at(tune.frame_rate, why)) return fail(input, why, trackpack_exit_no_room);
    const period_rescale rescale = rescale_to_target(c, tune);
    tune_tracks packed;
    status = pack_streams(input, tune, packing_for(c), packed);
    if (status != trackpack_exit_ok) return status;
    const output_tune out = output_tune_of(c, tune, packed, rescale);
    if (row.fits && !row.fits(out, why)) return fail(input, why, trackpack_exit_no_room);
    output_made made;
    if (!row.write(out, made, why)) return fail(input, why, trackpack_exit_no_room);
    status = write_made(row, input, output, made);
    if (status != trackpack_exit_ok) return status;
    print_registers(input, tune, packed);
    std::printf("%s: %s%s\n", output.c_str(), made.line.c_str(), rescale_note(rescale).c_str());
    return trackpack_exit_ok;
}

int run_command(int argc, char** argv) {
    command c;
    if (!parse_arguments(argc, argv, c)) return usage_error();
    if (c.output) return make_output(c);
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
