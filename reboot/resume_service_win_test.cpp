// The resume service's object protections and the failure report's box as
// far as a normal process can show them.
#include "reboot/resume_service.h"

#include <gtest/gtest.h>

#include <sddl.h>

#include <string>

#include "reboot/reboot_services.h"
#include "uac/installation.h"

namespace qor::host::reboot {
namespace {

std::wstring own_sid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    const UniqueKernelHandle owned(token);
    return uac::token_user_sid_string(owned.get());
}

TEST(ResumeService, TheFailureBoxShowsTheReportAndGivesTheExitCode) {
    struct Shown {
        std::wstring text, caption;
        UINT style = 0;
        int calls = 0;
    } shown;
    const MessageBoxHook hook = [&shown](HWND, const wchar_t* text, const wchar_t* caption, UINT style) {
        shown = {text, caption, style, shown.calls + 1};
        return IDOK;
    };
    EXPECT_EQ(show_resume_failure("resume_root_check_boot_proof", 0, nullptr, &hook), 13u);
    EXPECT_EQ(shown.calls, 1);
    EXPECT_EQ(shown.caption, L"벨노르 원격지원 2.3.9");
    EXPECT_EQ(shown.style, static_cast<UINT>(MB_SETFOREGROUND | MB_ICONWARNING));
    EXPECT_NE(shown.text.find(L"세부 확인: 새 부팅 증명 검증"), std::wstring::npos);
    EXPECT_EQ(show_resume_failure("resume_service_peer_token_policy", 5, nullptr, &hook), 5u);
    EXPECT_NE(shown.text.find(L"오류 번호(API 또는 검증 결과): 5"), std::wstring::npos);
}

TEST(ResumeService, ADuplicatedCustomerTokenIsPrimaryAndObjectSecurityNeedsAWholeDescriptor) {
    HANDLE raw = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &raw));
    const UniqueKernelHandle own(raw);
    const UniqueKernelHandle duplicate = duplicate_user_token(own.get(), own_sid());
    ASSERT_TRUE(duplicate);
    TOKEN_TYPE type{};
    DWORD length = 0;
    ASSERT_TRUE(GetTokenInformation(duplicate.get(), TokenType, &type, sizeof type, &length));
    EXPECT_EQ(type, TokenPrimary);
    EXPECT_FALSE(duplicate_user_token(own.get(), L"not a SID"));

    PSECURITY_DESCRIPTOR no_group = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:SYD:P(A;;GA;;;SY)", SDDL_REVISION_1,
                                                                     &no_group, nullptr));
    const UniqueKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    EXPECT_EQ(apply_object_security(event.get(), no_group), 1338u);
    EXPECT_EQ(apply_object_security(event.get(), nullptr), 1338u);
    LocalFree(no_group);
}

}  // namespace
}  // namespace qor::host::reboot
