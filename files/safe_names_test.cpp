/*
 * Runs a table of names through the three checks and compares each answer with the expected one,
 * then tests the replacement text for names that may not be shown. A row that fails the file check
 * must fail the other two, because both begin with it. Rows that pass it and fail a later one
 * single out the rules on code points.
 */
#include "files/safe_names.h"

#include <gtest/gtest.h>

#include <string>

namespace qor::direct::files {
namespace {

struct NameCase {
    std::string name;
    bool file;     // safe_file_name
    bool path;     // safe_path_name
    bool display;  // is_displayable_name
};

// n counts units, not bytes: 80 times a three-byte syllable gives 240 bytes.
std::string repeat(std::string_view unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
}

TEST(SafeNames, Table) {
    // Some literals are split before a "b" because a hex escape takes in every hex digit that
    // follows, and the letter would become part of the byte. The split keeps it a character of its
    // own.
    const NameCase cases[] = {
        {"report.pdf", true, true, true},
        {".profile", true, true, true},
        {"a.b.c", true, true, true},
        {"보고서 최종.hwp", true, true, true},
        {"", false, false, false},
        {".", false, false, false},
        {"..", false, false, false},
        {"name.", false, false, false},
        {"name ", false, false, false},
        {"a|b", false, false, false},
        {"a:b", false, false, false},
        {"a\tb", false, false, false},
        {"a\x7f", false, false, false},
        {"a/b", false, false, false},
        {"a\\b", false, false, false},
        {"what?", false, false, false},
        // Device names before the first dot, whatever the case and spacing.
        {"con", false, false, false},
        {"Con.txt", false, false, false},
        {"CON .log", false, false, false},
        {"nul.tar.gz", false, false, false},
        {"clock$", false, false, false},
        {"CONOUT$.x", false, false, false},
        {"COM0", false, false, false},
        {"lpt9.dat", false, false, false},
        {"COM\xC2\xB2", false, false, false},
        {"lpt\xC2\xB9.txt", false, false, false},
        {"COM10", true, true, true},
        {"CONSOLE", true, true, true},
        {"LPTX", true, true, true},
        {"COM\xC2\xB4", true, true, true},  // an acute accent is no superscript digit
        // 240 bytes are the limit (80 Hangul syllables).
        {repeat("가", 80), true, true, true},
        {repeat("가", 80) + "a", false, false, false},
        // Bidirectional marks, overlong forms and C1 controls.
        {"abc\xE2\x80\xAEgpj.exe", true, false, false},
        {"x\xE2\x81\xA6y", true, false, false},
        {"a\xC0\xAF" "b", true, false, false},
        {"a\xC2\x85" "b", true, true, false},
        {"a\xED\xA0\x80" "b", true, false, false},  // an encoded surrogate
        {"a\xF4\x90\x80\x80", true, false, false},  // above U+10FFFF
        {"a\xE0\x80", true, false, false},          // cut short
        {"\xF0\x9F\x98\x80.png", true, true, true},
    };
    for (const NameCase& c : cases) {
        // Adds the name to any failure message, since all rows share the same three expectations.
        // A failed row does not stop the ones after it.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(safe_file_name(c.name), c.file);
        EXPECT_EQ(safe_path_name(c.name), c.path);
        EXPECT_EQ(is_displayable_name(c.name), c.display);
    }
}

TEST(SafeNames, StatusDisplayName) {
    EXPECT_EQ(status_display_name("report.pdf"), "report.pdf");
    EXPECT_EQ(status_display_name("abc\xE2\x80\xAEgpj.exe"), "파일명 표시 제한");
    // An empty name fails the file check, so a status shows the fixed text and not a blank.
    EXPECT_EQ(status_display_name(""), "파일명 표시 제한");
}

}  // namespace
}  // namespace qor::direct::files
