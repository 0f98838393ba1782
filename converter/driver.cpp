#include "driver.hpp"

#include <string>
#include <vector>

#include "archive_step.hpp"
#include "command_line.hpp"
#include "console.hpp"
#include "exit_status.hpp"
#include "log_header.hpp"
#include "log_info.hpp"
#include "platform.hpp"
#include "version.hpp"
#include "ym_writer.hpp"

namespace {

// The log is read fifteen times; large stream buffers keep the system calls
// few. Fixed sizes, so memory stays the same for every length of log.
constexpr std::size_t log_buffer_size = 1 << 18;     // bytes
constexpr std::size_t output_buffer_size = 1 << 18;  // bytes
char log_buffer[log_buffer_size];
char output_buffer[output_buffer_size];

// Seconds for a VBL figure: the figure keeps its sign (seconds_divisor says
// how the frequency counts).
int32_t seconds_of(int32_t vbls, int32_t interrupt_freq) {
    const auto freq = static_cast<int64_t>(seconds_divisor(interrupt_freq));
    return static_cast<int32_t>(static_cast<int64_t>(vbls) / freq);
}

}  // namespace

void print_banner() {
    std::printf("TONVEX %s: PSG to YM Converter\n", tonvex_version);
    std::fputs("Copyright (C) 2026 the TONVEX developers\n"
               "Thanks to everyone who records, logs and shares chip music\n"
               "Questions and bug reports: see README.md\n"
               "\n",
               stdout);
}

int check_log_header(FILE* psg, const char* psg_name, conversion_settings& settings, psg_event_layout& layout) {
    psg_header header;
    const int status = read_log_header(psg, header);
    if (status != status_ok) {
        print_header_failure(status, psg_name);
        return status;
    }
    progress(settings.quiet, "PSG File: %s - ", psg_name);
    settings.interrupt_freq = choose_interrupt_freq(settings.interrupt_freq, header);
    layout.events_offset = header.events_offset();
    layout.run_frames = settings.run_frames;
    return status_ok;
}

namespace {

// Writes the header, the fourteen streams and the trailer of the chosen
// layout, with a progress line per stream.
int write_ym_file(FILE* psg, FILE* out, const conversion_settings& settings, const psg_event_layout& layout,
                  const char* psg_name, int32_t start, int32_t frames) {
    const bool quiet = settings.quiet;
    const ym_layout& ym = settings.ym5_format ? ym5_layout : ym3_layout;
    progress(quiet, "Writing %s Header...\n", ym.name);
    write_ym_header(out, ym, frames, settings);
    for (int r = 0; r < chip_register_count; ++r) {
        progress(quiet, "Writing REG #%02d (%s)...", r, register_names[r]);
        const stream_pass_result pass = write_register_stream(r, psg, out, start, settings.debug, layout, !quiet);
        if (!pass.read_ok) {
            failure(quiet, "\nCannot read %s\n", psg_name);
            return status_read_error;
        }
        progress(quiet, " (%d)\n", pass.count);
    }
    write_ym_trailer(out, ym, frames);
    return status_ok;
}

}  // namespace

int convert_log(FILE* psg, FILE* out, const conversion_settings& settings, const psg_event_layout& layout,
                const char* psg_name, tune_analysis& analysis) {
    const bool quiet = settings.quiet;
    const int32_t freq = settings.interrupt_freq;
    progress(quiet, "Recorded in %d Hz.\n", freq);
    progress(quiet, "Analyzing PSG data...");
    psg_event_layout passes = layout;  // every pass reads what the scan read
    const scan_status scan = analyze_psg_log(psg, layout, settings.offset_vbl, analysis, &passes.events_end);
    if (scan == scan_status::too_long) {
        failure(quiet, "\nPSG file too long: %s\n", psg_name);
        return status_psg_too_long;
    }
    if (scan == scan_status::read_error) {
        failure(quiet, "\nCannot read %s\n", psg_name);
        return status_read_error;
    }
    const int32_t length = analysis.tune_length;
    progress(quiet, " Length: %d sec (%d VBLs)", seconds_of(length, freq), length);

    analysis.start_vbl = derive_start_vbl(settings.analyze_start, analysis.first_sound_vbl, settings.offset_vbl);
    const int32_t start = analysis.start_vbl;
    // An offset beyond the end leaves every stream empty: the report and the
    // header both say 0 frames, never a negative length (which players would
    // read as billions of frames).
    const int32_t frames = output_frames(length, start);
    if (start > 0) {
        progress(quiet, "\n Start: %d sec (%d VBLs)", seconds_of(start, freq), start);
        progress(quiet, " New Length: %d sec (%d VBLs)", seconds_of(frames, freq), frames);
    }
    progress(quiet, "\n\n");
    return write_ym_file(psg, out, settings, passes, psg_name, start, frames);
}

namespace {

// A failure found after the log's line was opened ("PSG File: %s - ") ends
// that line. With -q the line was never opened, so its start is printed
// here, and the failure reads as the same one line.
void fail_on_log_line(const conversion_settings& settings, const std::string& psg_name, const std::string& message) {
    if (settings.quiet) std::printf("PSG File: %s - ", psg_name.c_str());
    std::printf("%s\n", message.c_str());
}

// The checks a run makes before it creates its output: the output must not
// be the log, and with -c the YM name must be one the archive step may
// replace and the working directory must be locked for the temporary file.
int check_output(FILE* psg, const conversion_settings& settings, const std::string& output_name,
                 const std::string& archive_name, archive_locks& locks) {
    const std::string& psg_name = *settings.psg_file;
    // Creating the output, or with -c removing the YM file, must never destroy
    // the log being converted.
    // Any spelling counts, links included.
    const platform::file_identity psg_identity = platform::identity_of(psg);
    if (psg_identity.known && (platform::identity_of(output_name) == psg_identity ||
                               (settings.compress && platform::identity_of(archive_name) == psg_identity))) {
        fail_on_log_line(settings, psg_name, "Cannot overwrite the PSG file " + psg_name);
        return status_output_unusable;
    }
    // Nor the file that this run's own messages, or its input, go to.
    for (const std::string* name : {&output_name, &archive_name}) {
        const platform::standard_stream stream =
            name->empty() ? platform::standard_stream::none : platform::standard_stream_of(*name);
        if (stream != platform::standard_stream::none) {
            fail_on_log_line(settings, psg_name,
                             std::string("Cannot overwrite the ") + platform::standard_stream_name(stream) + " " +
                                 *name);
            return status_output_unusable;
        }
    }
    if (!settings.compress) return status_ok;
    if (check_archive_target(archive_name) != archive_target_status::ok) {
        fail_on_log_line(settings, psg_name, "Cannot use " + archive_name + " as YM file with -c");
        return status_output_unusable;
    }
    // A read-only YM file is refused as a plain conversion refuses it: the
    // step would move it aside and put an archive in its place.
    if (platform::kind_of(archive_name) == platform::file_kind::regular &&
        !platform::may_write(platform::file_behind(archive_name))) {
        fail_on_log_line(settings, psg_name, "Cannot open " + archive_name);
        return status_output_unusable;
    }
    switch (lock_for_archive(archive_name, locks)) {
    case lock_status::ok: break;
    case lock_status::work_failed:
        fail_on_log_line(settings, psg_name, "Cannot lock the working directory");
        return status_output_unusable;
    case lock_status::ym_failed:
        fail_on_log_line(settings, psg_name, "Cannot lock the directory of " + archive_name);
        return status_output_unusable;
    }
    return status_ok;
}

// Where the YM data go. With -c, the program's own tonvex.bin, created anew.
// A regular file of the user's, or a new name, gets a temporary file beside
// it that replaces it in one step once all of it is written, so that a
// failure, a full disk or an interrupt leaves the old file as it was and no
// part of a new one; through a symbolic link the file it leads to is
// replaced and the link stays. Anything else (a device, a FIFO, a terminal,
// a name under /dev) is written as it is.
struct ym_output {
    FILE* file = nullptr;
    bool replacing = false;
    platform::temp_file temp;
    std::string target;  // the file the temporary one replaces
};

bool open_ym_output(const conversion_settings& settings, const std::string& output_name, ym_output& out) {
    if (settings.compress) {
        out.file = platform::create_fresh_file(output_name);
        return out.file != nullptr;
    }
    const platform::file_kind kind = platform::kind_of(output_name);
    const bool replaceable = kind == platform::file_kind::regular || kind == platform::file_kind::missing;
    const bool system_name = platform::is_system_name(output_name);
    // A device there is written as it is; no new name is made there.
    if (system_name && kind == platform::file_kind::missing) return false;
    if (!replaceable || system_name) {
        out.file = platform::open_file(output_name, "wb");
        return out.file != nullptr;
    }
    out.target = platform::file_behind(output_name);
    // A replace would defeat a read-only file, which fopen refuses to write.
    const bool exists = kind == platform::file_kind::regular;
    if (exists && !platform::may_write(out.target)) return false;
    if (!platform::create_temp_beside(out.target, ".tonvex-", out.temp, true)) return false;
    if (exists) platform::copy_permissions(out.temp.file, out.target);
    out.replacing = true;
    out.file = out.temp.file;
    return true;
}

// Puts the finished data in place: status_ok, or status_write_error with
// its message printed, in which case a replaced file stays as it was.
int finish_ym_output(const conversion_settings& settings, const std::string& output_name, ym_output& out) {
    if (!out.replacing) {
        if (platform::close_stream(out.file)) return status_ok;
        failure(settings.quiet, "Cannot write %s\n", output_name.c_str());
        return status_write_error;
    }
    std::string error;
    switch (platform::commit_temp_file(out.temp, out.target, error)) {
    case platform::commit_status::replaced: return status_ok;
    case platform::commit_status::failed: failure(settings.quiet, "Cannot write %s\n", output_name.c_str()); break;
    case platform::commit_status::not_synced:
        failure(settings.quiet, "Cannot sync the directory of %s\n", output_name.c_str());
        break;
    }
    return status_write_error;
}

void abandon_ym_output(ym_output& out) {
    if (out.replacing) {
        platform::discard_temp_file(out.temp);
    } else {
        std::fclose(out.file);
    }
}

}  // namespace

int run_conversion(conversion_settings& settings) {
    const std::string psg_name = *settings.psg_file;
    const std::string ym_name = *settings.ym_file;

    FILE* psg = platform::open_file(psg_name, "rb");
    if (!psg) {
        print_header_failure(status_psg_unreadable, psg_name.c_str());
        return status_psg_unreadable;
    }
    std::setvbuf(psg, log_buffer, _IOFBF, log_buffer_size);
    psg_event_layout layout;
    const int header_status = check_log_header(psg, psg_name.c_str(), settings, layout);
    if (header_status != status_ok) {
        std::fclose(psg);
        return header_status;
    }

    std::string archive_name;
    const std::string output_name = select_output_name(ym_name, settings.compress, archive_name);
    archive_locks locks;
    const int output_status = check_output(psg, settings, output_name, archive_name, locks);
    if (output_status != status_ok) {
        std::fclose(psg);
        return output_status;
    }

    ym_output out;
    if (!open_ym_output(settings, output_name, out)) {
        std::fclose(psg);
        fail_on_log_line(settings, psg_name, "Cannot open " + output_name);
        return status_output_unusable;
    }
    std::setvbuf(out.file, output_buffer, _IOFBF, output_buffer_size);

    tune_analysis analysis;
    const int status = convert_log(psg, out.file, settings, layout, psg_name.c_str(), analysis);
    std::fclose(psg);
    if (status != status_ok) {
        abandon_ym_output(out);
        return status;
    }
    // What the run printed is written before the new file is put in place:
    // a pipe that nobody reads ends the run here, or fails the write (where
    // SIGPIPE is ignored), and either way the old file stays as it was.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        abandon_ym_output(out);
        return status_write_error;
    }
    const int written = finish_ym_output(settings, output_name, out);
    if (written != status_ok) return written;

    bool archived = true;
    if (settings.compress) archived = run_archive_step(archive_name, settings.quiet);
    locks.unlock();
    progress(settings.quiet, "Done.\n");
    return archived ? status_ok : status_compress_failed;
}

int tonvex_main(int argc, char** argv) {
    conversion_settings settings;
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const bool valid = parse_command_line(args, settings);
    // -info prints its facts alone, for scripts; -q prints only failures.
    if (!settings.info && !settings.quiet) print_banner();
    if (!valid) {
        print_usage();
        return status_usage;
    }
    const int status = settings.info ? run_info(settings) : run_conversion(settings);
    std::fflush(stdout);
    return status;
}
