/*
 * Quotes one argument so that Windows-style command-line parsing gives it back unchanged.
 */
#include "platform.hpp"

namespace platform {

std::string quote_argument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes escape only before a quote, so one before a quote becomes 1 * 2 + 1 = 3.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // Doubled, or they would escape the closing quote.
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

}  // namespace platform
