#include "archiver.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive_writer.hpp"
#include "lha_exit_status.hpp"
#include "lha_header.hpp"
#include "platform.hpp"

namespace {

const char usage_line[] = "usage: lha m -h0 -m ARCHIVE FILE\n";

// One line on standard error naming the file and the cause.
int fail(const std::string& file, const std::string& cause) {
    std::fprintf(stderr, "lha: %s: %s\n", file.c_str(), cause.c_str());
    return lha_exit_failure;
}

// FILE's bytes and modification time, read whole: the archive is compared
// with them before it replaces anything.
struct input_file {
    std::vector<uint8_t> data;
    platform::file_facts facts;
    platform::file_identity identity;
};

int read_input(const std::string& file, input_file& input) {
    // A FIFO or a device would block or never end; only a regular file is opened.
    const platform::file_kind kind = platform::kind_of(file);
    if (kind == platform::file_kind::missing) {
        errno = ENOENT;
        return fail(file, platform::last_error());
    }
    if (kind != platform::file_kind::regular && kind != platform::file_kind::unknown)
        return fail(file, "not a regular file");
    // m removes FILE once it is archived: never a name of the system's.
    if (platform::is_system_name(file)) return fail(file, "is a name of the system's, under /dev or /proc");
    FILE* in = platform::open_file(file, "rb");
    if (!in) return fail(file, platform::last_error());
    if (!platform::facts_of(in, input.facts)) {
        std::fclose(in);
        return fail(file, platform::last_error());
    }
    if (input.facts.size > max_entry_size) {
        std::fclose(in);
        return fail(file, "4 GiB or more, more than LHA can hold");
    }
    input.identity = platform::identity_of(in);
    input.data.resize(static_cast<std::size_t>(input.facts.size) + 1);
    std::size_t at = 0;
    for (std::size_t n; (n = std::fread(input.data.data() + at, 1, input.data.size() - at, in)) > 0;) {
        at += n;
        if (at == input.data.size()) input.data.resize(input.data.size() * 2);
    }
    const bool read_ok = std::ferror(in) == 0;
    std::fclose(in);
    if (!read_ok) return fail(file, "cannot read: " + platform::last_error());
    input.data.resize(at);
    return lha_exit_ok;
}

// ARCHIVE may be absent or a regular file, and never FILE itself, a name of
// the system's or where a standard stream goes.
int check_target(const std::string& archive, const std::string& file, const input_file& input) {
    const std::string refused = platform::refused_output_cause(archive);
    if (!refused.empty()) return fail(archive, refused);
    switch (platform::kind_of(archive)) {
    case platform::file_kind::missing: return lha_exit_ok;
    case platform::file_kind::regular: break;
    case platform::file_kind::unknown: return fail(archive, platform::last_error());
    default: return fail(archive, "exists and is not a regular file");
    }
    if (platform::identity_of(archive) == input.identity) return fail(archive, "the same file as " + file);
    return lha_exit_ok;
}

// Writes and checks the archive in the temporary file.
int write_checked_archive(const std::string& archive, FILE* out, const archive_entry& entry) {
    switch (write_archive(out, entry)) {
    case archive_status::ok: break;
    case archive_status::too_large: return fail(archive, "the packed data would reach 4 GiB, more than LHA can hold");
    case archive_status::write_error: return fail(archive, "cannot write the archive: " + platform::last_error());
    case archive_status::unreadable:
        return fail(archive, "cannot write these data in a form that every LHA reader opens; nothing was changed");
    }
    std::string problem;
    if (!archive_holds(out, entry, problem)) return fail(archive, "the archive does not read back: " + problem);
    return lha_exit_ok;
}

// The archive under a temporary name beside ARCHIVE, written and read back;
// an interrupt from its creation on removes it.
int write_temporary(const std::string& archive, const archive_entry& entry, platform::temp_file& temp) {
    if (!platform::create_temp_beside(archive, ".lha-", temp, true)) {
        return fail(archive, "cannot create a file in " + platform::split_path(archive).directory + ": " +
                                 platform::last_error());
    }
    const int status = write_checked_archive(archive, temp.file, entry);
    if (status != lha_exit_ok) platform::discard_temp_file(temp);
    return status;
}

// Puts the temporary archive in ARCHIVE's place, and only then removes FILE.
int replace_and_remove(const std::string& archive, const std::string& file, platform::temp_file& temp) {
    std::string error;
    switch (platform::commit_temp_file(temp, archive, error)) {
    case platform::commit_status::replaced: break;
    case platform::commit_status::failed: return fail(archive, "cannot replace: " + error);
    case platform::commit_status::not_synced:
        return fail(archive, "written, but its directory cannot be synced: " + error);
    }
    bool missing = false;
    if (!platform::remove_file(file, missing))
        return fail(file, "archived in " + archive + ", but cannot be removed: " + platform::last_error());
    return lha_exit_ok;
}

int move_into_archive(const std::string& archive, const std::string& file) {
    const std::string name = platform::split_path(file).base;
    if (name.size() > max_level0_name)
        return fail(file, "the name has more than 233 bytes, which a level-0 header cannot hold");
    input_file input;
    int status = read_input(file, input);
    if (status == lha_exit_ok) status = check_target(archive, file, input);
    if (status != lha_exit_ok) return status;
    const archive_entry entry{name, input.data.data(), input.data.size(), dos_time_of(input.facts.modified)};
    platform::temp_file temp;
    status = write_temporary(archive, entry, temp);
    if (status != lha_exit_ok) return status;
    return replace_and_remove(archive, file, temp);
}

}  // namespace

int lha_main(int argc, char** argv) {
    const bool valid = argc == 6 && std::strcmp(argv[1], "m") == 0 && std::strcmp(argv[2], "-h0") == 0 &&
                       std::strcmp(argv[3], "-m") == 0 && argv[4][0] != '\0' && argv[5][0] != '\0';
    if (!valid) {
        std::fputs(usage_line, stderr);
        return lha_exit_usage;
    }
    platform::remove_on_interrupt("");  // from here on an interrupt ends the program cleanly
    return move_into_archive(argv[4], argv[5]);
}
