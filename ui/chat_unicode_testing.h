// Unicode's own test data for the chat history's break rules: the grapheme
// break test cases, from the copy kept beside the grapheme table (of the
// Unicode version the table was generated from: another version's break test
// follows other rules), and the emoji test file's sequences, read from the
// Unicode Character Database that Debian's unicode-data package installs
// (scripts/bootstrap does).
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/utf8.h"

namespace qor::chat211::unicode_testing {

inline std::string data_path(const std::string& relative) { return std::string(VLN_UNICODE_DATA_DIR) + "/" + relative; }

inline std::string grapheme_break_test_path() { return VLN_GRAPHEME_BREAK_TEST; }

// The version the break test names in its first line
// ("# GraphemeBreakTest-15.0.0.txt"); empty when it names none.
inline std::string grapheme_break_test_version() {
    std::ifstream in(grapheme_break_test_path());
    std::string line;
    std::getline(in, line);
    const std::string prefix = "# GraphemeBreakTest-";
    const std::string suffix = ".txt";
    if (line.size() <= prefix.size() + suffix.size() || !line.starts_with(prefix) || !line.ends_with(suffix)) return {};
    return line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
}

// The data lines of a file, comments cut; empty when the file is missing.
inline std::vector<std::string> data_lines_at(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        line = line.substr(0, line.find('#'));
        if (line.find_first_not_of(" \t\r") != std::string::npos) out.push_back(line);
    }
    return out;
}

inline std::vector<std::string> data_lines(const std::string& relative) { return data_lines_at(data_path(relative)); }

// One case of GraphemeBreakTest.txt: the code points and, for each, whether
// a cluster starts with it.
struct BreakCase {
    std::string line;
    std::u32string points;
    std::vector<bool> starts;
};

inline std::vector<BreakCase> grapheme_break_cases() {
    std::vector<BreakCase> out;
    for (const std::string& line : data_lines_at(grapheme_break_test_path())) {
        BreakCase c{line, {}, {}};
        std::istringstream words(line);
        bool boundary = false;
        for (std::string word; words >> word;) {
            if (word == "\xC3\xB7") {  // ÷
                boundary = true;
            } else if (word == "\xC3\x97") {  // ×
                boundary = false;
            } else {
                c.points.push_back(static_cast<char32_t>(std::stoul(word, nullptr, 16)));
                c.starts.push_back(boundary);
            }
        }
        out.push_back(std::move(c));
    }
    return out;
}

// The code point sequences of emoji-test.txt, each one emoji.
inline std::vector<std::u32string> emoji_sequences() {
    std::vector<std::u32string> out;
    for (const std::string& line : data_lines("emoji/emoji-test.txt")) {
        std::istringstream words(line.substr(0, line.find(';')));
        std::u32string points;
        for (std::string word; words >> word;) points.push_back(static_cast<char32_t>(std::stoul(word, nullptr, 16)));
        out.push_back(std::move(points));
    }
    return out;
}

inline std::string utf8_of(const std::u32string& points) {
    std::string out;
    for (char32_t c : points) append_utf8(out, c);
    return out;
}

}  // namespace qor::chat211::unicode_testing
