#pragma once

// Exit statuses of tonvex. Every status the program can end with is listed
// here, and nowhere else, so the manual and the tests have one table to match.
enum exit_status : int {
    status_ok = 0,                   // the conversion ran to its end
    status_usage = 1,                // the command line is not valid; usage printed
    status_psg_unreadable = 2,       // the PSG register log cannot be opened or read at all
    status_output_unusable = 3,      // the output file cannot be created or must not be used
    status_not_psg = 4,              // the input is not a PSG register log
    status_version_unsupported = 5,  // the log's version is above 16
    status_read_error = 6,           // reading the log failed part way through
    status_write_error = 7,          // writing or closing the output failed
    status_compress_failed = 8,      // -c: the archiver could not start or reported a failure
    status_psg_too_long = 9,         // the log holds more VBLs than a signed 32-bit count
};
