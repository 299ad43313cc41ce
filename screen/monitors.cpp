#include "screen/monitors.h"

#include <algorithm>
#include <cstdint>

namespace qor {

std::wstring int_to_wstring(int value) {
    // Through int64 so that INT_MIN has a magnitude.
    std::int64_t v = value;
    const bool negative = v < 0;
    if (negative) v = -v;
    std::wstring digits;
    do {
        digits.push_back(static_cast<wchar_t>(L'0' + v % 10));
        v /= 10;
    } while (v != 0);
    if (negative) digits.push_back(L'-');
    std::reverse(digits.begin(), digits.end());
    return digits;
}

void order_and_label_monitors(std::vector<MonitorEntry>& monitors) {
    std::stable_sort(monitors.begin(), monitors.end(),
                     [](const MonitorEntry& a, const MonitorEntry& b) { return a.primary && !b.primary; });
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        MonitorEntry& m = monitors[i];
        // The label shows the size as Windows reports it; a monitor left of
        // the primary still has a positive width.
        std::wstring label = L"모니터 " + int_to_wstring(static_cast<int>(i + 1)) + L" \u00B7 " +
                             int_to_wstring(static_cast<int>(m.rect.width())) + L"\u00D7" +
                             int_to_wstring(static_cast<int>(m.rect.height()));
        if (m.primary) label += L" \u00B7 주 화면";
        m.label = std::move(label);
    }
}

}  // namespace qor
