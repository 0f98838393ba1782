#include "archive_step.hpp"

#include <cstdio>
#include <vector>

#include "console.hpp"
#include "platform.hpp"

const char* const temp_file_name = "tonvex.bin";

namespace {

constexpr const char* archiver_program = "lha";
// The old YM file waits beside itself under a name made from this while the
// archiver runs.
constexpr const char* kept_file_prefix = "tonvex-old-";

}  // namespace

std::string select_output_name(const std::string& ym_file, bool compress, std::string& archive_name) {
    if (!compress) return ym_file;
    archive_name = ym_file;
    return temp_file_name;
}

archive_target_status check_archive_target(const std::string& archive_name) {
    // What the name leads to: a link to a device or a directory is one.
    const platform::file_kind kind = platform::kind_of(archive_name);
    if (kind != platform::file_kind::missing && kind != platform::file_kind::regular &&
        kind != platform::file_kind::unknown) {
        return archive_target_status::not_a_file;
    }
    // The step moves the name aside and the archiver renames over it: never
    // in the system's own trees.
    if (platform::is_system_name(archive_name)) return archive_target_status::not_a_file;
    // The temporary file by any spelling: its name, as the system resolves
    // it, in a directory that is the current one.
    const platform::path_parts parts = platform::split_path(platform::resolved_name(archive_name));
    if (platform::same_name(parts.base, temp_file_name) &&
        platform::identity_of(parts.directory) == platform::identity_of(".")) {
        return archive_target_status::is_temp_file;
    }
    return archive_target_status::ok;
}

lock_status lock_for_archive(const std::string& archive_name, archive_locks& locks) {
    const std::string ym_directory = platform::split_path(platform::resolved_name(archive_name)).directory;
    const platform::file_identity work = platform::identity_of(".");
    const platform::file_identity ym = platform::identity_of(ym_directory);
    // A YM directory that does not exist has nothing to lock; its run fails
    // when it creates the archive.
    if (!ym.known || ym == work)
        return locks.work.lock_current_directory() ? lock_status::ok : lock_status::work_failed;
    const bool ym_first = ym.volume < work.volume || (ym.volume == work.volume && ym.index < work.index);
    if (ym_first && !locks.ym.lock_directory(ym_directory)) return lock_status::ym_failed;
    if (!locks.work.lock_current_directory()) return lock_status::work_failed;
    if (!ym_first && !locks.ym.lock_directory(ym_directory)) return lock_status::ym_failed;
    return lock_status::ok;
}

namespace {

// Why the archiver is not started, when it is not.
void print_start_refusal(const platform::program_start& start, bool quiet) {
    switch (start.check) {
    case platform::start_check::not_runnable:
        failure(quiet, "\nError compressing! (%s is not a program: %s)\n", start.file.c_str(), start.cause.c_str());
        break;
    case platform::start_check::not_found:
        failure(quiet, "\nError compressing! (no archiver: put %s in the current directory)\n",
                platform::program_file_names(archiver_program).c_str());
        break;
    case platform::start_check::unsafe_for_batch:
        failure(quiet, "\nError compressing! (a batch archiver cannot be given this name safely)\n");
        break;
    case platform::start_check::too_long:
        failure(quiet, "\nError compressing! (the archiver cannot be given a command line this long)\n");
        break;
    case platform::start_check::ok: break;
    }
}

// After a failed archiver the old file goes back, but never over a file
// that stands under the name now, which may be another run's: then the old
// file waits under its kept name, and the line says where.
void put_back(const std::string& kept, const std::string& archive_name, bool quiet) {
    if (kept.empty()) return;
    bool occupied = false;
    if (platform::restore_file(kept, archive_name, occupied)) {
        failure(quiet, "The old YM file was kept.\n");
    } else {
        failure(quiet, "The old YM file is %s.\n", kept.c_str());
    }
}

}  // namespace

bool run_archive_step(const std::string& archive_name, bool quiet) {
    const std::vector<std::string> args = {"m", "-h0", "-m", archive_name, temp_file_name};
    std::string archiver_args;
    for (const std::string& arg : args) {
        if (!archiver_args.empty()) archiver_args += ' ';
        archiver_args += arg;
    }
    progress(quiet, "\nCompressing... (%s)\n", archiver_args.c_str());

    // The archiver is found and checked before the old file is touched: one
    // that is missing, or a batch archiver whose interpreter would misread
    // the name (no quoting makes & or % safe there) or cut its line, is
    // never started, and nothing is lost.
    const platform::program_start start = platform::find_program(archiver_program, args, archiver_program);
    if (start.check != platform::start_check::ok) {
        print_start_refusal(start, quiet);
        progress(quiet, "\nTONVEX ");
        return false;
    }

    // The archiver writes to the same output; ours must stand before its
    // own. It is written now, while nothing is out of place: standard output
    // into a pipe that nobody reads makes the run wait here, or end here
    // (SIGPIPE), with the old file where it was. Where it cannot be written,
    // the step is not run.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        failure(quiet, "\nError compressing! (standard output cannot be written)\n");
        return false;
    }

    // From the old file's move aside to its put back, nothing this run can
    // hold ends it: an interrupt is noted (and reaches the archiver), and a
    // broken pipe fails a write instead of ending the run.
    const platform::interrupt_hold hold;
    // "lha m" adds to an archive that exists, so the old file must be out of
    // the way; it is moved aside rather than removed, and comes back unless
    // a new archive stands in its place. Nothing there is the normal first
    // run, not a reason to warn.
    std::string kept;
    bool missing = false;
    if (!platform::move_aside(archive_name, kept_file_prefix, kept, missing) && !missing) {
        progress(quiet, "\nWarning: Can't remove old file!\n");
    }

    const int32_t status = platform::run_and_wait(start, archiver_program, args);
    // An interrupt is a failure, even where the archiver ended before it.
    const bool interrupted = hold.interrupted();
    const bool archived =
        status == 0 && !interrupted && platform::kind_of(archive_name) == platform::file_kind::regular;
    if (status == -1) {
        failure(quiet, interrupted ? "\nError compressing! (interrupted)\n" : "\nError compressing!\n");
    } else if (status != 0) {
        failure(quiet, "\nError compressing! (status %d)\n", status);
    } else if (interrupted) {
        failure(quiet, "\nError compressing! (interrupted)\n");
    } else if (!archived) {
        failure(quiet, "\nError compressing! (the archiver wrote no file under %s)\n", archive_name.c_str());
    }
    if (archived) {
        bool gone = false;
        if (!kept.empty()) platform::remove_file(kept, gone);
    } else {
        put_back(kept, archive_name, quiet);
    }
    progress(quiet, "\nTONVEX ");
    return archived;
}
