#include "uac/security_assessment.h"

#include <gtest/gtest.h>

#include "uac/sddl.h"

namespace qor::uac::sd {
namespace {

constexpr const char* kUser = "S-1-5-21-1004336348-1177238915-682003330-1001";
constexpr const char* kOtherUser = "S-1-5-21-1004336348-1177238915-682003330-1002";
constexpr const char* kTrustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

SecurityDescriptor sddl(const std::string& text) {
    auto descriptor = parse_sddl(text);
    EXPECT_TRUE(descriptor) << text;
    return descriptor.value_or(SecurityDescriptor{});
}

// As Windows stores a descriptor it was given: generic rights mapped.
SecurityDescriptor stored(const std::string& text) {
    SecurityDescriptor descriptor = sddl(text);
    if (descriptor.dacl) descriptor.dacl = map_generic_acl(*descriptor.dacl, kFileGenericMapping);
    return descriptor;
}

Sid sid(const char* text) { return parse_sid_text(text).value(); }

std::string with(const std::string& owner, const std::string& dacl) { return "O:" + owner + "D:" + dacl; }

TEST(SecurityAssessment, WriteRightsAreTheNamedRights) {
    const AclEntries entries = read_acl(*parse_sddl_dacl("D:(A;;GAGWWOWDSD;;;WD)"));
    ASSERT_EQ(entries.aces.size(), 1u);
    // FILE_WRITE_ATTRIBUTES, FILE_DELETE_CHILD, FILE_WRITE_EA, FILE_APPEND_DATA, FILE_WRITE_DATA
    EXPECT_EQ(entries.aces[0].mask | 0x100 | 0x40 | 0x10 | 0x4 | 0x2, kWriteRights);
    EXPECT_EQ(kWriteRights, 0x500D0156u);
}

// Every single access bit granted to Users on an installation folder: the
// write bits refuse, every other bit (read, execute, synchronise, read
// control, generic read and execute, ...) passes.
TEST(SecurityAssessment, EachWriteBitRefusesEveryOtherBitPasses) {
    for (int bit = 0; bit < 32; ++bit) {
        const std::uint32_t mask = std::uint32_t{1} << bit;
        char right[16];
        std::snprintf(right, sizeof right, "0x%X", mask);
        const SecurityDescriptor d = sddl(with("BA", std::string("(A;;FA;;;SY)(A;;") + right + ";;;BU)"));
        const TrustVerdict verdict = assess(d, kInstallationPolicy);
        if (mask & kWriteRights) {
            EXPECT_EQ(verdict, (TrustVerdict{TrustCause::ace_grants_write, 1})) << right;
        } else {
            EXPECT_TRUE(verdict.trusted()) << right;
        }
    }
}

struct AssessCase {
    const char* name;
    std::string sddl;
    TrustVerdict installation;  // the installation folders and image
    TrustVerdict host_created;  // reboot records and run folder
    TrustVerdict pinned;        // objects pinned by the resume checks
};

TEST(SecurityAssessment, PoliciesAgainstSddlVectors) {
    const TrustVerdict ok{};
    const auto write_at = [](std::size_t i) { return TrustVerdict{TrustCause::ace_grants_write, i}; };
    const auto type_at = [](std::size_t i) { return TrustVerdict{TrustCause::ace_type_refused, i}; };
    const TrustVerdict untrusted_owner{TrustCause::owner_untrusted};
    const TrustVerdict not_protected{TrustCause::dacl_not_protected};
    const std::string ti = kTrustedInstaller;
    const std::string user = kUser;
    const AssessCase cases[] = {
        {"users read and execute", with("BA", "P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200A9;;;BU)"), ok, ok, ok},
        {"users generic read and execute (unmapped)", with("BA", "P(A;;FA;;;SY)(A;;GRGX;;;BU)"), ok, ok, ok},
        {"users FILE_ADD_FILE", with("BA", "P(A;;FA;;;SY)(A;;0x2;;;BU)"), write_at(1), write_at(1), write_at(1)},
        {"users FILE_APPEND_DATA", with("SY", "P(A;;0x4;;;BU)"), write_at(0), write_at(0), write_at(0)},
        {"users generic write", with("SY", "P(A;;GW;;;BU)"), write_at(0), write_at(0), write_at(0)},
        {"inherit-only everyone full control", with("BA", "P(A;OICIIO;FA;;;WD)(A;;FA;;;SY)"), ok, ok, ok},
        {"inheritable and effective everyone full control", with("BA", "P(A;OICI;FA;;;WD)"), write_at(0), write_at(0),
         write_at(0)},
        {"deny everyone", with("BA", "P(D;;FA;;;WD)(A;;FA;;;BA)"), ok, ok, ok},
        {"object allow entry", with("BA", "P(OA;;0x1;bf967aba-0de6-11d0-a285-00aa003049e2;;BU)"), type_at(0),
         type_at(0), type_at(0)},
        {"object allow entry after a good one", with("BA", "P(A;;FA;;;SY)(OA;;FA;;;SY)"), type_at(1), type_at(1),
         type_at(1)},
        {"callback allow entry", with("BA", "P(XA;;0x1200A9;;;WD;(x))"), type_at(0), type_at(0), type_at(0)},
        {"callback deny entry", with("BA", "P(XD;;FA;;;WD;(x))"), type_at(0), type_at(0), type_at(0)},
        {"inherit-only object entry", with("BA", "P(OA;IO;FA;;;WD)"), ok, ok, ok},
        {"owned by a user", with(user, "P(A;;FA;;;SY)"), untrusted_owner, untrusted_owner, untrusted_owner},
        {"owned by TrustedInstaller with full control", with(ti, "P(A;;FA;;;" + ti + ")"), ok, untrusted_owner, ok},
        {"TrustedInstaller may write under an administrators owner", with("BA", "P(A;;FA;;;" + ti + ")"), ok,
         write_at(0), ok},
        {"DACL not protected", with("SY", "(A;;FA;;;SY)(A;;FA;;;BA)"), ok, not_protected, ok},
        {"auto-inherited but not protected", with("SY", "AI(A;ID;FA;;;SY)"), ok, not_protected, ok},
        {"empty DACL", with("SY", "P"), ok, ok, ok},
        {"null DACL", with("SY", "NO_ACCESS_CONTROL"), TrustVerdict{TrustCause::dacl_missing},
         TrustVerdict{TrustCause::dacl_missing}, TrustVerdict{TrustCause::dacl_missing}},
        {"no DACL part", "O:SY", TrustVerdict{TrustCause::dacl_missing}, TrustVerdict{TrustCause::dacl_missing},
         TrustVerdict{TrustCause::dacl_missing}},
        {"no owner", "D:P(A;;FA;;;SY)", TrustVerdict{TrustCause::owner_missing}, TrustVerdict{TrustCause::owner_missing},
         TrustVerdict{TrustCause::owner_missing}},
    };
    for (const AssessCase& c : cases) {
        const SecurityDescriptor d = sddl(c.sddl);
        EXPECT_EQ(assess(d, kInstallationPolicy), c.installation) << c.name;
        EXPECT_EQ(assess(d, kHostCreatedObjectPolicy), c.host_created) << c.name;
        EXPECT_EQ(assess(d, kPinnedObjectPolicy), c.pinned) << c.name;
    }
}

TEST(SecurityAssessment, MalformedListsFailClosed) {
    const SecurityDescriptor good = sddl("O:BAD:P(A;;FA;;;SY)(A;;0x1200A9;;;BU)");
    std::vector<std::uint8_t> dacl = *good.dacl;

    // One entry more announced than present: GetAce would fail at index 2.
    std::vector<std::uint8_t> short_list = dacl;
    short_list[4] = 3;
    EXPECT_EQ(assess(good.owner, std::span<const std::uint8_t>(short_list), good.control, kInstallationPolicy),
              (TrustVerdict{TrustCause::ace_unreadable, 2}));
    // A write-granting entry before the unreadable one is named first.
    std::vector<std::uint8_t> bad_first = *sddl("O:BAD:P(A;;FA;;;BU)").dacl;
    bad_first[4] = 2;
    EXPECT_EQ(assess(good.owner, std::span<const std::uint8_t>(bad_first), good.control, kInstallationPolicy),
              (TrustVerdict{TrustCause::ace_grants_write, 0}));

    // A revision IsValidAcl refuses, and an entry whose SID overruns it: only
    // the pinned-object policy asks for IsValidAcl.
    std::vector<std::uint8_t> bad_revision = dacl;
    bad_revision[0] = 9;
    EXPECT_EQ(assess(good.owner, std::span<const std::uint8_t>(bad_revision), good.control, kPinnedObjectPolicy),
              (TrustVerdict{TrustCause::dacl_invalid}));
    EXPECT_TRUE(assess(good.owner, std::span<const std::uint8_t>(bad_revision), good.control, kInstallationPolicy)
                    .trusted());
    std::vector<std::uint8_t> overrun = dacl;
    overrun[8 + 8 + 1] = 15;  // first entry's SID claims 15 sub-authorities
    EXPECT_FALSE(is_valid_acl(overrun));
    EXPECT_EQ(assess(good.owner, std::span<const std::uint8_t>(overrun), good.control, kPinnedObjectPolicy),
              (TrustVerdict{TrustCause::dacl_invalid}));

    // An owner SID that does not parse counts as no owner.
    EXPECT_EQ(parse_sid_bytes(std::vector<std::uint8_t>{1, 2, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}), std::nullopt);
    EXPECT_FALSE(read_acl(std::vector<std::uint8_t>{2, 0, 8}).aces.size());
    EXPECT_TRUE(read_acl(std::vector<std::uint8_t>{2, 0, 8}).unreadable_index);
}

TEST(SecurityAssessment, WindowsMapsGenericRightsWhenAssigning) {
    const SecurityDescriptor d = stored(
        "O:BAD:P(A;;GR;;;S-1-5-21-1-2-3-1001)(A;;GRGX;;;BU)(A;;GA;;;SY)(A;OICIIO;GA;;;CO)(A;;GW;;;BG)");
    const AclEntries entries = read_acl(*d.dacl);
    ASSERT_EQ(entries.aces.size(), 5u);
    EXPECT_EQ(entries.aces[0].mask, 0x120089u);
    EXPECT_EQ(entries.aces[1].mask, 0x1200A9u);
    EXPECT_EQ(entries.aces[2].mask, 0x1F01FFu);
    EXPECT_EQ(entries.aces[3].mask, kGenericAll);  // inherit-only: kept for the children
    EXPECT_EQ(entries.aces[4].mask, 0x120116u);
    // Mapped generic write still grants write.
    EXPECT_EQ(assess(d, kInstallationPolicy), (TrustVerdict{TrustCause::ace_grants_write, 4}));
}

TEST(ExactAcl, DiagnosticsFile) {
    const Sid user = sid(kUser);
    struct Case {
        const char* name;
        std::string sddl;
        AclMatch expected;
    };
    const std::string u = kUser;
    const Case cases[] = {
        {"as created", diagnostics_file_sddl(kUser), AclMatch::matches},
        {"other order", "O:SYG:BAD:P(A;;GR;;;" + u + ")(A;;FA;;;BA)(A;;FA;;;SY)", AclMatch::matches},
        {"read mask written out", "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x120089;;;" + u + ")", AclMatch::matches},
        {"GR and GX", "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;GRGX;;;" + u + ")", AclMatch::entries_differ},
        {"another user", diagnostics_file_sddl(kOtherUser), AclMatch::entries_differ},
        {"user missing", "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)", AclMatch::entries_differ},
        {"everyone read added", diagnostics_file_sddl(kUser) + "(A;;FR;;;WD)", AclMatch::entries_differ},
        {"SY twice instead of BA", "O:BAD:P(A;;FA;;;SY)(A;;FA;;;SY)(A;;GR;;;" + u + ")", AclMatch::entries_differ},
        {"inheritable entry", "O:BAD:P(A;OI;FA;;;SY)(A;;FA;;;BA)(A;;GR;;;" + u + ")", AclMatch::entries_differ},
        {"inherited entry", "O:BAD:P(A;ID;FA;;;SY)(A;;FA;;;BA)(A;;GR;;;" + u + ")", AclMatch::entries_differ},
        {"deny entry added", diagnostics_file_sddl(kUser) + "(D;;FA;;;WD)", AclMatch::entries_differ},
        {"not protected", "O:BAD:(A;;FA;;;SY)(A;;FA;;;BA)(A;;GR;;;" + u + ")", AclMatch::descriptor_untrusted},
        {"owned by the user", "O:" + u + "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;GR;;;" + u + ")",
         AclMatch::descriptor_untrusted},
        {"owned by TrustedInstaller", std::string("O:") + kTrustedInstaller + "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;GR;;;" + u + ")",
         AclMatch::descriptor_untrusted},
        {"user may write", "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + u + ")", AclMatch::descriptor_untrusted},
    };
    for (const Case& c : cases) EXPECT_EQ(match_diagnostics_file_acl(stored(c.sddl), user), c.expected) << c.name;
    // Windows always maps GR when it stores the list; an unmapped GR is not what was created.
    EXPECT_EQ(match_diagnostics_file_acl(sddl(diagnostics_file_sddl(kUser)), user), AclMatch::entries_differ);
}

TEST(ExactAcl, PrivateFolder) {
    const Sid user = sid(kUser);
    const std::string u = kUser;
    const std::string expected = private_folder_sddl(kUser);
    struct Case {
        const char* name;
        std::string sddl;
        AclMatch expected;
    };
    const Case cases[] = {
        {"owned by the user", "O:" + u + expected, AclMatch::matches},
        {"owned by administrators", "O:BA" + expected, AclMatch::matches},
        {"other order", "O:BAD:P(A;OICI;FA;;;" + u + ")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", AclMatch::matches},
        {"owned by another user", std::string("O:") + kOtherUser + expected, AclMatch::owner_refused},
        {"owned by SYSTEM", "O:SY" + expected, AclMatch::owner_refused},
        {"no owner", expected, AclMatch::owner_refused},
        {"user twice", "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;" + u + ")(A;OICI;FA;;;" + u + ")",
         AclMatch::entries_differ},
        {"everyone read added", "O:BA" + expected + "(A;OICI;FR;;;WD)", AclMatch::entries_differ},
        {"not protected", "O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + u + ")", AclMatch::dacl_not_protected},
        {"inherited entries", "O:BAD:P(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;FA;;;" + u + ")",
         AclMatch::entries_differ},
        {"not inheritable to files", "O:BAD:P(A;CI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + u + ")",
         AclMatch::entries_differ},
        {"user with read only", "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FR;;;" + u + ")",
         AclMatch::entries_differ},
        {"null DACL", "O:BAD:NO_ACCESS_CONTROL", AclMatch::dacl_missing},
    };
    for (const Case& c : cases) EXPECT_EQ(match_private_folder_acl(stored(c.sddl), user), c.expected) << c.name;
    // The SYSTEM or Administrators SID as "the user" refuses even when the list matches it.
    EXPECT_EQ(match_private_folder_acl(stored("O:BA" + private_folder_sddl("SY")), local_system_sid()),
              AclMatch::user_refused);
    EXPECT_EQ(match_private_folder_acl(stored("O:BA" + private_folder_sddl("BA")), administrators_sid()),
              AclMatch::user_refused);
}

TEST(ExactAcl, AdminOnlyFolderAndCopiedDacl) {
    struct Case {
        const char* name;
        std::string sddl;
        AclMatch expected;
    };
    const Case cases[] = {
        {"as created", "O:BA" + std::string(kAdminOnlyFolderSddl), AclMatch::matches},
        {"other order", "O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", AclMatch::matches},
        {"marked inherited", "O:BAD:P(A;OICIID;FA;;;SY)(A;OICI;FA;;;BA)", AclMatch::matches},
        {"inherits from its parent too", "O:BAD:AI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIID;FR;;;BU)",
         AclMatch::dacl_not_protected},
        {"users read added", "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FR;;;BU)", AclMatch::entries_differ},
        {"only SYSTEM", "O:BAD:P(A;OICI;FA;;;SY)", AclMatch::entries_differ},
    };
    for (const Case& c : cases) EXPECT_EQ(match_admin_only_folder_acl(stored(c.sddl)), c.expected) << c.name;

    // A list with a deny entry keeps its order.
    const auto source = parse_sddl_dacl("D:(D;;FA;;;BG)(A;;FA;;;SY)");
    EXPECT_EQ(match_copied_dacl(sddl("D:P(D;;FA;;;BG)(A;;FA;;;SY)"), *source), AclMatch::matches);
    EXPECT_EQ(match_copied_dacl(sddl("D:P(A;;FA;;;SY)(D;;FA;;;BG)"), *source), AclMatch::entries_differ);
    EXPECT_EQ(match_copied_dacl(sddl("D:(D;;FA;;;BG)(A;;FA;;;SY)"), *source), AclMatch::dacl_not_protected);
    EXPECT_EQ(match_copied_dacl(sddl("O:BA"), *source), AclMatch::dacl_missing);
    EXPECT_TRUE(acls_equal(std::nullopt, std::nullopt, kSameDaclIgnoringInheritance));
    EXPECT_FALSE(acls_equal(std::nullopt, std::span<const std::uint8_t>(*source), kSameDaclIgnoringInheritance));
    EXPECT_FALSE(acls_equal(std::span<const std::uint8_t>(*source), std::nullopt, kSameDaclIgnoringInheritance));
}

}  // namespace
}  // namespace qor::uac::sd
