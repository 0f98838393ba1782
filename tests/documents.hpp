#pragma once

// The documents a user reads: README.md, then every page under docs/ in
// the order of their names. Tests that check what the documents say read
// them all, so a section keeps its checks wherever it moves.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"

struct document {
    std::string name;  // relative to the source tree, as "docs/players.md"
    std::string text;
};

inline std::vector<document> user_documents() {
    std::vector<document> documents{{"README.md", read_text(SOURCE_DIR "/README.md")}};
    std::vector<std::string> pages;
    for (const auto& entry : std::filesystem::directory_iterator(SOURCE_DIR "/docs")) {
        if (entry.path().extension() == ".md") pages.push_back(entry.path().filename().string());
    }
    std::sort(pages.begin(), pages.end());
    for (const std::string& page : pages) documents.push_back({"docs/" + page, read_text(SOURCE_DIR "/docs/" + page)});
    return documents;
}

// All of them as one text, each ending with a line feed.
inline std::string all_documents_text() {
    std::string text;
    for (const document& d : user_documents()) {
        text += d.text;
        if (!text.empty() && text.back() != '\n') text += '\n';
    }
    return text;
}
