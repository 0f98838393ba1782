#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "conversion_settings.hpp"

// Reads the arguments that follow the program's own name into `settings`.
// Options are "-" plus a keyword matched whole and case-sensitively; -ifreq,
// -o, -cfreq, -name, -author and -comment take the next argument as their
// value, whatever it holds.
// Any other argument is a file name: first the PSG log, then the YM file;
// with -info the log alone.
// Returns whether the command line is valid.
bool parse_command_line(const std::vector<std::string>& args, conversion_settings& settings);

// A decimal integer as the options read it: leading white space, one optional
// sign, digits up to the first non-digit, 32-bit wrap-around, never refused.
// "12abc" is 12, "abc" is 0, " +7" is 7.
uint32_t read_option_value(const std::string& text);

// The usage texts printed for an invalid command line.
void print_usage();
