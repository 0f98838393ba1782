#pragma once

// An example log of examples/ as the built tonvex converts it, into t.ym
// in a test's directory.

#include <gtest/gtest.h>

#include <string>

#include "test_support.hpp"

inline bytes converted_example(const scoped_temp_dir& dir, const std::string& example,
                               const std::string& layout = "-ym3") {
    EXPECT_EQ(run_program(TONVEX_BINARY, {layout, std::string(SOURCE_DIR) + "/examples/" + example + ".psg", "t.ym"},
                          dir.path())
                  .status,
              0);
    return read_file(dir.file("t.ym"));
}
