#include "screen/monitors.h"

#include <gtest/gtest.h>

#include <climits>

namespace qor {
namespace {

MonitorEntry entry(int l, int t, int r, int b, bool primary) {
    MonitorEntry m;
    m.rect = {l, t, r, b};
    m.primary = primary;
    m.label = L"provisional";
    return m;
}

TEST(MonitorList, PrimaryEnumeratedSecondComesFirstWithTheSuffix) {
    std::vector<MonitorEntry> list{entry(-1280, 0, 0, 1024, false), entry(0, 0, 1920, 1080, true)};
    order_and_label_monitors(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list[0].primary);
    EXPECT_EQ(list[0].rect, (ScreenRect{0, 0, 1920, 1080}));
    EXPECT_EQ(list[0].label, L"모니터 1 \u00B7 1920\u00D71080 \u00B7 주 화면");
    // Left of the primary: negative coordinates, positive size in the label.
    EXPECT_EQ(list[1].rect.left, -1280);
    EXPECT_EQ(list[1].label, L"모니터 2 \u00B7 1280\u00D71024");
}

TEST(MonitorList, SeveralPrimariesKeepEnumerationOrderAndAllGetTheSuffix) {
    std::vector<MonitorEntry> list{entry(0, 0, 800, 600, false), entry(800, 0, 1600, 600, true),
                                   entry(1600, 0, 2400, 600, false), entry(2400, 0, 3200, 768, true)};
    order_and_label_monitors(list);
    EXPECT_EQ(list[0].rect.left, 800);
    EXPECT_EQ(list[1].rect.left, 2400);
    EXPECT_EQ(list[2].rect.left, 0);
    EXPECT_EQ(list[3].rect.left, 1600);
    EXPECT_EQ(list[0].label, L"모니터 1 \u00B7 800\u00D7600 \u00B7 주 화면");
    EXPECT_EQ(list[1].label, L"모니터 2 \u00B7 800\u00D7768 \u00B7 주 화면");
    EXPECT_EQ(list[2].label, L"모니터 3 \u00B7 800\u00D7600");
    EXPECT_EQ(list[3].label, L"모니터 4 \u00B7 800\u00D7600");
}

TEST(MonitorList, EmptyStaysEmpty) {
    std::vector<MonitorEntry> list;
    order_and_label_monitors(list);
    EXPECT_TRUE(list.empty());
}

TEST(MonitorList, LabelsUseMiddleDotAndMultiplicationSign) {
    std::vector<MonitorEntry> list{entry(0, 0, 1024, 768, true)};
    order_and_label_monitors(list);
    EXPECT_EQ(list[0].label.find(L'.'), std::wstring::npos);
    EXPECT_EQ(list[0].label.find(L'x'), std::wstring::npos);
    EXPECT_NE(list[0].label.find(L'\u00B7'), std::wstring::npos);
    EXPECT_NE(list[0].label.find(L'\u00D7'), std::wstring::npos);
}

TEST(IntToWstring, Decimal) {
    const std::pair<int, const wchar_t*> cases[] = {
        {0, L"0"}, {7, L"7"}, {-1, L"-1"}, {1920, L"1920"}, {-1280, L"-1280"},
        {INT_MAX, L"2147483647"}, {INT_MIN, L"-2147483648"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(int_to_wstring(value), text) << value;
}

}  // namespace
}  // namespace qor
