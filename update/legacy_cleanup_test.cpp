/*
 * Tests the name, entry and record rules with texts built in memory, so no folder or real
 * signature is needed. The helpers plan() and applied() write a matching pair of records, and each
 * refused case changes one thing in them. outcome() turns the result or the thrown text into a
 * string that the tests compare.
 */
#include "update/legacy_cleanup.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "update/update_failure.h"

namespace vlupdate::core220 {
namespace {

const std::string kSha(64, 'b');
const std::string kOld(64, 'a');

// Stands in for the signature check: the text "signed" is the one envelope it accepts, and its
// version and digest are what applied() writes by default.
LegacyManifest good_manifest(std::string_view envelope, std::string_view) {
    if (envelope != "signed") throw std::runtime_error(kValidationFailed);
    return LegacyManifest{"2.4.0", kSha};
}

// The target carries doubled backslashes because it is pasted into JSON, where each pair reads
// back as one. The extra text goes before the closing brace, so it must begin with a comma.
std::string plan(const char* role = "host", const char* target = "C:\\\\p\\\\vlnhost64.exe", const char* extra = "") {
    return std::string(R"({"schema":1,"role":")") + role + R"(","parentCreation":5,"target":")" + target +
           R"(","arguments":"","oldHash":")" + kOld + R"(","manifest":"signed")" + extra + "}";
}
std::string applied(const char* version = "2.4.0") {
    return std::string(R"({"role":"host","version":")") + version + R"(","sha256":")" + kSha + R"("})";
}

std::string outcome(std::string_view role, const std::string& plan_text, const std::string& applied_text,
                    const std::string& program_hash = kSha) {
    try {
        const LegacyMetadata m =
            parse_staging_metadata(role, plan_text, applied_text, program_hash, "C:\\p\\vlnhost64.exe", &good_manifest);
        // "wrong" marks records that were accepted but gave back other digests, which a bare
        // no-throw test would miss.
        return m.old_hash == kOld && m.sha256 == kSha ? "ok" : "wrong";
    } catch (const std::runtime_error& error) {
        return error.what();
    }
}

TEST(LegacyCleanup, FolderNames) {
    EXPECT_TRUE(is_legacy_staging_name(L".vln-update-0123456789abcdef0123456789abcdef"));
    // In order: another prefix, upper-case digits, 31 digits instead of 32 (43 characters), and an
    // upper-case prefix.
    for (const wchar_t* name : {L".vln-update220-0123456789abcdef0123456789abcdef", L".vln-update-0123456789ABCDEF0123456789abcdef",
                                L".vln-update-0123456789abcdef0123456789abcde", L".VLN-update-0123456789abcdef0123456789abcdef"}) {
        EXPECT_FALSE(is_legacy_staging_name(name));
    }
    EXPECT_TRUE(legacy_program_name_allowed(L"vlnhost64.exe"));
    for (const wchar_t* name : {L"", L"PLAN.json", L"previous.exe", L"a\\b.exe", L"a:b", L"failed.exe"}) {
        EXPECT_FALSE(legacy_program_name_allowed(name));
    }
}

TEST(LegacyCleanup, EntriesThatKeepTheFolder) {
    EXPECT_NO_THROW(check_legacy_entries({L"applied.json", L"plan.json", L"previous.exe", L"VLNHOST64.exe"}, L"vlnhost64.exe"));
    EXPECT_THROW(check_legacy_entries({L"new.exe"}, L"vlnhost64.exe"), std::runtime_error);
    EXPECT_THROW(check_legacy_entries({L"failed.exe"}, L"vlnhost64.exe"), std::runtime_error);
    EXPECT_THROW(check_legacy_entries({L"plan.json", L"PLAN.JSON"}, L"vlnhost64.exe"), std::runtime_error);
}

TEST(LegacyCleanup, MetadataOfACompletedUpdateOfTheRunningProgram) {
    const std::string rejected = kMetadataRejected;
    EXPECT_EQ(outcome("host", plan(), applied()), "ok");
    // Plan and caller agree on the role here, so the refusal comes from the list of known roles,
    // not from a mismatch.
    EXPECT_EQ(outcome("manager", plan("manager"), applied()), rejected);
    EXPECT_EQ(outcome("collector", plan("collector"), applied()), rejected);
    EXPECT_EQ(outcome("host", plan("viewer"), applied()), rejected);
    EXPECT_EQ(outcome("host", plan("host", "C:\\\\p\\\\other.exe"), applied()), rejected);
    // An eighth key is refused although the seven expected ones are right.
    EXPECT_EQ(outcome("host", plan("host", "C:\\\\p\\\\vlnhost64.exe", R"(,"extra":1)"), applied()), rejected);
    EXPECT_EQ(outcome("host", plan(), applied("2.4.1")), rejected);
    EXPECT_EQ(outcome("host", plan(), applied(), std::string(64, 'c')), rejected);  // the running program is another
    // Broken JSON makes the parser throw its own error, which must come out as the same refusal
    // text.
    EXPECT_EQ(outcome("host", plan(), "{"), rejected);
}

}  // namespace
}  // namespace vlupdate::core220
