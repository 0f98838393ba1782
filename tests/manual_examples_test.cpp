// The batch examples of the manual pages, as groff renders them, and of the
// documents' "Many files at once", pasted into sh as a user would: each runs
// on names with blanks and does what its text says.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "documents.hpp"
#include "test_support.hpp"

namespace {

std::string trimmed(const std::string& line) {
    const std::size_t first = line.find_first_not_of(' ');
    return first == std::string::npos ? "" : line.substr(first);
}

// The one line of `text` that starts with `start`, after its indent.
std::string line_starting(const std::string& text, const std::string& start) {
    std::istringstream lines(text);
    std::string found;
    for (std::string line; std::getline(lines, line);) {
        if (trimmed(line).rfind(start, 0) != 0) continue;
        EXPECT_EQ(found, "") << "two lines start with " << start;
        found = trimmed(line);
    }
    EXPECT_NE(found, "") << "no line starts with " << start;
    return found;
}

std::string rendered_page(const std::string& page) {
    const run_result r =
        run_program("/bin/sh", {"-c", "groff -man -Tascii -P-cbou \"$1\"", "_", SOURCE_DIR "/man/" + page}, ".");
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The README and the pages under docs/, where "Many files at once" is.
const std::string readme = all_documents_text();

// A log whose pause is followed by four frame ends, as a one-frame logger
// writes it.
const bytes one_frame_log = psg_log({0x08, 0x0F, 0xFE, 0x02, 0xFF, 0xFF, 0xFF, 0xFF});

struct example {
    const char* what;
    std::string command;
    std::string out;                   // what it prints
    std::vector<std::string> results;  // files it must leave
};

TEST(ManualExamples, BatchExamplesRunOnNamesWithBlanks) {
    if (access("/usr/bin/groff", X_OK) != 0) GTEST_SKIP() << "groff is missing (apt-get install groff-base)";
    const std::string tonvex_page = rendered_page("tonvex.1");
    const std::string decode_page = rendered_page("decode.1");
    const example cases[] = {
        {"the page's quiet loop names the file that fails",
         line_starting(tonvex_page, "for f in *.psg; do tonvex -q"),
         "bad.psg is not a PSG sound file\nbad.psg: status 4\n",
         {"my tune.ym"}},
        {"the page's four at a time",
         line_starting(tonvex_page, "ls *.psg | xargs"),
         "",
         {"my tune.ym", "my tune.log"}},
        {"the decode page's loop, a directory a track",
         line_starting(decode_page, "for t in *.trk;"),
         "",
         {"my song/out_int.bin", "my song/out_int.asm", "my song/decode.log"}},
        {"the README's quiet loop",
         line_starting(readme, "for f in *.psg; do tonvex -q"),
         "bad.psg is not a PSG sound file\nbad.psg: status 4\n",
         {"my tune.ym"}},
        {"the README's -info check",
         line_starting(readme, "for f in *.psg; do if tonvex -info"),
         "drag.psg: try -fe1\n",
         {}},
        {"the README's four at a time", line_starting(readme, "ls *.psg | xargs"), "", {"my tune.ym", "my tune.log"}},
        {"the README's decode loop",
         line_starting(readme, "for t in *.trk;"),
         "",
         {"my song/out_int.bin", "my song/decode.log"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(c.command);
        scoped_temp_dir dir;
        ASSERT_TRUE(make_dir(dir.file("bin")));
        ASSERT_TRUE(make_symlink(TONVEX_BINARY, dir.file("bin/tonvex")));
        ASSERT_TRUE(make_symlink(DECODE_BINARY, dir.file("bin/decode")));
        ASSERT_TRUE(make_dir(dir.file("work")));
        const bytes log = read_file(SOURCE_DIR "/examples/arpeggio.psg");
        write_file(dir.file("work/my tune.psg"), log);
        write_text(dir.file("work/bad.psg"), "not a log\n");
        write_file(dir.file("work/drag.psg"), one_frame_log);
        write_file(dir.file("work/my song.trk"), read_file(SOURCE_DIR "/examples/song.trk"));
        // Only the blank-named files are given to the examples that must
        // succeed on every file.
        if (c.out.empty()) {
            std::remove(dir.file("work/bad.psg").c_str());
            std::remove(dir.file("work/drag.psg").c_str());
        }
        const std::string path = "PATH=" + dir.file("bin") + ":" + std::getenv("PATH");
        const run_result r = run_program("/bin/sh", {"-c", c.command}, dir.file("work"), {path});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        for (const std::string& result : c.results) {
            EXPECT_TRUE(file_exists(dir.file("work/" + result))) << result;
        }
        if (file_exists(dir.file("work/my tune.ym"))) {
            // The same YM file as a conversion by hand.
            const run_result direct =
                run_program(TONVEX_BINARY, {"-ym5", "-as", "my tune.psg", "direct.ym"}, dir.file("work"));
            ASSERT_EQ(direct.status, 0);
            EXPECT_EQ(read_file(dir.file("work/my tune.ym")), read_file(dir.file("work/direct.ym")));
        }
    }
}

}  // namespace
