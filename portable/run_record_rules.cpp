#include "portable/run_record_rules.h"

#include <array>

bool is_reboot_artifact_name(std::wstring_view name) noexcept {
    static constexpr std::array<std::wstring_view, 4> names{L"reboot-diagnostics.bin", L"reboot-origin.bin",
                                                           L"reboot-hold.bin", L"reboot-lease.bin"};
    for (auto known : names) {
        if (name == known) return true;
    }
    return false;
}

bool keeps_diagnostics_for_result(std::uint32_t result) noexcept {
    return result == 0 || result == 2 || result == 4;
}

bool equals_ignoring_ascii_case(std::wstring_view a, std::wstring_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        wchar_t x = a[i];
        wchar_t y = b[i];
        if (x >= L'a' && x <= L'z') x = static_cast<wchar_t>(x - L'a' + L'A');
        if (y >= L'a' && y <= L'z') y = static_cast<wchar_t>(y - L'a' + L'A');
        if (x != y) return false;
    }
    return true;
}

bool is_run_service_config(std::wstring_view command_line, std::wstring_view account,
                           std::wstring_view expected_command_line) noexcept {
    if (!equals_ignoring_ascii_case(command_line, expected_command_line)) return false;
    return equals_ignoring_ascii_case(account, L"LocalSystem") || equals_ignoring_ascii_case(account, L".\\LocalSystem");
}
