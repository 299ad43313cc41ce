/*
 * Holds the manifest's builder, parser, limit check, path rules and case order to tables of
 * expected answers. Manifests are put together with dir, file and manifest_of, and pass
 * check_folder_manifest_limits before they are built into text, because the builder checks nothing
 * itself. The parser reads hand-written text and the output of a Python writer as well as the
 * builder's own, so an error that builder and parser share would still show. Paths are compared
 * through kCompare, the portable comparison, which keeps the results independent of Windows.
 */
#include "files/folder_manifest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include "files/transfer_engine.h"

namespace qor::direct::files {
namespace {

// SHA-256 from OpenSSL, a digest nobody here wrote.
class OpensslDigest final : public Sha256State {
public:
    // EVP_DigestInit_ex has to run before the first update. An object serves one digest, since the
    // final call ends the computation and nothing here starts it again.
    OpensslDigest() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
    bool update(std::string_view bytes) override { return EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) == 1; }
    std::string finish_hex() override {
        unsigned char digest[32];
        unsigned int size = 0;
        // Empty text marks a failure and cannot be mistaken for a digest, which has 64 digits.
        if (EVP_DigestFinal_ex(ctx_.get(), digest, &size) != 1) return {};
        constexpr char kHex[] = "0123456789abcdef";
        std::string text;
        for (unsigned i = 0; i < size; ++i) {
            // The high half of the byte goes first: 0x9e becomes "9" and then "e". The digits are
            // lower-case because kPythonDigest is compared as text.
            text.push_back(kHex[digest[i] >> 4]);
            text.push_back(kHex[digest[i] & 15]);
        }
        return text;
    }

private:
    // The deleter is a plain function pointer, so the constructor must pass EVP_MD_CTX_free along
    // with the new context.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

constexpr PathCaseCompare kCompare = compare_paths_upper_ordinal;

// The size stays 0 because the limit check refuses a directory that has one.
FolderEntry dir(std::string path) { return {std::move(path), true, 0}; }
// One byte by default, so cases about counts stay far below the byte limit: 256 such files total
// 256 bytes.
FolderEntry file(std::string path, std::uint64_t size = 1) { return {std::move(path), false, size}; }

// Leaves the three counts at 0; check_folder_manifest_limits fills them. The default root is not
// ASCII, so the cases that keep it also take such a name through the check.
FolderManifest manifest_of(std::vector<FolderEntry> entries, std::string root = "사진") {
    FolderManifest m;
    m.root = std::move(root);
    m.entries = std::move(entries);
    return m;
}

// Written by Python's json.dumps(sort_keys=True, separators=(",", ":"),
// ensure_ascii=False) and hashed by its hashlib.
constexpr std::string_view kPythonText =
    R"({"entries":[{"directory":true,"path":"docs","size":0},{"directory":false,"path":"docs/a.txt","size":5},)"
    R"({"directory":false,"path":"빈 파일.txt","size":0},{"directory":false,"path":"docs/큰.bin","size":68719476731}],)"
    R"("root":"사진","version":1})";
constexpr std::string_view kPythonDigest = "449e05c9d3adfc23f12a2a6ca10db96546eeaadf83d98b02c0bfe59a09eb09fb";

// The text must match byte for byte, with sorted keys, no spaces and Hangul left unescaped, or the
// two digests would differ. The sizes 5, 0 and max_folder_bytes - 5 add up to exactly 68719476736,
// so the case also stands on the limit for the total.
TEST(FolderManifest, TextAndDigestAreThoseOfAnIndependentWriter) {
    FolderManifest m =
        manifest_of({dir("docs"), file("docs/a.txt", 5), file("빈 파일.txt", 0), file("docs/큰.bin", max_folder_bytes - 5)});
    ASSERT_TRUE(check_folder_manifest_limits(m, kCompare));
    const std::string text = build_folder_manifest(m);
    EXPECT_EQ(text, kPythonText);
    OpensslDigest digest;
    EXPECT_EQ(folder_manifest_sha256(text, digest), kPythonDigest);

    FolderManifest read;
    ASSERT_TRUE(parse_folder_manifest(kPythonText, read, kCompare));
    EXPECT_EQ(read.root, "사진");
    EXPECT_EQ(read.entries, m.entries);
    EXPECT_EQ(read.files, 3u);
    // The root counts as a folder although no entry names it: the root and "docs" make 2.
    EXPECT_EQ(read.folders, 2u);
    EXPECT_EQ(read.total, max_folder_bytes);
}

// The names e0, e1 and so on differ from each other and from the f names of files_only, so joined
// lists hold no duplicate and the counts decide the answer.
std::vector<FolderEntry> many(std::size_t count, bool directories) {
    std::vector<FolderEntry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        std::string name = "e" + std::to_string(i);
        entries.push_back(directories ? dir(name) : file(name));
    }
    return entries;
}

// Takes a by value, so files_only is unchanged and can be used again by the cases after it.
std::vector<FolderEntry> joined(std::vector<FolderEntry> a, const std::vector<FolderEntry>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct LimitsCase {
    const char* name;
    FolderManifest manifest;
    bool ok;
};

// Counts are tried on both sides of their limits. The root takes one of the 128 folders, which
// leaves 127 subfolders, and 127 + 256 gives the 383 entries; the 384th entry is also a 257th
// file. In the wrapping case 68719476736 plus the largest 64-bit value comes round to 68719476735,
// which would look like an allowed total.
TEST(FolderManifest, LimitsOrderAndDuplicates) {
    std::vector<FolderEntry> files_only;
    for (int i = 0; i < 256; ++i) files_only.push_back(file("f" + std::to_string(i)));
    const LimitsCase cases[] = {
        {"empty folder", manifest_of({}), true},
        {"parent first", manifest_of({dir("docs"), file("docs/a.txt")}), true},
        {"parent after its content", manifest_of({file("docs/a.txt"), dir("docs")}), false},
        {"parent never declared", manifest_of({file("docs/a.txt")}), false},
        {"file as parent", manifest_of({file("docs"), file("docs/a.txt")}), false},
        {"parent declared in other case", manifest_of({dir("docs"), file("DOCS/a.txt")}), true},
        {"files differing in case", manifest_of({dir("docs"), file("Docs/A.txt"), file("docs/a.txt")}), false},
        {"file and folder differing in case", manifest_of({file("data"), dir("DATA")}), false},
        {"same path twice", manifest_of({file("a"), file("a")}), false},
        {"Latin-1 letters differing in case", manifest_of({file("résumé"), file("RÉSUMÉ")}), false},
        {"Cyrillic letters differing in case", manifest_of({file("фото"), file("ФОТО")}), false},
        {"Hangul names", manifest_of({dir("사진"), file("사진/여름.jpg"), file("사진/겨울.jpg")}), true},
        {"directory with a size", manifest_of({{"docs", true, 1}}), false},
        {"file of 64 GiB", manifest_of({file("big", max_folder_bytes)}), true},
        {"file above 64 GiB", manifest_of({file("big", max_folder_bytes + 1)}), false},
        {"two files of 64 GiB", manifest_of({file("a", max_folder_bytes), file("b", max_folder_bytes)}), false},
        {"total wrapping around", manifest_of({file("a", max_folder_bytes), file("b", ~0ull)}), false},
        {"256 files", manifest_of(files_only), true},
        {"257 files", manifest_of(joined(files_only, {file("one more")})), false},
        {"127 subfolders", manifest_of(many(127, true)), true},
        {"128 subfolders", manifest_of(many(128, true)), false},
        {"383 entries", manifest_of(joined(many(127, true), files_only)), true},
        {"384 entries", manifest_of(joined(joined(many(127, true), files_only), {file("x")})), false},
        {"root with a slash", manifest_of({}, "a/b"), false},
        {"root dot dot", manifest_of({}, ".."), false},
        {"root with a bidirectional mark", manifest_of({}, "a\xE2\x80\xAE" "b"), false},
        {"device name as root", manifest_of({}, "CON"), false},
        {"entry path invalid", manifest_of({file("a//b")}), false},
    };
    for (const LimitsCase& c : cases) {
        // The check writes the counts into its argument and the table is const, so each case runs
        // on a copy.
        FolderManifest m = c.manifest;
        EXPECT_EQ(check_folder_manifest_limits(m, kCompare), c.ok) << c.name;
    }
}

// "D/A" repeats "d/a" when case is ignored, so the check fails at the fourth entry and does not
// count it. What was reached before it remains: two files, the root and "d" as two folders, and 7
// + 3 = 10 bytes without the last 1.
TEST(FolderManifest, CountsKeepTheValuesReachedAfterAFailure) {
    FolderManifest m = manifest_of({dir("d"), file("d/a", 7), file("d/b", 3), file("D/A", 1)});
    // A stale value, to show that the check starts its counts from zero instead of adding to what
    // it finds.
    m.files = 99;
    EXPECT_FALSE(check_folder_manifest_limits(m, kCompare));
    EXPECT_EQ(m.files, 2u);
    EXPECT_EQ(m.folders, 2u);
    EXPECT_EQ(m.total, 10u);
}

// Rejected paths near a limit are built so that one rule decides. Sixty emoji make a segment of
// exactly 240 bytes, which the name rule still allows, so the pair of them is refused for its 120
// + 1 + 120 = 241 units.
TEST(FolderManifest, RelativePathRules) {
    const std::string units239(239, 'a');
    std::string hangul239;  // 239 UTF-16 units in 717 bytes, over the 240-byte name rule
    for (int i = 0; i < 239; ++i) hangul239 += "가";
    // Thirty-two segments of one letter take just 63 units, so the next "/a" breaks the segment
    // limit and no other.
    std::string segments32 = "a";
    for (int i = 1; i < 32; ++i) segments32 += "/a";
    std::string emoji59;  // 118 UTF-16 units in 236 bytes (pairs of surrogates)
    for (int i = 0; i < 59; ++i) emoji59 += "\xF0\x9F\x98\x80";
    const struct {
        std::string path;
        bool ok;
    } cases[] = {
        {"a", true},
        {"a/b/c.txt", true},
        {"사진/여름.jpg", true},
        {"", false},
        {"/a", false},
        {"a/", false},
        {"a\\b", false},
        {"a//b", false},
        {"a/./b", false},
        {"a/../b", false},
        {".", false},
        {"..", false},
        {"a/b.", false},
        {"a/nul.txt", false},
        {"a/b:c", false},
        {units239, true},
        {units239 + "a", false},
        {hangul239, false},
        {emoji59 + "/" + emoji59 + "\xF0\x9F\x98\x80", true},  // 239 units
        {emoji59 + "\xF0\x9F\x98\x80/" + emoji59 + "\xF0\x9F\x98\x80", false},  // 241 units
        {segments32, true},
        {segments32 + "/a", false},
        {"a\xC0\x80", false},      // overlong NUL
        {"a\xED\xA0\x80", false},  // encoded surrogate
        {"a\xFF", false},
        {"a\xE2\x81\xA6" "b", false},  // isolate mark
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_relative_path(c.path), c.ok) << c.path;
    // Grows by four bytes from "abc" and stops at 955, the last length within 956. As ASCII it has
    // 955 units too, and its 239 segments are also over the limit of 32.
    std::string long_path;
    while (long_path.size() + 4 <= max_relative_path_bytes) long_path += long_path.empty() ? "abc" : "/abc";
    EXPECT_FALSE(is_valid_relative_path(long_path)) << "over 239 units";
}

// Names that differ in case alone must come before each other in neither direction; an ordered set
// takes that as equality, and FolderPathSet finds duplicates by it.
TEST(FolderManifest, ParentAndCaseOrder) {
    EXPECT_EQ(parent_relative_path("a/b/c"), "a/b");
    EXPECT_EQ(parent_relative_path("a"), "");
    EXPECT_TRUE(path_less_ignore_case("Apple", "banana", kCompare));
    EXPECT_FALSE(path_less_ignore_case("apple", "APPLE", kCompare));
    EXPECT_FALSE(path_less_ignore_case("APPLE", "apple", kCompare));
    EXPECT_FALSE(path_less_ignore_case("\xFF", "b", kCompare));
}

// The extra text lands between the version and the closing brace, so it must bring its own leading
// comma. Empty entries give an empty array, which is a valid manifest.
std::string with_entries(std::string_view entries, std::string_view extra = "") {
    return std::string(R"({"entries":[)") + std::string(entries) + R"(],"root":"r","version":1)" + std::string(extra) +
           "}";
}

// Numbers count by value, so 1.0 passes as the version and 2.0 as a size while 1.5 does not. The
// order of the members is free, but a missing, additional or repeated one is refused.
TEST(FolderManifest, ParserRefusesEveryOtherShape) {
    const std::string a = R"({"directory":false,"path":"a","size":1})";
    std::string padded = with_entries(a);
    // Fills up with spaces after the opening brace, where JSON allows them, to exactly 65536
    // bytes. One more space in front leaves the text valid JSON, so the 65537-byte case is refused
    // for its size.
    padded.insert(1, max_folder_manifest_bytes - padded.size(), ' ');
    const struct {
        const char* name;
        std::string text;
        bool ok;
    } cases[] = {
        {"plain", with_entries(a), true},
        {"empty entries", with_entries(""), true},
        {"version 1.0", R"({"entries":[],"root":"r","version":1.0})", true},
        {"members in another order", R"({"version":1,"root":"r","entries":[]})", true},
        {"65536 bytes", padded, true},
        {"65537 bytes", " " + padded, false},
        {"empty text", "", false},
        {"version 2", R"({"entries":[],"root":"r","version":2})", false},
        {"version as text", R"({"entries":[],"root":"r","version":"1"})", false},
        {"missing member", R"({"entries":[],"root":"r"})", false},
        {"fourth member", with_entries("", R"(,"extra":0)"), false},
        {"duplicate member", R"({"entries":[],"root":"r","version":1,"version":1})", false},
        {"root not a string", R"({"entries":[],"root":1,"version":1})", false},
        {"entries not an array", R"({"entries":{},"root":"r","version":1})", false},
        {"entry with a fourth member", with_entries(R"({"directory":false,"path":"a","size":1,"x":1})"), false},
        {"entry missing size", with_entries(R"({"directory":false,"path":"a"})"), false},
        {"directory as a number", with_entries(R"({"directory":0,"path":"a","size":1})"), false},
        {"path as a number", with_entries(R"({"directory":false,"path":1,"size":1})"), false},
        {"size 1.5", with_entries(R"({"directory":false,"path":"a","size":1.5})"), false},
        {"size -1", with_entries(R"({"directory":false,"path":"a","size":-1})"), false},
        {"size as text", with_entries(R"({"directory":false,"path":"a","size":"1"})"), false},
        {"size 64 GiB", with_entries(R"({"directory":false,"path":"a","size":68719476736})"), true},
        {"size 64 GiB + 1", with_entries(R"({"directory":false,"path":"a","size":68719476737})"), false},
        {"size 2.0", with_entries(R"({"directory":false,"path":"a","size":2.0})"), true},
        {"characters after the value", with_entries(a) + "x", false},
        {"bad path", with_entries(R"({"directory":false,"path":"../a","size":1})"), false},
        {"not an object", "[]", false},
    };
    for (const auto& c : cases) {
        FolderManifest out;
        // A marker that must survive a refusal, since a failed parse may not touch its output.
        out.root = "kept";
        const bool ok = parse_folder_manifest(c.text, out, kCompare);
        EXPECT_EQ(ok, c.ok) << c.name;
        if (!ok) {
            EXPECT_EQ(out.root, "kept") << c.name;
        }
    }
}

// Takes a nested tree through check, build and parse. The counts come from the parser's own check:
// root, "a" and "a/b" are 3 folders, and 3 + 0 + 9 are 12 bytes.
TEST(FolderManifest, BuiltTextParsesBackToTheSameEntries) {
    FolderManifest m = manifest_of({dir("a"), dir("a/b"), file("a/b/c", 3), file("a/d", 0), file("e", 9)}, "Photos");
    ASSERT_TRUE(check_folder_manifest_limits(m, kCompare));
    FolderManifest read;
    ASSERT_TRUE(parse_folder_manifest(build_folder_manifest(m), read, kCompare));
    EXPECT_EQ(read.entries, m.entries);
    EXPECT_EQ(read.root, "Photos");
    EXPECT_EQ(read.folders, 3u);
    EXPECT_EQ(read.files, 3u);
    EXPECT_EQ(read.total, 12u);
}

}  // namespace
}  // namespace qor::direct::files
