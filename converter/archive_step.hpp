#pragma once

// With -c the YM data go to a temporary file in the current directory, and the
// program "lha" from the current directory (never from PATH) turns it into an
// LHA archive under the YM file name:  lha m -h0 -m <YM file> tonvex.bin
// The archiver's "m" command moves the temporary file into the archive.

#include <string>

#include "platform.hpp"

extern const char* const temp_file_name;  // "tonvex.bin"

// The name the YM output is created under: ym_file, or with compress the
// temporary file, in which case ym_file is saved as archive_name.
std::string select_output_name(const std::string& ym_file, bool compress, std::string& archive_name);

enum class archive_target_status { ok, not_a_file, is_temp_file };

// Whether the YM name may be handed to the archive step, which moves it
// aside: it must be absent, a regular file or a symbolic link, and not the
// temporary file.
archive_target_status check_archive_target(const std::string& archive_name);

// The locks a run with -c holds until its archiver ends: the working
// directory's, for the temporary file every run there shares, and the YM
// file's directory's, so that runs that write the same YM name from
// different working directories take turns too.
struct archive_locks {
    platform::directory_lock work;
    platform::directory_lock ym;
    void unlock() {
        ym.unlock();
        work.unlock();
    }
};
enum class lock_status { ok, work_failed, ym_failed };
// Takes both, in one order for every run (by the directories' identities),
// so that two runs that lock each other's directories cannot wait forever.
lock_status lock_for_archive(const std::string& archive_name, archive_locks& locks);

// Moves an old file under archive_name aside and runs the archiver, printing
// the step's messages; the old file comes back, never over another file,
// when no archive stands. Returns whether the archiver started and reported
// success. A batch archiver is not started for a name its interpreter would
// misread; the old file then stays. With quiet (-q) only the error lines are
// printed.
bool run_archive_step(const std::string& archive_name, bool quiet = false);
