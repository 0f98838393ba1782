#pragma once

#include "exit_status_meaning.hpp"

// Exit statuses of lha with their meanings, as the README and the manual
// page state them; a test holds both documents to this table.
enum lha_exit_status : int {
    lha_exit_ok = 0,
    lha_exit_failure = 1,
    lha_exit_usage = 2,
};

constexpr exit_status_meaning lha_exit_statuses[] = {
    {lha_exit_ok, "FILE was moved into ARCHIVE"},
    {lha_exit_failure, "FILE or ARCHIVE was refused, or a step failed; FILE and an old ARCHIVE stay as they were, "
                       "unless only the removal of FILE failed, which leaves both"},
    {lha_exit_usage, "the command line is not lha m -h0 -m ARCHIVE FILE"},
};
