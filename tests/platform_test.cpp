// The platform layer's plain-text parts, on every platform.

#include "platform.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

// How a Windows command line carries each argument: the forms that the C
// runtime's parser reads back as the argument itself.
TEST(Platform, QuotesArgumentsAsTheRuntimeReadsThem) {
    const struct {
        const char* arg;
        const char* quoted;
    } cases[] = {
        {"song.ym", "song.ym"},                // nothing to quote
        {"", "\"\""},                          // an empty argument still counts
        {"my song.ym", "\"my song.ym\""},      // a blank
        {"tab\there", "\"tab\there\""},        // a tab
        {"new dir\\", "\"new dir\\\\\""},      // a trailing backslash inside quotes is doubled
        {"a\\b c", "\"a\\b c\""},              // other backslashes stay as they are
        {"say \"hi\"", "\"say \\\"hi\\\"\""},  // a quote is escaped
        {"x\\\"y", "\"x\\\\\\\"y\""},          // backslashes before a quote are doubled, plus one
        {"C:\\dir\\f", "C:\\dir\\f"},          // a path without blanks is left alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(platform::quote_argument(c.arg), c.quoted);
    }
}

TEST(Platform, SplitsPaths) {
    const struct {
        const char* path;
        const char* directory;
        const char* base;
        bool windows_only;
    } cases[] = {
        {"song.ym", ".", "song.ym", false},       {"dir/song.ym", "dir", "song.ym", false},
        {"/song.ym", "/", "song.ym", false},      {"a/b/c", "a/b", "c", false},
        {"dir\\song.ym", "dir", "song.ym", true}, {"C:song.ym", "C:", "song.ym", true},
        {"C:\\song.ym", "C:\\", "song.ym", true}, {"C:\\dir\\song.ym", "C:\\dir", "song.ym", true},
    };
    for (const auto& c : cases) {
        if (c.windows_only && !on_windows) continue;
        SCOPED_TRACE(c.path);
        const platform::path_parts parts = platform::split_path(c.path);
        EXPECT_EQ(parts.directory, c.directory);
        EXPECT_EQ(parts.base, c.base);
    }
}

}  // namespace
