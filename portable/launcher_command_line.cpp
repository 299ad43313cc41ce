#include "portable/launcher_command_line.h"

#include <array>
#include <utility>

namespace {

// Digits only, no leading zero unless the text is "0", at most 20
// characters, no overflow of 64 bits.
bool parse_decimal(std::wstring_view text, std::uint64_t& value) noexcept {
    if (text.empty() || text.size() > 20) return false;
    if (text.size() > 1 && text.front() == L'0') return false;
    std::uint64_t result = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - L'0');
        if (result > (UINT64_MAX - digit) / 10) return false;
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

struct OptionName {
    std::wstring_view text;
    LauncherMode mode;
};

constexpr std::array<OptionName, 7> launcher_options{{
    {L"--portable-elevated", LauncherMode::portable_elevated},
    {L"--cleanup", LauncherMode::cleanup},
    {L"--cleanup-elevated", LauncherMode::cleanup_elevated},
    {L"--verify-payload", LauncherMode::verify_payload},
    {L"--reboot-diagnostics", LauncherMode::reboot_diagnostics},
    {L"--vln-reboot-launcher-test", LauncherMode::launcher_self_test},
    {L"--vln-reboot203-launcher-diagnostics-test", LauncherMode::diagnostics_self_test},
}};

constexpr std::wstring_view ready_option = L"--ready220";
constexpr std::wstring_view observation_option = L"--update-observation231";

// The "--portable-elevated" forms with a parent: 4, 6 (ready or
// observation) and 8 (both, in that order) arguments.
void classify_elevated(const std::vector<std::wstring>& args, LauncherLine& line) {
    const std::size_t n = args.size();
    bool ready_valid = false;
    bool observation_form = false;
    if ((n == 6 || n == 8) && args[4] == ready_option && is_run_token(args[5])) {
        ready_valid = true;
        line.ready_token = args[5];
    }
    if (n == 6 && args[4] == observation_option) observation_form = true;
    if (n == 8 && ready_valid && args[6] == observation_option) observation_form = true;
    if (observation_form && is_run_token(args[n - 1])) line.observation_token = args[n - 1];

    const bool form_known = n == 4 || (n == 6 && (ready_valid || observation_form)) || (n == 8 && observation_form);
    if (!form_known) return;
    line.has_parent = parse_parent_identity(args[2], args[3], line.parent_pid, line.parent_creation);
    line.valid = line.has_parent;
}

}  // namespace

bool is_run_token(std::wstring_view text) noexcept {
    if (text.size() != 32) return false;
    for (wchar_t c : text) {
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
    }
    return true;
}

bool parse_parent_identity(std::wstring_view pid_text, std::wstring_view creation_text, std::uint32_t& pid,
                           std::uint64_t& creation) noexcept {
    std::uint64_t pid_value = 0;
    std::uint64_t creation_value = 0;
    if (!parse_decimal(pid_text, pid_value) || pid_value == 0 || pid_value > UINT32_MAX) return false;
    if (!parse_decimal(creation_text, creation_value) || creation_value == 0) return false;
    pid = static_cast<std::uint32_t>(pid_value);
    creation = creation_value;
    return true;
}

LauncherLine classify_launcher_line(const std::vector<std::wstring>& args) {
    LauncherLine line;
    line.count = args.size();
    if (line.count <= 1) {
        line.count = 1;
        line.mode = LauncherMode::plain_start;
        line.valid = true;
        return line;
    }
    line.first = args[1];
    for (const auto& option : launcher_options) {
        if (line.first == option.text) line.mode = option.mode;
    }
    switch (line.mode) {
    case LauncherMode::portable_elevated:
        if (line.count == 2) line.valid = true;
        else classify_elevated(args, line);
        break;
    case LauncherMode::cleanup:
    case LauncherMode::cleanup_elevated:
        if (line.count == 3 && is_run_token(args[2])) {
            line.valid = true;
            line.run_id = args[2];
        }
        break;
    case LauncherMode::verify_payload:
    case LauncherMode::reboot_diagnostics:
    case LauncherMode::launcher_self_test:
    case LauncherMode::diagnostics_self_test:
        line.valid = line.count == 2;
        break;
    case LauncherMode::plain_start:
    case LauncherMode::other:
        break;
    }
    return line;
}
