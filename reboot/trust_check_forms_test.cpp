#include "reboot/trust_check_forms.h"

#include <gtest/gtest.h>

#include "uac/sddl.h"

namespace qor::host::reboot {
namespace {

using namespace uac::sd;

constexpr const char* kTi = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

TEST(TrustCheckForms, RecordFilesAndPinnedObjectsDifferOnlyInPolicy) {
    struct Case {
        const char* name;
        std::string sddl;
        std::uint32_t stage;      // of the record-file test, 0 when it passes
        bool pinned_passes;       // the pinned-object test
    } cases[] = {
        {"protected, users read and execute", "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200A9;;;BU)", 0, true},
        {"TrustedInstaller owner and full control", std::string("O:") + kTi + "D:P(A;;FA;;;" + kTi + ")", 6, true},
        {"not protected, every entry fine", "O:SYD:(A;;FA;;;SY)(A;;FA;;;BA)", 6, true},
        {"users FILE_APPEND_DATA", "O:BAD:P(A;;FA;;;SY)(A;;0x4;;;BU)", 6, false},
        {"deny entry for everyone", "O:BAD:P(D;;FA;;;WD)(A;;FA;;;SY)", 0, true},
        {"inherit-only everyone full control", "O:BAD:P(A;OICIIO;FA;;;WD)", 0, true},
        {"owned by a user", "O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;SY)", 6, false},
    };
    for (const Case& c : cases) {
        const SecurityDescriptor d = *parse_sddl(c.sddl);
        const FileCheckFailure failure = protected_handle_failure(assess(d, kHostCreatedObjectPolicy));
        EXPECT_EQ(failure.stage, c.stage) << c.name;
        EXPECT_EQ(failure.win32Error, c.stage ? 5u : 0u) << c.name;
        const TrustVerdict pinned = assess(d, kPinnedObjectPolicy);
        EXPECT_EQ(pinned.trusted(), c.pinned_passes) << c.name;
        if (!pinned.trusted()) {
            EXPECT_EQ(object_security_refusal(pinned).reason, "security_policy") << c.name;
            EXPECT_EQ(object_security_refusal(pinned).win32Error, 1338u);
        }
    }
    const TrustVerdict unreadable{TrustCause::ace_unreadable, 3};
    EXPECT_EQ(protected_handle_failure(unreadable).stage, 7u);
    EXPECT_EQ(object_security_refusal(unreadable).reason, "ace_query");
}

}  // namespace
}  // namespace qor::host::reboot
