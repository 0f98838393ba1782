// trackpack's table of outputs: each row can be reached by its option and
// only by it, and says what the command line needs to run it.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "output_table.hpp"

namespace {

// The command line's options that are not outputs: a row may take none
// of them, or it would hide the option or be hidden by it.
const char* const options_of_the_command_line[] = {"-r", "-once", "-clock", "-clock-to"};

TEST(OutputTable, EveryRowIsReachedByItsOwnOptionAlone) {
    std::set<std::string> seen;
    for (const output_row* row = output_rows_begin(); row != output_rows_end(); ++row) {
        const std::string option = row->option;
        SCOPED_TRACE(option);
        EXPECT_TRUE(option.size() > 1 && option[0] == '-');
        EXPECT_TRUE(seen.insert(option).second) << "two rows for one option";
        EXPECT_EQ(output_for_option(row->option), row);
        for (const char* other : options_of_the_command_line) EXPECT_NE(option, other);
    }
    EXPECT_GE(seen.size(), 3u);  // -tune, -tap and -prg at least
    for (const char* other : options_of_the_command_line) EXPECT_EQ(output_for_option(other), nullptr) << other;
    for (const char* near : {"", "-", "tap", "-TAP", "-ta", "-tapx"})
        EXPECT_EQ(output_for_option(near), nullptr) << near;
}

TEST(OutputTable, EveryRowSaysWhatTheCommandLineNeeds) {
    for (const output_row* row = output_rows_begin(); row != output_rows_end(); ++row) {
        SCOPED_TRACE(row->option);
        EXPECT_NE(row->write, nullptr);
        const std::string usage = row->usage;
        EXPECT_TRUE(usage.size() > 2 && usage.front() == '<' && usage.back() == '>') << usage;
        // A machine has a chip clock for the periods; files for no one
        // machine take the coder's (-clock-to), and are no program to play.
        const bool machine = row->machine[0] != '\0';
        EXPECT_EQ(machine, row->clock_hz != 0);
        if (!machine) {
            EXPECT_EQ(row->player, nullptr);
        }
        // The machines' clocks, from 1 MHz (the CPC) to 2 MHz (the ST).
        if (machine) {
            EXPECT_TRUE(row->clock_hz >= 1000000 && row->clock_hz <= 2000000) << row->clock_hz;
        }
        if (row->player) {
            EXPECT_NE(std::strlen(row->player().missing), 0u);
        }
    }
}

// The chip clocks of the machines, which the periods are rescaled to:
// each row of a machine that the table has runs at its own.
TEST(OutputTable, TheMachinesClocks) {
    const struct {
        const char* option;
        uint32_t clock_hz;
    } machines[] = {
        {"-tap", 1773400},                          // the ZX Spectrum 128
        {"-ay", 1773400},   {"-ay-cpc", 1000000},   // the Amstrad CPC
        {"-prg", 2000000},                          // the Atari ST
        {"-sndh", 2000000}, {"-msx-rom", 1789772},  // the MSX: 3,579,545 Hz / 2
        {"-kss", 1789772},  {"-tune", 0},           // no machine of its own: -clock-to
    };
    for (const auto& m : machines) {
        const output_row* row = output_for_option(m.option);
        if (!row) continue;  // not an output of this build's table
        EXPECT_EQ(row->clock_hz, m.clock_hz) << m.option;
    }
    for (const char* option : {"-tune", "-tap", "-prg"}) EXPECT_NE(output_for_option(option), nullptr) << option;
}

}  // namespace
