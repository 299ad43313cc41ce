#include "uac/installation_paths.h"

#include <gtest/gtest.h>

namespace qor::uac {
namespace {

constexpr std::wstring_view kRun = L"0123456789abcdef0123456789abcdef";

TEST(InstallationPaths, RunIdFromImagePath) {
    const std::wstring portable = L"C:\\Program Files\\VLN Remote Support Portable\\" + std::wstring(kRun) +
                                  L"\\VLN-Host.exe";
    struct Case {
        std::wstring image;
        std::wstring program_files;
        std::wstring run_id;
    } cases[] = {
        {portable, L"C:\\Program Files", std::wstring(kRun)},
        {portable, L"C:\\Program Files\\", std::wstring(kRun)},
        {portable, L"C:\\Program Files\\\\", std::wstring(kRun)},
        {L"c:\\PROGRAM FILES\\vln remote support portable\\" + std::wstring(kRun) + L"\\vln-host.EXE",
         L"C:\\Program Files", std::wstring(kRun)},
        {L"C:\\Program Files\\VLN Remote Support Portable\\0123456789ABCDEF0123456789abcdef\\VLN-Host.exe",
         L"C:\\Program Files", L""},
        {L"C:\\Program Files\\VLN Remote Support Portable\\" + std::wstring(kRun) + L"0\\VLN-Host.exe",
         L"C:\\Program Files", L""},
        {L"C:\\Program Files\\VLN Remote Support Portable\\" + std::wstring(kRun.substr(1)) + L"\\VLN-Host.exe",
         L"C:\\Program Files", L""},
        {L"C:\\Program Files\\VLN Remote Support Portable\\" + std::wstring(kRun) + L"\\VLN-Hast.exe",
         L"C:\\Program Files", L""},
        {L"C:\\Program Files\\VLN Remote Support\\VLN-Host.exe", L"C:\\Program Files", L""},
        {L"C:\\VLN Remote Support Portable\\" + std::wstring(kRun) + L"\\VLN-Host.exe", L"C:\\", L""},
        {L"C:\\VLN Remote Support Portable\\" + std::wstring(kRun) + L"\\VLN-Host.exe", L"C:", L""},
        {portable, L"C:/Program Files", L""},
        {portable, L"\\\\?\\C:\\Program Files", L""},
        {portable, L"1:\\Program Files", L""},
        {portable, std::wstring(L"C:\\Program Files\0x", 18), L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run_id_from_image_path(c.image, c.program_files), c.run_id) << c.image << L" " << c.program_files;
    }
}

TEST(InstallationPaths, RootsAndJoins) {
    EXPECT_EQ(join_path(L"C:\\a", L"b"), L"C:\\a\\b");
    EXPECT_EQ(join_path(L"C:\\", L"b"), L"C:\\b");
    EXPECT_EQ(join_path(L"", L"VLN-Host.exe"), L"VLN-Host.exe");
    const std::wstring run = std::wstring(kRun);
    EXPECT_EQ(installation_root_for(L"C:\\Program Files\\VLN Remote Support Portable\\" + run + L"\\VLN-Host.exe",
                                    L"C:\\Program Files"),
              L"C:\\Program Files\\VLN Remote Support Portable\\" + run);
    EXPECT_EQ(installation_root_for(L"D:\\Downloads\\VLN-Host.exe", L"C:\\Program Files\\"),
              L"C:\\Program Files\\VLN Remote Support");
    EXPECT_TRUE(is_run_id(kRun));
    EXPECT_FALSE(is_run_id(L"0123456789abcdef0123456789abcdeg"));
}

}  // namespace
}  // namespace qor::uac
