/*
 * Turns the argument list into conversion settings by looking up each dash argument in a table
 * whose rows carry a small function that changes one field. File names fill two slots in the order
 * they come. A mistake clears a flag instead of stopping the loop, so the settings hold whatever
 * could be read even when the result is false. Numbers go through one lenient reader that wraps
 * modulo 2^32 and reports no error.
 */
#include "command_line.hpp"

#include <cstdio>
#include <cstring>

namespace {

// What an option does to the settings; `value` is the argument that follows
// it, for the options that take one, and empty for the others.
using option_action = void (*)(conversion_settings& settings, const std::string& value);

struct option_row {
    const char* keyword;  // after the leading "-", matched whole
    bool takes_value;     // the next argument is its value, whatever it holds
    // A plain function pointer is enough because the lambdas in the table capture nothing; a
    // capturing one would not convert.
    option_action apply;
};

int32_t signed_value(const std::string& value) {
    // The cast brings back the sign that the unsigned reader carries as a wrapped value: "-5" is
    // read as 4294967291 and becomes -5 here.
    return static_cast<int32_t>(read_option_value(value));
}

// Every option the converter knows, one row each.
constexpr option_row option_rows[] = {
    {"debug", false, [](conversion_settings& s, const std::string&) { s.debug = true; }},
    {"ym3", false, [](conversion_settings& s, const std::string&) { s.ym5_format = false; }},
    {"ym5", false, [](conversion_settings& s, const std::string&) { s.ym5_format = true; }},
    {"ifreq", true, [](conversion_settings& s, const std::string& v) { s.interrupt_freq = signed_value(v); }},
    {"as", false, [](conversion_settings& s, const std::string&) { s.analyze_start = true; }},
    {"o", true, [](conversion_settings& s, const std::string& v) { s.offset_vbl = signed_value(v); }},
    {"cfreq", true, [](conversion_settings& s, const std::string& v) { s.chip_freq = read_option_value(v); }},
    {"c", false, [](conversion_settings& s, const std::string&) { s.compress = true; }},
    {"fe4", false, [](conversion_settings& s, const std::string&) { s.run_frames = vbl_run_frames; }},
    {"fe1", false, [](conversion_settings& s, const std::string&) { s.run_frames = vbl_run_frames_fe1; }},
    {"name", true, [](conversion_settings& s, const std::string& v) { s.texts.song_name = v; }},
    {"author", true, [](conversion_settings& s, const std::string& v) { s.texts.author_name = v; }},
    {"comment", true, [](conversion_settings& s, const std::string& v) { s.texts.comment = v; }},
    {"info", false, [](conversion_settings& s, const std::string&) { s.info = true; }},
    {"q", false, [](conversion_settings& s, const std::string&) { s.quiet = true; }},
};

// The row of an argument after its leading "-", or nullptr.
const option_row* find_option(const char* keyword) {
    for (const option_row& row : option_rows) {
        // Comparing whole strings keeps keywords that begin alike apart, so the row order does not
        // matter: "cfreq" is not caught by "c".
        if (std::strcmp(row.keyword, keyword) == 0) return &row;
    }
    return nullptr;
}

// Tests a fixed set of characters, so the result does not depend on the locale and a negative char
// needs no cast, as it would with std::isspace.
bool is_option_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

bool operator==(const conversion_settings& a, const conversion_settings& b) {
    // Compares field by field, so a field added to the settings has to be added here too, or
    // settings that differ only in it compare equal.
    return a.psg_file == b.psg_file && a.ym_file == b.ym_file && a.debug == b.debug && a.ym5_format == b.ym5_format &&
           a.analyze_start == b.analyze_start && a.compress == b.compress && a.run_frames == b.run_frames &&
           a.offset_vbl == b.offset_vbl && a.interrupt_freq == b.interrupt_freq && a.chip_freq == b.chip_freq &&
           a.texts.song_name == b.texts.song_name && a.texts.author_name == b.texts.author_name &&
           a.texts.comment == b.texts.comment && a.info == b.info && a.quiet == b.quiet;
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
        // For "4294967297" the last step goes past 2^32 and leaves 1.
        value = value * 10U + static_cast<uint32_t>(text[i] - '0');
        ++i;
    }
    // Unsigned subtraction is defined for every value, so "-1" gives 4294967295; a sign without
    // digits gives 0.
    return negative ? 0U - value : value;
}

bool parse_command_line(const std::vector<std::string>& args, conversion_settings& settings) {
    bool valid = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument has no dash and so counts as a file name, while a lone "-" has an
        // empty keyword, matches no row and makes the command line invalid.
        if (!arg.empty() && arg[0] == '-') {
            // c_str() stops at an embedded NUL, as the argument would in argv.
            const option_row* option = find_option(arg.c_str() + 1);
            if (!option) {
                // Reading goes on after a mistake so that a later -q or -info still takes effect;
                // tonvex_main looks at both before printing the banner, even for an invalid line.
                valid = false;
                continue;
            }
            std::string value;
            if (option->takes_value) {
                if (i + 1 >= args.size()) {
                    valid = false;
                    continue;
                }
                // Moving i on here keeps the loop from reading the value again as an option or
                // file name: in "-o -5" the "-5" is the offset.
                const std::string& next = args[++i];
                value = next.substr(0, next.find('\0'));  // an argv string ends at its first NUL
            }
            // A repeated option is applied again, so the last one wins: "-ym5 -ym3" ends in YM3.
            option->apply(settings, value);
        } else if (!settings.psg_file) {
            settings.psg_file = arg;
        } else if (!settings.ym_file) {
            settings.ym_file = arg;
        } else {
            valid = false;
        }
    }
    // -info reads one log and writes nothing, so it takes no YM file.
    const bool files_given = settings.info ? !settings.ym_file : settings.ym_file.has_value();
    // The runs dereference these optional names without a test of their own and rely on this
    // result.
    return valid && settings.psg_file && files_given;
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
