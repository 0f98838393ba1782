#pragma once

#include "exit_status_meaning.hpp"

// Exit statuses of tonvex. Every status the program can end with is listed
// here with its meaning, as the README and the manual page state it; a test
// holds both documents to this table.
enum exit_status : int {
    // Zero is what a shell takes for success. The enumerators convert to int by themselves, so
    // functions declared to return int can return them directly.
    status_ok = 0,
    status_usage = 1,
    // Also covers a log that opens but fails the read or seek test in read_log_header, before any
    // output is created.
    status_psg_unreadable = 2,
    status_output_unusable = 3,
    status_not_psg = 4,
    status_version_unsupported = 5,
    status_read_error = 6,
    status_write_error = 7,
    // Returned only after the YM data have been written and closed, so the conversion itself has
    // succeeded by then.
    status_compress_failed = 8,
    // The limit is the largest int32_t, the type in which convert_log holds the tune length.
    status_psg_too_long = 9,
};

constexpr exit_status_meaning tonvex_exit_statuses[] = {
    {status_ok, "the conversion ran to its end (with -info, the log was read)"},
    {status_usage, "the command line is not valid; the usage text was printed"},
    {status_psg_unreadable, "the PSG file cannot be opened or read at all (missing, a directory, or a pipe, which "
                            "cannot be read once for every pass)"},
    {status_output_unusable,
     "the output cannot be created, is a read-only file, or must not be used: it would replace the PSG file itself "
     "(by any name, links included) or the file standard input, output or error goes to; with -c, the YM name is a "
     "directory or a device (or a link to "
     "one) or names tonvex.bin, or the working directory cannot be locked"},
    {status_not_psg, "the input is not a PSG register log"},
    {status_version_unsupported, "the log's version is above 16"},
    {status_read_error, "reading the log failed part way through, or the log shrank while it was converted; an old YM "
                        "file stays as it was and no part of a new one is left (with -c, tonvex.bin keeps what was "
                        "written)"},
    {status_write_error, "writing or closing the output failed (a full disk, say), its directory could not be "
                         "synced, or standard output could not be written (a pipe whose reader is gone, where SIGPIPE "
                         "is ignored); an old YM file stays as it was and no part of a new one is left (with -c, "
                         "tonvex.bin keeps what was written)"},
    {status_compress_failed, "with -c: no archiver was found, it could not be started, or it failed; the YM data stay "
                             "in tonvex.bin, and an old "
                             "YM file stays as it was"},
    {status_psg_too_long, "the log holds more than 2147483647 frames"},
};
