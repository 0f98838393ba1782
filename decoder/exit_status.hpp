#pragma once

// Exit statuses of decode, the one table for the program, manual and tests.
enum decode_exit_status : int {
    decode_exit_ok = 0,           // the track was unpacked and both outputs written
    decode_exit_failure = 1,      // an output cannot be opened or written, or the track was refused
    decode_exit_input_error = 2,  // the input file cannot be opened or read
    decode_exit_usage = 3,        // not exactly one argument
};
