// The documents' commands run as shown: the README's first command in a
// fresh copy of the source tree, and every example block marked
// "<!-- tested -->" in the README and in docs/ against the output block that
// follows it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "documents.hpp"
#include "test_support.hpp"

namespace {

struct code_block {
    // Whatever follows the opening backticks, so it is empty for a bare fence.
    std::string language;
    std::string text;
    bool tested;  // preceded by the marker line
};

// Each line that starts with three backticks switches between inside and outside, and a block is
// stored when its closing line comes. A block still open at the end of the text is dropped.
std::vector<code_block> code_blocks(const std::string& markdown) {
    std::vector<code_block> blocks;
    std::istringstream in(markdown);
    std::string line;
    std::string previous_text_line;
    bool inside = false;
    code_block current;
    while (std::getline(in, line)) {
        if (line.rfind("```", 0) == 0) {
            if (inside) {
                blocks.push_back(current);
                // Without this, an output block directly after a marked example would find the
                // same marker still remembered and count as tested too.
                previous_text_line.clear();
            } else {
                current = {line.substr(3), "", previous_text_line == "<!-- tested -->"};
            }
            inside = !inside;
        } else if (inside) {
            // getline strips the line end. Putting it back lets the text be compared with a
            // program's output byte for byte.
            current.text += line + "\n";
        } else if (!line.empty()) {
            // Blank lines are not remembered, so the marker still counts with empty lines between
            // it and the fence.
            previous_text_line = line;
        }
    }
    return blocks;
}

const std::string readme = read_text(SOURCE_DIR "/README.md");

#ifdef TONVEX_HAVE_TAPE_PLAYER
constexpr bool built_with_tape_player = true;
#else
constexpr bool built_with_tape_player = false;
#endif
#ifdef TONVEX_HAVE_ST_PLAYER
constexpr bool built_with_st_player = true;
#else
constexpr bool built_with_st_player = false;
#endif

std::size_t count_markers(const std::string& markdown) {
    std::size_t count = 0;
    for (std::size_t at = markdown.find("<!-- tested -->\n"); at != std::string::npos;
         at = markdown.find("<!-- tested -->\n", at + 1))
        ++count;
    return count;
}

TEST(Readme, OpensWithTheTwoOneLineCommands) {
    const std::vector<code_block> blocks = code_blocks(readme);
    ASSERT_GE(blocks.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(std::count(blocks[i].text.begin(), blocks[i].text.end(), '\n'), 1) << blocks[i].text;
    }
    EXPECT_NE(blocks[0].text.find("examples/"), std::string::npos);
    EXPECT_NE(blocks[1].text.find("ctest"), std::string::npos);
}

TEST(Readme, FirstCommandWorksInAFreshCopy) {
    scoped_temp_dir copy;
    // Build directories and .git stay behind, so the command can't lean on results of an earlier
    // build.
    const std::string tar =
        "tar -C '" SOURCE_DIR "' --exclude='./build*' --exclude=./.git -cf - . | tar -C '" + copy.path() + "' -xf -";
    ASSERT_EQ(run_program("/bin/sh", {"-c", tar}, copy.path()).status, 0);
    const std::string command = code_blocks(readme)[0].text;
    const run_result r = run_program("/bin/sh", {"-c", command}, copy.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.substr(r.out.size() - 6), "Done.\n");
    EXPECT_EQ(read_text(copy.file("arpeggio.ym")).substr(0, 4), "YM5!");
}

TEST(Readme, TestedExamplesPrintWhatTheDocumentsShow) {
    int tested = 0;
    int tested_in_readme = 0;
    for (const document& doc : user_documents()) {
        SCOPED_TRACE(doc.name);
        const std::vector<code_block> blocks = code_blocks(doc.text);
        // A marker before anything but a code block tests nothing.
        EXPECT_EQ(static_cast<std::size_t>(
                      std::count_if(blocks.begin(), blocks.end(), [](const code_block& b) { return b.tested; })),
                  count_markers(doc.text));
        for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
            if (!blocks[i].tested) continue;
            ++tested;
            if (doc.name == "README.md") ++tested_in_readme;
            SCOPED_TRACE(blocks[i].text);
            // What an example needs that a build or a machine may lack: the
            // archiver (built only where liblhasa is) and lhasa, the Z80 runner
            // (only where pasmo and libz80ex are), and the assemblers.
            const struct {
                const char* needle;
                const char* check;
            } needs[] = {
                {"build/lha", "test -x '" BINARY_DIR "/lha' && test -x /usr/bin/lhasa"},
                {"build/z80track", "test -x '" BINARY_DIR "/z80track'"},
                {"pasmo ", "command -v pasmo"},
                // What the trackpack under test was built with, whatever
                // this machine has installed since.
                {"trackpack -tap", built_with_tape_player ? "true" : "false # a trackpack built with pasmo"},
                {"trackpack -prg",
                 built_with_st_player ? "true" : "false # a trackpack built with GNU as for the 68000"},
                {"trackpack -sndh",
                 built_with_st_player ? "true" : "false # a trackpack built with GNU as for the 68000"},
                // The .ay files and the MSX's programs are assembled with
                // pasmo, as the tape is.
                {"trackpack -ay", built_with_tape_player ? "true" : "false # a trackpack built with pasmo"},
                {"trackpack -msx-rom", built_with_tape_player ? "true" : "false # a trackpack built with pasmo"},
                {"trackpack -kss", built_with_tape_player ? "true" : "false # a trackpack built with pasmo"},
                {"m68k-linux-gnu-", "command -v m68k-linux-gnu-as && command -v m68k-linux-gnu-ld"},
            };
            bool runnable = true;
            for (const auto& need : needs) {
                if (runnable && blocks[i].text.find(need.needle) != std::string::npos &&
                    run_program("/bin/sh", {"-c", need.check}, "/").status != 0) {
                    std::fprintf(stderr, "skipped, it needs what \"%s\" checks: %s", need.check,
                                 blocks[i].text.c_str());
                    runnable = false;
                }
            }
            if (!runnable) continue;
            scoped_temp_dir dir;
            ASSERT_EQ(symlink(SOURCE_DIR "/examples", dir.file("examples").c_str()), 0);
            ASSERT_EQ(symlink(BINARY_DIR, dir.file("build").c_str()), 0);
            ASSERT_EQ(symlink(SOURCE_DIR "/players", dir.file("players").c_str()), 0);
            const run_result r = run_program("/bin/sh", {"-c", blocks[i].text}, dir.path());
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(blocks[i + 1].language, "text");
            EXPECT_EQ(r.out, blocks[i + 1].text);
        }
    }
    // The README shows one example of each program and output; the pages
    // under docs/ show the rest.
    EXPECT_GE(tested_in_readme, 6);
    EXPECT_GE(tested, 22);
}

TEST(Readme, LinksBetweenTheDocumentsLeadToFiles) {
    // "[text](target)" with a relative target names a file of the tree,
    // from the folder of the document that holds it.
    const std::regex link(R"(\]\(([^)#:]+)(#[^)]*)?\))");
    int links = 0;
    for (const document& doc : user_documents()) {
        const std::string folder =
            doc.name.find('/') == std::string::npos ? "" : doc.name.substr(0, doc.name.rfind('/') + 1);
        for (std::sregex_iterator it(doc.text.begin(), doc.text.end(), link), end; it != end; ++it, ++links) {
            const std::string target = folder + (*it)[1].str();
            EXPECT_EQ(access((SOURCE_DIR "/" + target).c_str(), R_OK), 0) << doc.name << " links to " << target;
        }
    }
    EXPECT_GE(links, 9);  // the README's "Where to go next" at least
}

TEST(Readme, NamesEveryPackageCiInstalls) {
    // CI installs what its tests need as missing="$missing name ..."; a user
    // who follows the README must find every one of those names there.
    const std::string ci = read_text(SOURCE_DIR "/.ci/run");
    const std::regex install(R"re(missing="\$missing ([^"]+)")re");
    int packages = 0;
    for (std::sregex_iterator it(ci.begin(), ci.end(), install), end; it != end; ++it) {
        std::istringstream names((*it)[1].str());
        for (std::string name; names >> name; ++packages) {
            EXPECT_TRUE(std::regex_search(readme, std::regex("[ `]" + name + "[ `\n]"))) << name;
        }
    }
    EXPECT_GE(packages, 20);
}

TEST(Readme, ACommandLineAProgramDoesNotTakeEndsAsTheReadmeSays) {
    // The project's own programs agree on 2; tonvex and decode keep theirs.
    const struct {
        const char* program;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"tonvex", {}, 1},    {"tonvex", {"-nosuch", "a.psg", "a.ym"}, 1},
        {"decode", {}, 3},    {"decode", {"a", "b"}, 3},
        {"trackpack", {}, 2}, {"trackpack", {"-nosuch", "a", "b"}, 2},
        {"lha", {}, 2},       {"lha", {"a", "-h0", "-m", "x.lzh", "f"}, 2},
    };
    scoped_temp_dir dir;
    for (const auto& c : cases) {
        const std::string program = std::string(BINARY_DIR "/") + c.program;
        if (access(program.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "%s is not built, skipped\n", c.program);
            continue;
        }
        EXPECT_EQ(run_program(program, c.args, dir.path()).status, c.status) << c.program;
    }
}

TEST(Readme, EveryOutputProgramIsInEachGuide) {
    // Each "trackpack -X" line of trackpack's own usage text is an output:
    // the manual page's synopsis, the README, docs/trackpack.md and the
    // zip's README.txt each name it.
    const run_result usage = run_program(BINARY_DIR "/trackpack", {}, "/");
    // (its options in brackets, if any, before the operands).
    const std::regex line(R"(trackpack (-[a-z0-9-]+) [<\[])");
    const std::string page = read_text(SOURCE_DIR "/man/trackpack.1");
    const std::string trackpack_doc = read_text(SOURCE_DIR "/docs/trackpack.md");
    const std::string zip_readme = read_text(SOURCE_DIR "/packaging/windows/README.txt");
    int outputs = 0;
    for (std::sregex_iterator it(usage.err.begin(), usage.err.end(), line), end; it != end; ++it, ++outputs) {
        const std::string option = (*it)[1].str();
        SCOPED_TRACE(option);
        // Every dash of an option is \- in the page (-ay-cpc is \-ay\-cpc).
        std::string escaped;
        for (char ch : option) escaped += ch == '-' ? std::string("\\-") : std::string(1, ch);
        EXPECT_NE(page.find(".B trackpack " + escaped + "\n"), std::string::npos) << "man/trackpack.1";
        EXPECT_NE(readme.find("`" + option + "`"), std::string::npos) << "README.md";
        EXPECT_NE(trackpack_doc.find("`" + option + "`"), std::string::npos) << "docs/trackpack.md";
        EXPECT_NE(zip_readme.find("\n  trackpack " + option + " "), std::string::npos) << "README.txt, its list";
    }
    EXPECT_GE(outputs, 3);  // -tune, -tap, -prg at least
}

TEST(Readme, StaysShortWithEveryPageLinked) {
    // A newcomer's page: the rest is under docs/, and each page is named there.
    EXPECT_LE(std::count(readme.begin(), readme.end(), '\n'), 250);
    for (const document& doc : user_documents()) {
        if (doc.name == "README.md") continue;
        EXPECT_NE(readme.find("](" + doc.name + ")"), std::string::npos)
            << doc.name << " is not linked from the README";
    }
}

}  // namespace
