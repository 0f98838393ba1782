#pragma once

// The example logs of examples/ as the built tonvex converts them, into
// t.ym in a test's directory, and a longer log shaped like real music.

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

// A log shaped like real music: the events of arpeggio.psg and
// envelope.psg, three times over. Where one copy ends and the next
// begins, many registers change in a few frames.
inline bytes music_shaped_log() {
    bytes events;
    for (const char* example : {"arpeggio.psg", "envelope.psg"}) {
        const bytes log = read_file(SOURCE_DIR "/examples/" + std::string(example));
        EXPECT_GT(log.size(), 16u);
        if (log.size() > 16) events.insert(events.end(), log.begin() + 16, log.end());
    }
    bytes log = {'P', 'S', 'G', 0x1A};
    log.resize(16, 0);
    for (int round = 0; round < 3; ++round) log.insert(log.end(), events.begin(), events.end());
    return log;
}

// The music-shaped log as tonvex converts it, into t.ym.
inline bytes converted_music_shaped(const scoped_temp_dir& dir) {
    write_file(dir.file("music.psg"), music_shaped_log());
    EXPECT_EQ(run_program(TONVEX_BINARY, {"-ym3", "music.psg", "t.ym"}, dir.path()).status, 0);
    return read_file(dir.file("t.ym"));
}
