#include "uac/sddl.h"

#include <gtest/gtest.h>

namespace qor::uac::sd {
namespace {

TEST(Sid, TextAndBinaryForms) {
    const auto ti = parse_sid_text("S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464");
    ASSERT_TRUE(ti);
    EXPECT_TRUE(is_trusted_installer(*ti));
    EXPECT_EQ(ti->text(), "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464");
    const std::vector<std::uint8_t> system{1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    EXPECT_EQ(local_system_sid().bytes(), system);
    std::size_t size = 0;
    EXPECT_EQ(parse_sid_bytes(system, &size), local_system_sid());
    EXPECT_EQ(size, 12u);
    const auto wide = parse_sid_text("S-1-0x100000000000-7");
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->text(), "S-1-0x100000000000-7");
    EXPECT_EQ(parse_sid_text("s-1-5-32-544"), administrators_sid());

    for (const char* bad : {"", "S-1", "S-2-5-18", "S-1-5-", "S-1--5", "S-1-5-4294967296", "S-1-281474976710656", "S-1-0x1000000000000-7",
                            "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", "X-1-5-18", "S-1-5-18 "}) {
        EXPECT_EQ(parse_sid_text(bad), std::nullopt) << bad;
    }
    EXPECT_TRUE(parse_sid_text("S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15"));
}

TEST(Sddl, OwnerGroupAndDaclParts) {
    const auto d = parse_sddl("O:BAG:SYD:PAI(A;OICI;FA;;;SY)(D;NP;0x12019B;;;IU)");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->owner, administrators_sid());
    EXPECT_EQ(d->group, local_system_sid());
    EXPECT_EQ(d->control & (kDaclPresent | kDaclProtected | kDaclAutoInherited),
              kDaclPresent | kDaclProtected | kDaclAutoInherited);
    ASSERT_TRUE(d->dacl);
    EXPECT_TRUE(is_valid_acl(*d->dacl));
    const AclEntries entries = read_acl(*d->dacl);
    ASSERT_EQ(entries.aces.size(), 2u);
    EXPECT_EQ(entries.revision, 2);
    EXPECT_EQ(entries.aces[0].type, kAccessAllowed);
    EXPECT_EQ(entries.aces[0].flags, kObjectInherit | kContainerInherit);
    EXPECT_EQ(entries.aces[0].mask, kFileAllAccess);
    EXPECT_EQ(entries.aces[0].bytes.size(), 20u);
    EXPECT_EQ(entries.aces[1].type, kAccessDenied);
    EXPECT_EQ(entries.aces[1].mask, 0x12019Bu);
    EXPECT_EQ(entries.aces[1].sid->text(), "S-1-5-4");

    const auto user = parse_sddl("O:S-1-5-21-1-2-3-1001D:(A;;GR;;;S-1-5-21-1-2-3-1001)");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->owner->text(), "S-1-5-21-1-2-3-1001");
    EXPECT_EQ(read_acl(*user->dacl).aces[0].mask, kGenericRead);
    EXPECT_EQ(read_acl(*parse_sddl_dacl("D:(A;;1179817;;;WD)")).aces[0].mask, 0x1200A9u);
}

TEST(Sddl, ObjectEntriesCarryTheirGuidsInStructureOrder) {
    const auto acl = parse_sddl_dacl("D:(OA;CI;RPWP;bf967aba-0de6-11d0-a285-00aa003049e2;;AU)");
    ASSERT_TRUE(acl);
    EXPECT_TRUE(is_valid_acl(*acl));
    const AclEntries entries = read_acl(*acl);
    EXPECT_EQ(entries.revision, 4);
    ASSERT_EQ(entries.aces.size(), 1u);
    const std::vector<std::uint8_t>& ace = entries.aces[0].bytes;
    ASSERT_EQ(ace.size(), 4u + 4 + 4 + 16 + 12);
    EXPECT_EQ(ace[8], 1);  // object type present
    const std::vector<std::uint8_t> guid(ace.begin() + 12, ace.begin() + 28);
    const std::vector<std::uint8_t> want{0xba, 0x7a, 0x96, 0xbf, 0xe6, 0x0d, 0xd0, 0x11,
                                         0xa2, 0x85, 0x00, 0xaa, 0x00, 0x30, 0x49, 0xe2};
    EXPECT_EQ(guid, want);
    EXPECT_EQ(entries.aces[0].sid->text(), "S-1-5-11");
    // An object entry in a revision-2 list is not valid.
    std::vector<std::uint8_t> old = *acl;
    old[0] = 2;
    EXPECT_FALSE(is_valid_acl(old));
}

TEST(Sddl, RefusesWhatItCannotRead) {
    for (const char* bad : {"O:XXD:", "O:BAO:SY", "D:(A;;FA;;;SY", "D:(A;;FA;;SY)", "D:(A;;ZZ;;;SY)",
                            "D:(A;QQ;FA;;;SY)", "D:(Q;;FA;;;SY)", "D:(A;;FA;;;S-1-5-x)", "S:(AU;SA;FA;;;WD)",
                            "D:X(A;;FA;;;SY)", "D:(A;;FA;bf967aba-0de6-11d0-a285-00aa003049e2;;SY)",
                            "D:(OA;;FA;not-a-guid;;SY)", "D:(XA;;FA;;;SY)", "D:(A;;FA;;;SY;(x))", "O:BA junk",
                            "D:(A;;0x1FFFFFFFF;;;SY)",
                            // The four dashes in place but more of them: too few hex digits for a GUID.
                            "D:(OA;CI;RPWP;bf----------------------00aa003049e2;;AU)",
                            "D:(OA;CI;RPWP;bf967aba-0de6-11d0-a285-00aa003049-2;;AU)"}) {
        EXPECT_EQ(parse_sddl(bad), std::nullopt) << bad;
    }
    // A list too large for the format's 16-bit sizes.
    std::string huge = "D:";
    for (int i = 0; i < 4000; ++i) huge += "(A;;FA;;;SY)";
    EXPECT_EQ(parse_sddl(huge), std::nullopt);
}

}  // namespace
}  // namespace qor::uac::sd
