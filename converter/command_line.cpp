#include "command_line.hpp"

#include <cstdio>
#include <cstring>

namespace {

enum class option_kind { flag, value };

struct option_name {
    const char* keyword;
    option_kind kind;
};

// Searched in this order; the position is the option's number.
constexpr option_name option_names[] = {
    {"debug", option_kind::flag},   // 0
    {"ym3", option_kind::flag},     // 1
    {"ym5", option_kind::flag},     // 2
    {"ifreq", option_kind::value},  // 3
    {"as", option_kind::flag},      // 4
    {"o", option_kind::value},      // 5
    {"cfreq", option_kind::value},  // 6
    {"c", option_kind::flag},       // 7
    {"fe4", option_kind::flag},     // 8
};
constexpr int option_count = static_cast<int>(sizeof option_names / sizeof option_names[0]);

// Option number of an argument after its leading "-", or -1.
int find_option(const char* keyword) {
    for (int i = 0; i < option_count; ++i) {
        if (std::strcmp(option_names[i].keyword, keyword) == 0) return i;
    }
    return -1;
}

bool is_option_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// `v` is the option's value as read, for the options that take one.
void apply_option(int number, uint32_t v, conversion_settings& settings) {
    switch (number) {
    case 0: settings.debug = true; break;
    case 1: settings.ym5_format = false; break;
    case 2: settings.ym5_format = true; break;
    case 3: settings.interrupt_freq = static_cast<int32_t>(v); break;
    case 4: settings.analyze_start = true; break;
    case 5: settings.offset_vbl = static_cast<int32_t>(v); break;
    case 6: settings.chip_freq = v; break;
    case 7: settings.compress = true; break;
    case 8: settings.fe4 = true; break;
    default: break;
    }
}

}  // namespace

bool operator==(const conversion_settings& a, const conversion_settings& b) {
    return a.psg_file == b.psg_file && a.ym_file == b.ym_file && a.debug == b.debug && a.ym5_format == b.ym5_format &&
           a.analyze_start == b.analyze_start && a.compress == b.compress && a.fe4 == b.fe4 &&
           a.offset_vbl == b.offset_vbl && a.interrupt_freq == b.interrupt_freq && a.chip_freq == b.chip_freq;
}

uint32_t read_option_value(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && is_option_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    uint32_t value = 0;  // unsigned, so 10 * v + d wraps modulo 2^32
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10U + static_cast<uint32_t>(text[i] - '0');
        ++i;
    }
    return negative ? 0U - value : value;
}

bool parse_command_line(const std::vector<std::string>& args, conversion_settings& settings) {
    bool valid = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!arg.empty() && arg[0] == '-') {
            // c_str() stops at an embedded NUL, as the argument would in argv.
            const int number = find_option(arg.c_str() + 1);
            if (number < 0) {
                valid = false;
                continue;
            }
            uint32_t value = 0;
            if (option_names[number].kind == option_kind::value) {
                if (i + 1 >= args.size()) {
                    valid = false;
                    continue;
                }
                value = read_option_value(args[++i]);
            }
            apply_option(number, value, settings);
        } else if (!settings.psg_file) {
            settings.psg_file = arg;
        } else if (!settings.ym_file) {
            settings.ym_file = arg;
        } else {
            valid = false;
        }
    }
    return valid && settings.psg_file && settings.ym_file;
}

void print_usage() {
    std::fputs("This program converts PSG files to uncompressed YM files in YM3 or YM5 format.\n\n"
               "Usage: TONVEX [options] <PSG file> <YM file>\n"
               "Available options are:\n"
               "-ym3            - Write in YM3-format (default)\n"
               "-ym5            - Write in YM5-format\n"
               "-c              - Compress using LHA\n"
               "-as             - Analyze start of tune\n"
               "-o <value>      - Start at offset (interrupt freq.)\n"
               "-ifreq <value>  - Set interrupt frequency (default=50 Hz)\n"
               "-cfreq <value>  - Set the chip frequency in Hz (default=1 832 727 Hz)\n",
               stdout);
}
