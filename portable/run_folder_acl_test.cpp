#include "portable/run_folder_acl.h"

#include <gtest/gtest.h>

#include <string>

#include "uac/sddl.h"

namespace sd = qor::uac::sd;

namespace {

// The descriptor as Windows stores it on a file: generic rights mapped.
sd::SecurityDescriptor stored(const std::string& sddl) {
    auto descriptor = sd::parse_sddl(sddl);
    EXPECT_TRUE(descriptor) << sddl;
    if (descriptor && descriptor->dacl) {
        descriptor->dacl = sd::map_generic_acl(*descriptor->dacl, sd::kFileGenericMapping);
    }
    return descriptor.value_or(sd::SecurityDescriptor{});
}

struct AclCase {
    const char* sddl;
    bool relaxed;
    bool strict;
};

TEST(RunFolderAcl, StrictAndRelaxedRules) {
    const AclCase cases[] = {
        {"O:BAG:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;GRGX;;;BU)", true, true},
        {"O:BAG:BAD:P(A;OICI;FA;;;BA)(A;OICI;GRGX;;;BU)(A;OICI;FA;;;SY)", true, true},
        {"O:BAG:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;GRGX;;;BU)", true, false},
        {"O:SYG:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;GRGX;;;BU)", true, false},
        {"O:BAG:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;GRGX;;;BU)(A;OICI;GRGX;;;WD)", true, false},
        {"O:BAG:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;GRGX;;;WD)", true, false},
        {"O:BAG:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;GRGX;;;BU)(D;;FA;;;WD)", true, false},
        {"O:BAG:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;GRGX;;;BU)", true, false},
        {"O:BAG:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;SY)(A;OICI;GRGX;;;BU)", true, false},
        {"O:BAG:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;BU)", false, false},
        {"O:WDG:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;GRGX;;;BU)", false, false},
        {"O:BAG:BA", false, false},
        {"O:BAG:BAD:(A;;FA;;;SY)(A;OICIIO;FA;;;CO)(A;;0x1200A9;;;BU)", true, false},
    };
    for (const auto& c : cases) {
        const auto descriptor = stored(c.sddl);
        EXPECT_EQ(is_protected_acl(descriptor, false, std::nullopt), c.relaxed) << c.sddl;
        EXPECT_EQ(is_protected_acl(descriptor, true, std::nullopt), c.strict) << c.sddl;
    }
}

TEST(RunFolderAcl, TheCreatedDescriptorPassesStrict) {
    const std::wstring wide = run_folder_sddl;
    EXPECT_TRUE(is_protected_acl(stored(std::string(wide.begin(), wide.end())), true, std::nullopt));
}

TEST(RunFolderAcl, AGivenUserReplacesBuiltinUsers) {
    const auto user = sd::parse_sid_text("S-1-5-21-1-2-3-1001");
    const auto descriptor = stored("O:BAG:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;GRGX;;;S-1-5-21-1-2-3-1001)");
    EXPECT_TRUE(is_protected_acl(descriptor, true, user));
    EXPECT_FALSE(is_protected_acl(descriptor, true, std::nullopt));
}

}  // namespace
