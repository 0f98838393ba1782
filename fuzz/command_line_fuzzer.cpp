// parse_command_line and the value reader on inputs split into arguments at
// NUL bytes.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args;
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (size > 0) args.push_back(current);

    conversion_settings first;
    conversion_settings second;
    const bool valid = parse_command_line(args, first);
    if (parse_command_line(args, second) != valid || !(first == second)) std::abort();
    // A conversion names both files; -info names the log alone.
    if (valid && (!first.psg_file || first.ym_file.has_value() == first.info)) std::abort();
    for (const std::string& arg : args) {
        if (read_option_value(arg) != read_option_value(arg)) std::abort();
        // A value never depends on what follows its first non-digit.
        if (read_option_value(arg + "x9") != read_option_value(arg + "x")) std::abort();
    }
    return 0;
}
