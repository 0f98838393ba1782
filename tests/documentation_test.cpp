// The documents under docs/ and the manual pages state each program's exit
// statuses, and every document the version; the programs' own tables are the source, and the documents must
// say exactly the same.

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "decode_exit_status.hpp"
#include "documents.hpp"
#include "exit_status.hpp"
#include "lha_exit_status.hpp"
#include "test_support.hpp"
#include "trackpack_exit_status.hpp"
#include "version.hpp"

namespace {

using status_table = std::map<int, std::string>;

// Text as the reader sees it, whatever the markup: no backticks, single
// blanks, "..." for an ellipsis, a lower-case first letter and no final stop.
std::string plain(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 3, "\u2026") == 0) {
            out += "...";
            i += 2;
        } else if (text[i] == '`') {
        } else if (text[i] == ' ' && (out.empty() || out.back() == ' ')) {
        } else {
            out += text[i];
        }
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z') out[0] = static_cast<char>(out[0] - 'A' + 'a');
    return out;
}

template <typename Row, std::size_t N>
status_table table_of(const Row (&rows)[N]) {
    status_table table;
    for (const Row& row : rows) table[row.status] = plain(row.meaning);
    return table;
}

// The "| status | meaning |" table that follows the heading `heading`.
status_table readme_statuses(const std::string& readme, const std::string& heading) {
    std::istringstream in(readme);
    std::string line;
    bool in_section = false;
    bool in_table = false;
    status_table table;
    const std::regex row(R"(^\| (\d+) \| (.*) \|$)");
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) in_section = line == heading;
        if (!in_section) continue;
        if (line == "| status | meaning |") in_table = true;
        std::smatch m;
        if (in_table && std::regex_match(line, m, row)) table[std::stoi(m[1])] = plain(m[2]);
        if (in_table && line.empty()) break;
    }
    return table;
}

// One roff input line as text: a .B, .I, .BR or .IR line gives its words
// (the alternating forms without blanks between them), \- is a dash.
std::string roff_text(const std::string& line) {
    std::string text = line;
    if (line.rfind(".BR ", 0) == 0 || line.rfind(".IR ", 0) == 0 || line.rfind(".RB ", 0) == 0) {
        std::istringstream words(line.substr(4));
        std::string word;
        text.clear();
        while (words >> word) text += word;
    } else if (line.rfind(".B ", 0) == 0 || line.rfind(".I ", 0) == 0) {
        text = line.substr(3);
    }
    for (std::size_t at; (at = text.find("\\-")) != std::string::npos;) text.replace(at, 2, "-");
    return text;
}

// The .TP entries of the EXIT STATUS section: a ".B n" line, then the meaning.
status_table manual_statuses(const std::string& page) {
    std::istringstream in(page);
    std::string line;
    bool in_section = false;
    status_table table;
    int status = -1;
    std::string meaning;
    auto finish = [&] {
        if (status >= 0) table[status] = plain(meaning);
        status = -1;
        meaning.clear();
    };
    const std::regex number(R"(^\.B (\d+)$)");
    while (std::getline(in, line)) {
        if (line.rfind(".SH ", 0) == 0) {
            finish();
            in_section = line == ".SH EXIT STATUS";
            continue;
        }
        if (!in_section) continue;
        std::smatch m;
        if (line == ".TP") {
            finish();
        } else if (status < 0 && std::regex_match(line, m, number)) {
            status = std::stoi(m[1]);
        } else if (status >= 0) {
            const std::string text = roff_text(line);
            // ".BR \-c ," glues its punctuation on; any other line starts a word.
            if (!meaning.empty() && !(text.size() == 1 && std::ispunct(static_cast<unsigned char>(text[0]))))
                meaning += ' ';
            meaning += text;
        }
    }
    finish();
    return table;
}

std::string source_text(const char* relative) {
    const bytes b = read_file(std::string(SOURCE_DIR) + "/" + relative);
    return std::string(b.begin(), b.end());
}

TEST(Documentation, ExitStatusTablesMatchThePrograms) {
    const struct {
        const char* program;
        status_table statuses;
        const char* page;
        const char* manual;
    } programs[] = {
        {"tonvex", table_of(tonvex_exit_statuses), "docs/converter.md", "man/tonvex.1"},
        {"decode", table_of(decode_exit_statuses), "docs/decode.md", "man/decode.1"},
        {"lha", table_of(lha_exit_statuses), "docs/archive.md", nullptr},
        {"trackpack", table_of(trackpack_exit_statuses), "docs/trackpack.md", "man/trackpack.1"},
    };
    for (const auto& p : programs) {
        SCOPED_TRACE(p.program);
        ASSERT_FALSE(p.statuses.empty());
        EXPECT_EQ(readme_statuses(source_text(p.page), "## Exit statuses"), p.statuses) << p.page;
        if (p.manual) {
            EXPECT_EQ(manual_statuses(source_text(p.manual)), p.statuses) << p.manual;
        }
    }
}

TEST(Documentation, StatusTableReadersSeeADifference) {
    // A changed word, a missing row and an extra row each make the tables differ.
    const std::string readme = "## tonvex\n\n| status | meaning |\n|---|---|\n| 0 | the `run` ended |\n\n";
    EXPECT_EQ(readme_statuses(readme, "## tonvex"), (status_table{{0, "the run ended"}}));
    EXPECT_NE(readme_statuses(readme, "## tonvex"), (status_table{{0, "the run stopped"}}));
    const std::string page =
        ".SH EXIT STATUS\n.TP\n.B 0\nThe run\nended, with\n.BR \\-c .\n.TP\n.B 4\nNo.\n.SH FILES\n";
    EXPECT_EQ(manual_statuses(page), (status_table{{0, "the run ended, with -c"}, {4, "no"}}));
}

TEST(Documentation, EveryVersionMentionIsTheProjectVersion) {
    // "TONVEX 0.40" in banners, the YM5 comment and the manual headers, and the
    // package's file name.
    const std::regex mention(R"((TONVEX |tonvex_)(\d+\.\d+))");
    auto mentions = [&](const std::string& text) {
        int found = 0;
        for (std::sregex_iterator it(text.begin(), text.end(), mention), end; it != end; ++it, ++found)
            EXPECT_EQ((*it)[2].str(), tonvex_version) << it->str();
        return found;
    };
    for (const char* file : {"README.md", "man/tonvex.1", "man/decode.1", "man/trackpack.1"}) {
        SCOPED_TRACE(file);
        EXPECT_GT(mentions(source_text(file)), 0);
    }
    // The pages under docs/ need not name the version, but where they do it
    // is this one.
    for (const document& doc : user_documents()) {
        SCOPED_TRACE(doc.name);
        mentions(doc.text);
    }
}

}  // namespace
