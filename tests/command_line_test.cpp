/*
 * Holds command line parsing to two tables. Each row of the first goes through parse_command_line
 * with a fresh conversion_settings; the verdict is compared for every row, the settings only for
 * rows marked valid. Expected settings start from the struct's own defaults and state just what a
 * row changes, so a changed default shows up only in rows that spell the value out, such as the
 * one that sets run_frames to 4. The second table gives read_option_value one text at a time and
 * compares all 32 bits of the result.
 */
#include "command_line.hpp"

#include <gtest/gtest.h>

namespace {

struct command_line_case {
    const char* what;
    // The arguments as parse_command_line takes them, without the program's own name: the row for
    // no arguments is an empty list.
    std::vector<std::string> args;
    bool valid;
    // Expected settings when valid; the defaults otherwise unchecked.
    conversion_settings expected;
};

// The default names match the a.psg and b.ym that nearly all valid rows pass, so a row names its
// files here only when they differ. The settings come in by value and go back changed; the
// caller's own stay as they were.
conversion_settings files(conversion_settings s, const char* psg = "a.psg", const char* ym = "b.ym") {
    s.psg_file = psg;
    s.ym_file = ym;
    return s;
}

// Runs the change after the file names are filled in, so a row can replace a name too: in "-ifreq
// a.psg x.psg b.ym" the option takes a.psg as its value, and the row then sets psg_file to x.psg.
template <typename F>
conversion_settings with(F change) {
    conversion_settings s = files({});
    change(s);
    return s;
}

// One case a row reads best; the formatter would split the rows apart.
// clang-format off
const command_line_case command_line_cases[] = {
    {"no arguments", {}, false, {}},
    {"one file name", {"a.psg"}, false, {}},
    {"three file names", {"a.psg", "b.ym", "c"}, false, {}},
    {"plain conversion keeps every default", {"a.psg", "b.ym"}, true, files({})},
    {"options after the file names", {"a.psg", "b.ym", "-ym5"}, true,
     with([](conversion_settings& s) { s.ym5_format = true; })},
    {"options between the file names", {"a.psg", "-as", "b.ym"}, true,
     with([](conversion_settings& s) { s.analyze_start = true; })},
    {"later -ym3 overrides -ym5", {"-ym5", "-ym3", "a.psg", "b.ym"}, true, files({})},
    {"later -ym5 overrides -ym3", {"-ym3", "-ym5", "a.psg", "b.ym"}, true,
     with([](conversion_settings& s) { s.ym5_format = true; })},
    {"every flag", {"-debug", "-c", "-as", "-fe1", "a.psg", "b.ym"}, true, with([](conversion_settings& s) {
         s.debug = s.compress = s.analyze_start = true;
         // The constant is used here and a plain 1 in the other -fe1 rows; since the same option
         // yields both, the rows pass together only while the constant is 1.
         s.run_frames = vbl_run_frames_fe1;
     })},
    {"runs count four frames by default", {"a.psg", "b.ym"}, true,
     with([](conversion_settings& s) { s.run_frames = 4; })},
    {"-fe4 is the default", {"-fe4", "a.psg", "b.ym"}, true, files({})},
    {"-fe1 counts one frame", {"-fe1", "a.psg", "b.ym"}, true,
     with([](conversion_settings& s) { s.run_frames = 1; })},
    {"later -fe4 overrides -fe1", {"-fe1", "-fe4", "a.psg", "b.ym"}, true, files({})},
    {"later -fe1 overrides -fe4", {"-fe4", "a.psg", "b.ym", "-fe1"}, true,
     with([](conversion_settings& s) { s.run_frames = 1; })},
    {"-o takes -ym5 as its value, which reads as 0", {"-o", "-ym5", "a.psg", "b.ym"}, true, files({})},
    {"a value may look like a file name", {"-ifreq", "a.psg", "x.psg", "b.ym"}, true,
     with([](conversion_settings& s) { s.psg_file = "x.psg"; })},
    {"-o 12abc reads 12", {"-o", "12abc", "a.psg", "b.ym"}, true,
     with([](conversion_settings& s) { s.offset_vbl = 12; })},
    {"-o abc reads 0", {"-o", "abc", "a.psg", "b.ym"}, true, files({})},
    {"blanks then +7 read 7", {"-o", " \t\n\v\f\r+7", "a.psg", "b.ym"}, true,
     with([](conversion_settings& s) { s.offset_vbl = 7; })},
    {"negative offset", {"-o", "-30", "a.psg", "b.ym"}, true,
     with([](conversion_settings& s) { s.offset_vbl = -30; })},
    {"values wrap modulo 2^32", {"-o", "4294967297", "a.psg", "b.ym"}, true,
     with([](conversion_settings& s) { s.offset_vbl = 1; })},
    {"2^31 wraps to the most negative", {"-ifreq", "2147483648", "a.psg", "b.ym"}, true,
     with([](conversion_settings& s) { s.interrupt_freq = INT32_MIN; })},
    {"-ifreq 0 counts as absent", {"-ifreq", "0", "a.psg", "b.ym"}, true, files({})},
    {"-cfreq sets the chip clock", {"-cfreq", "2000000", "a.psg", "b.ym"}, true,
     with([](conversion_settings& s) { s.chip_freq = 2000000; })},
    {"-cfreq -1 is all 32 bits", {"-cfreq", "-1", "a.psg", "b.ym"}, true,
     with([](conversion_settings& s) { s.chip_freq = 0xFFFFFFFFu; })},
    {"later value overrides", {"-o", "5", "-o", "9", "a.psg", "b.ym"}, true,
     with([](conversion_settings& s) { s.offset_vbl = 9; })},
    {"an empty argument is a file name", {"", "b.ym"}, true, files({}, "", "b.ym")},
    {"-ifreq last", {"a.psg", "b.ym", "-ifreq"}, false, {}},
    {"-o last", {"a.psg", "b.ym", "-o"}, false, {}},
    {"-cfreq last", {"a.psg", "b.ym", "-cfreq"}, false, {}},
    {"upper case", {"-YM5", "a.psg", "b.ym"}, false, {}},
    {"keyword with a tail", {"-ym5x", "a.psg", "b.ym"}, false, {}},
    {"-debugx", {"-debugx", "a.psg", "b.ym"}, false, {}},
    {"doubled dash", {"--ym5", "a.psg", "b.ym"}, false, {}},
    {"lone dash", {"-", "a.psg", "b.ym"}, false, {}},
    {"no --help", {"--help"}, false, {}},
    {"no --version", {"--version", "a.psg", "b.ym"}, false, {}},
    {"-fe", {"-fe", "a.psg", "b.ym"}, false, {}},
    {"-fe2", {"-fe2", "a.psg", "b.ym"}, false, {}},
    {"-FE1", {"-FE1", "a.psg", "b.ym"}, false, {}},
    {"the three texts", {"-name", "Tune one", "-author", "Somebody", "-comment", "", "a.psg", "b.ym"}, true,
     with([](conversion_settings& s) { s.texts = {"Tune one", "Somebody", ""}; })},
    {"-name -ym5 reads -ym5 as the name", {"-name", "-ym5", "a.psg", "b.ym"}, true,
     with([](conversion_settings& s) { s.texts.song_name = "-ym5"; })},
    {"a later -author wins", {"-author", "first", "a.psg", "-author", "second", "b.ym"}, true,
     with([](conversion_settings& s) { s.texts.author_name = "second"; })},
    {"a text is taken as it is, digits and all", {"-comment", " 12abc ", "a.psg", "b.ym"}, true,
     with([](conversion_settings& s) { s.texts.comment = " 12abc "; })},
    {"-name last", {"a.psg", "b.ym", "-name"}, false, {}},
    {"-author last", {"a.psg", "b.ym", "-author"}, false, {}},
    {"-comment last", {"a.psg", "b.ym", "-comment"}, false, {}},
    {"-Name", {"-Name", "x", "a.psg", "b.ym"}, false, {}},
};
// clang-format on

TEST(CommandLine, TableOfCases) {
    for (const command_line_case& c : command_line_cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each row: settings kept from an earlier row would make the later
        // comparisons fail or pass for the wrong reason.
        conversion_settings settings;
        // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
        EXPECT_EQ(parse_command_line(c.args, settings), c.valid);
        if (c.valid) {
            // A failure here says only that the settings differ, not in which field; the trace
            // above gives the row to look at.
            EXPECT_TRUE(settings == c.expected);
        }
    }
}

// The rule is blanks, then at most one sign, then digits up to the first other character. With no
// digit in that place the value is 0, so "--5" and "+-5" read 0 and "1 2" reads 1. Larger numbers
// keep their low 32 bits: 99999999999 less 23 times 4294967296 leaves 1215752191.
TEST(OptionValue, ReadsLikeTheValueRule) {
    const struct {
        const char* text;
        // Unsigned, so a negative text appears as its two's complement: " -5" is 4294967296 - 5,
        // or 0xFFFFFFFB. The table above sees such bits as signed where the setting is signed, as
        // with an offset of -30.
        uint32_t value;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"12abc", 12},
        {"+", 0},
        {"-", 0},
        {"--5", 0},
        {"+-5", 0},
        {" -5", 0xFFFFFFFBu},
        {"007", 7},
        {"1 2", 1},
        {"4294967295", 0xFFFFFFFFu},
        {"4294967296", 0},
        {"-2147483648", 0x80000000u},
        {"99999999999", 99999999999ULL & 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_option_value(c.text), c.value);
    }
}

}  // namespace
