#include "archive_step.hpp"

#include <cstdio>
#include <vector>

#include "console.hpp"
#include "platform.hpp"

const char* const temp_file_name = "tonvex.bin";

namespace {

constexpr const char* archiver_program = "lha";

}  // namespace

std::string select_output_name(const std::string& ym_file, bool compress, std::string& archive_name) {
    if (!compress) return ym_file;
    archive_name = ym_file;
    return temp_file_name;
}

archive_target_status check_archive_target(const std::string& archive_name) {
    const platform::file_kind kind = platform::kind_of(archive_name, true);
    if (kind != platform::file_kind::missing && kind != platform::file_kind::regular &&
        kind != platform::file_kind::unknown) {
        return archive_target_status::not_a_file;
    }
    // The temporary file by any spelling: its name in a directory that is
    // the current one.
    const platform::path_parts parts = platform::split_path(archive_name);
    if (platform::same_name(parts.base, temp_file_name) &&
        platform::identity_of(parts.directory) == platform::identity_of(".")) {
        return archive_target_status::is_temp_file;
    }
    return archive_target_status::ok;
}

bool run_archive_step(const std::string& archive_name, bool quiet) {
    const std::vector<std::string> args = {"m", "-h0", "-m", archive_name, temp_file_name};
    std::string archiver_args;
    for (const std::string& arg : args) {
        if (!archiver_args.empty()) archiver_args += ' ';
        archiver_args += arg;
    }
    progress(quiet, "\nCompressing... (%s)\n", archiver_args.c_str());

    // A batch archiver's command line is parsed again by its interpreter,
    // where no quoting makes characters such as & or % safe: such a name
    // could run other commands. Refused before the old file is touched.
    if (platform::check_start(archiver_program, args) == platform::start_check::unsafe_for_batch) {
        failure(quiet, "\nError compressing! (a batch archiver cannot be given this name safely)\n");
        progress(quiet, "\nTONVEX ");
        return false;
    }

    // Nothing there to remove is the normal first run, not a reason to warn.
    bool missing = false;
    if (!platform::remove_file(archive_name, missing) && !missing) {
        progress(quiet, "\nWarning: Can't remove old file!\n");
    }

    // The archiver writes to the same output; ours must stand before its own.
    std::fflush(stdout);
    const int32_t status = platform::run_and_wait(archiver_program, args);
    if (status == -1) {
        failure(quiet, "\nError compressing!\n");
    } else if (status != 0) {
        failure(quiet, "\nError compressing! (status %d)\n", status);
    }
    progress(quiet, "\nTONVEX ");
    return status == 0;
}
