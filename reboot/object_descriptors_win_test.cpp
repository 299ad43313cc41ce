// The descriptors the reboot-resume service gives its kernel objects, read
// back from the objects (Wine keeps descriptors on kernel objects): the user
// pipe, the service's own process and the duplicated customer token.
#include <gtest/gtest.h>

#include "reboot/resume_pipes.h"
#include "reboot/resume_service.h"
#include "uac/installation.h"
#include "uac/kernel_object_sddl_testing.h"

namespace qor::host::reboot {
namespace {

using uac::testing::kernel_object_sddl;
using uac::testing::dacl_protected;
using uac::testing::same_sddl;

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

UniqueKernelHandle own_token(DWORD access) {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), access, &token));
    return UniqueKernelHandle(token);
}

std::wstring own_sid() { return uac::token_user_sid_string(own_token(TOKEN_QUERY).get()); }

TEST(ObjectDescriptors, TheUserPipeKeepsTheDaclItWasMadeWith) {
    const std::wstring sid = own_sid();
    const UniqueKernelHandle pipe =
        create_user_pipe(L"\\\\.\\pipe\\VLNObjectDescriptorsTest-" + std::to_wstring(GetCurrentProcessId()), sid);
    ASSERT_TRUE(pipe);
    const std::wstring read = kernel_object_sddl(pipe.get(), DACL_SECURITY_INFORMATION);
    EXPECT_TRUE(same_sddl(read, L"D:P(A;;FA;;;SY)(A;;0x12019B;;;" + sid + L")")) << narrow(read);
    EXPECT_TRUE(dacl_protected(read)) << narrow(read);
}

TEST(ObjectDescriptors, TheDuplicatedTokenKeepsItsOwnerAndDacl) {
    const std::wstring sid = own_sid();
    const UniqueKernelHandle duplicate = duplicate_user_token(own_token(TOKEN_DUPLICATE | TOKEN_QUERY).get(), sid);
    ASSERT_TRUE(duplicate);
    const std::wstring read =
        kernel_object_sddl(duplicate.get(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
    EXPECT_TRUE(same_sddl(read, L"O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x8;;;" + sid + L")")) << narrow(read);
    EXPECT_TRUE(dacl_protected(read)) << narrow(read);
}

TEST(ObjectDescriptors, TheProtectedServiceProcessKeepsItsOwnerAndDacl) {
    // This process's own descriptor is changed; it is put back afterwards.
    PSECURITY_DESCRIPTOR before = nullptr;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    ASSERT_EQ(GetSecurityInfo(GetCurrentProcess(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &before),
              static_cast<DWORD>(ERROR_SUCCESS));
    const UniqueLocal before_owner(before);
    const std::wstring sid = own_sid();
    ASSERT_TRUE(protect_service_process(sid));
    const std::wstring read =
        kernel_object_sddl(GetCurrentProcess(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
    SetSecurityInfo(GetCurrentProcess(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                    owner, nullptr, dacl, nullptr);
    // Wine drops the protected flag that Windows keeps on a process's DACL.
    EXPECT_TRUE(same_sddl(read, L"O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x101000;;;" + sid + L")")) << narrow(read);
}

}  // namespace
}  // namespace qor::host::reboot
