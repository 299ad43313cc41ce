#include "files/local_paths.h"

#include <gtest/gtest.h>

namespace qor::direct::files {
namespace {

TEST(LocalPaths, TextRule) {
    const std::wstring folder = L"C:\\" + std::wstring(230, L'a') + L"\\";
    struct Case {
        std::wstring path;
        bool safe;
    };
    const Case cases[] = {
        {L"C:\\a.txt", true},
        {L"c:\\사용자\\보고서.pdf", true},
        {L"C:\\", false},
        {folder + L"b.txt", true},  // 239 units
        {folder + L"bc.txt", false},
        {L"C:\\x\\" + std::wstring(234, L'b'), true},  // exactly 239
        {L"C:\\x\\" + std::wstring(235, L'b'), false},
        {L"C:\\a.txt:stream", false},
        {L"C:\\a/b.txt", false},
        {L"\\\\server\\share\\a.txt", false},
        {L"\\\\?\\C:\\a.txt", false},
        {L"1:\\a.txt", false},
        {L"C:\\folder\\", false},
        {L"C:\\folder\\con", false},
        {L"C:\\folder\\name.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wide_to_utf8(c.path));
        EXPECT_EQ(is_safe_local_path_text(c.path), c.safe);
    }
}

TEST(LocalPaths, Utf8OfWide) {
    EXPECT_EQ(wide_to_utf8(L"가a"), "\xEA\xB0\x80" "a");
    EXPECT_EQ(last_component(L"C:\\x\\y.txt"), L"y.txt");
}

}  // namespace
}  // namespace qor::direct::files
