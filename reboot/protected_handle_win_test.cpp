#include "reboot/protected_handle.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "foundation/unique_handle.h"
#include "uac/trust_facts_testing.h"

namespace qor::host::reboot {
namespace {

UniqueKernelHandle open_object(const std::wstring& path) {
    return UniqueKernelHandle(CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                          nullptr));
}

TEST(ProtectedHandle, StagesOfTheRecordFileTest) {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    const std::wstring folder = std::wstring(base) + L"vln-records-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring file = folder + L"\\reboot-hold.bin";
    { std::ofstream(file.c_str()) << "record"; }
    uac::testing::TestTrustFacts facts;
    FileCheckFailure failure;

    const UniqueKernelHandle folder_handle = open_object(folder);
    const UniqueKernelHandle file_handle = open_object(file);
    EXPECT_FALSE(is_protected_handle(folder_handle.get(), false, &failure, facts.facts));
    EXPECT_EQ(failure.stage, 3u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_FALSE(is_protected_handle(file_handle.get(), false, &failure, facts.facts));
    EXPECT_EQ(failure.stage, 4u) << "no descriptor recorded: unreadable";

    // Wine's own answer for a file it created is read whole (descriptor,
    // control and every entry) and refused by its rules: no protected DACL.
    EXPECT_FALSE(is_protected_handle(file_handle.get(), false, &failure));
    EXPECT_EQ(failure.stage, 6u);
    EXPECT_EQ(failure.win32Error, 5u);
    EXPECT_EQ(GetLastError(), 5u);
    // A handle without READ_CONTROL cannot have its descriptor read.
    const UniqueKernelHandle attributes_only(CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    ASSERT_TRUE(attributes_only);
    EXPECT_FALSE(is_protected_handle(attributes_only.get(), false, &failure));
    EXPECT_EQ(failure.stage, 4u);
    EXPECT_EQ(failure.win32Error, static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));

    ASSERT_EQ(facts.security.assign(file_handle.get(), L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)"), 0u);
    EXPECT_TRUE(is_protected_handle(file_handle.get(), false, &failure, facts.facts));
    EXPECT_EQ(failure.stage, 0u);
    ASSERT_EQ(facts.security.assign(file_handle.get(), L"O:BAD:(A;;FA;;;SY)(A;;FA;;;BA)"), 0u);
    EXPECT_FALSE(is_protected_handle(file_handle.get(), false, &failure, facts.facts));
    EXPECT_EQ(failure.stage, 6u);
    EXPECT_EQ(failure.win32Error, 5u);
    ASSERT_EQ(facts.security.assign(folder_handle.get(), L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"), 0u);
    EXPECT_TRUE(is_protected_handle(folder_handle.get(), true, &failure, facts.facts));

    const std::wstring link = folder + L"\\second-link.bin";
    ASSERT_EQ(facts.security.assign(file_handle.get(), L"O:BAD:P(A;;FA;;;SY)"), 0u);
    if (CreateHardLinkW(link.c_str(), file.c_str(), nullptr)) {
        EXPECT_FALSE(is_protected_handle(file_handle.get(), false, &failure, facts.facts));
        EXPECT_EQ(failure.stage, 3u);
        DeleteFileW(link.c_str());
    }
    DeleteFileW(file.c_str());
    RemoveDirectoryW(folder.c_str());
}

}  // namespace
}  // namespace qor::host::reboot
