/*
 * These tests run the name splitting, candidate numbering and name choice against an in-memory set
 * of taken paths, so no file is created. FakeFolder supplies the two callbacks choose_save_name
 * works through, the path rule and the free-or-taken probe, and counts the probes. That count
 * shows more than the returned path can: whether a name was refused before any lookup, and where
 * the numbering stopped.
 */
#include "files/save_names.h"

#include <gtest/gtest.h>

#include <set>

#include "files/local_paths.h"

namespace qor::direct::files {
namespace {

// A folder of taken names with the text half of the path rule.
struct FakeFolder {
    std::set<std::wstring> taken;
    int probes = 0;
    // The probe callback captures this, so the FakeFolder must outlive the ports it returns. Names
    // inserted into taken later are seen by ports made earlier.
    SaveNamePorts ports() {
        return {[](const std::wstring& path) { return is_safe_local_path_text(path); },
                [this](const std::wstring& path) {
                    ++probes;
                    return taken.count(path) ? NameProbe::taken : NameProbe::free;
                }};
    }
};

// The split is at the last dot, and the extension keeps its dot: "report.tar.gz" gives
// "report.tar" and ".gz". A dot in first place starts no extension, so ".profile" is all stem and
// its number goes at the very end.
TEST(SaveNames, Split) {
    struct Case {
        std::wstring name, stem, extension;
    };
    const Case cases[] = {
        {L"report.pdf", L"report", L".pdf"},     {L"report.tar.gz", L"report.tar", L".gz"},
        {L".profile", L".profile", L""},         {L"README", L"README", L""},
        {L"a.b.", L"a.b", L"."},                 {L"보고서.한글", L"보고서", L".한글"},
    };
    for (const Case& c : cases) {
        const SaveNameParts parts = split_save_name(c.name);
        EXPECT_EQ(parts.stem, c.stem) << wide_to_utf8(c.name);
        EXPECT_EQ(parts.extension, c.extension) << wide_to_utf8(c.name);
    }
    EXPECT_EQ(save_name_candidate(split_save_name(L"report.pdf"), 0), L"report.pdf");
    EXPECT_EQ(save_name_candidate(split_save_name(L"report.pdf"), 1), L"report (1).pdf");
    EXPECT_EQ(save_name_candidate(split_save_name(L".profile"), 999), L".profile (999)");
}

TEST(SaveNames, FirstFreeCandidate) {
    const std::wstring folder = L"C:\\Users\\u\\Downloads\\VLN Remote Support";
    FakeFolder fs;
    EXPECT_EQ(choose_save_name(folder, "a.txt", L"a.txt", fs.ports()), folder + L"\\a.txt");
    fs.taken.insert(folder + L"\\a.txt");
    EXPECT_EQ(choose_save_name(folder, "a.txt", L"a.txt", fs.ports()), folder + L"\\a (1).txt");
    fs.taken.insert(folder + L"\\a (1).txt");
    // A folder that already ends in a backslash must not get a second one in the result.
    EXPECT_EQ(choose_save_name(folder + L"\\", "a.txt", L"a.txt", fs.ports()), folder + L"\\a (2).txt");
    // Numbers 2 to 999 join the plain name and number 1 already taken, so all 1000 candidates are
    // in use.
    for (int i = 2; i <= 999; ++i) fs.taken.insert(folder + L"\\a (" + std::to_wstring(i) + L").txt");
    fs.probes = 0;
    EXPECT_EQ(choose_save_name(folder, "a.txt", L"a.txt", fs.ports()), L"");
    EXPECT_EQ(fs.probes, 1000);  // the plain name and 1..999, never 1000
}

TEST(SaveNames, RefusedNames) {
    FakeFolder fs;
    const std::wstring folder = L"C:\\d";
    struct Case {
        std::string utf8;
        std::wstring wide;
    };
    const Case cases[] = {
        {"", L""},
        {"con.txt", L"con.txt"},
        {"a\xE2\x80\xAE" "fdp.exe", L"a\u202Efdp.exe"},  // right-to-left override
        {"a\xE2\x81\xA6" "b.txt", L"a\u2066b.txt"},      // isolate
        {"a.txt", L"b.txt"},                             // the two forms differ
        {"name.", L"name."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(choose_save_name(folder, c.utf8, c.wide, fs.ports()), L"") << c.utf8;
    }
    // A refusal has to come from the name itself, before the folder is asked about it.
    EXPECT_EQ(fs.probes, 0);
}

TEST(SaveNames, PathLimitStopsAtOnce) {
    // "C:\" + folder + "\" + name: the plain name fits in 239 units exactly,
    // its first numbered form does not.
    const std::wstring folder = L"C:\\" + std::wstring(100, L'f');
    // The folder is 3 + 100 = 103 units, which leaves 239 - 103 - 1 - 4 = 131 for the n's. The
    // name is then 135 units and the full path 103 + 1 + 135 = 239. Adding " (1)" makes it 243.
    const std::wstring name = std::wstring(239 - folder.size() - 1 - 4, L'n') + L".txt";
    const std::string utf8 = wide_to_utf8(name);
    FakeFolder fs;
    EXPECT_EQ(choose_save_name(folder, utf8, name, fs.ports()), folder + L"\\" + name);
    fs.taken.insert(folder + L"\\" + name);
    fs.probes = 0;
    EXPECT_EQ(choose_save_name(folder, utf8, name, fs.ports()), L"");
    // The one probe is for the plain name. The numbered form is already too long, and higher
    // numbers are no shorter, so the search ends there.
    EXPECT_EQ(fs.probes, 1);
    const std::wstring longer = L"x" + name;
    EXPECT_EQ(choose_save_name(folder, wide_to_utf8(longer), longer, fs.ports()), L"");
}

}  // namespace
}  // namespace qor::direct::files
