#pragma once

// How lha and pack report a failure, as Unix tools do: nothing on standard
// output, and on standard error the usage line for the usage status, else
// one line "PROGRAM: ..." that names the file and the cause.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "test_support.hpp"

inline void expect_failure_report(const run_result& r, int status, int usage_status, const std::string& usage,
                                  const std::string& program) {
    EXPECT_EQ(r.status, status) << r.err;
    EXPECT_EQ(r.out, "");
    if (status == usage_status) {
        EXPECT_EQ(r.err, usage);
    } else {
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind(program + ": ", 0), 0u) << r.err;
    }
}
