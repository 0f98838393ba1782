#pragma once

#include "exit_status_meaning.hpp"

// Exit statuses of decode with their meanings, as the README and the manual
// page state them; a test holds both documents to this table.
enum decode_exit_status : int {
    decode_exit_ok = 0,
    decode_exit_failure = 1,
    decode_exit_input_error = 2,
    decode_exit_usage = 3,
};

constexpr exit_status_meaning decode_exit_statuses[] = {
    {decode_exit_ok, "the track was unpacked and both outputs written"},
    {decode_exit_failure,
     "an output cannot be opened (File Open Error!), the input or the standard output is one of the outputs, "
     "the current directory is under /dev or /proc, "
     "writing failed (File Write "
     "Error!), or the track was refused: Bit overflow (code length above 126), Code overflow (code 255), Phrase "
     "index overflow (100 or more), Too many phrases (over 100), Phrase too long (over 100 bytes), Repeat count "
     "overflow (count field over 31 bits), Unknown code (no entry matches), Unexpected end of track (a read past "
     "2000000 bytes), Output overflow (over 2147483647 bytes). The outputs keep what was written before the refusal."},
    {decode_exit_input_error, "the input cannot be opened or read (A file error occured with …)"},
    {decode_exit_usage, "not exactly one argument (Usage: decode <infile>)"},
};
