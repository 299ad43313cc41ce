#include "host/command_line.h"

#include <array>

namespace {

using S = UiTestSelector;
using E = SelfTestEntry;

constexpr std::array<SelfTestOption, 30> kSelfTests{{
    {L"--vln-updater220-ready-ui-test", 2, E::updater220, std::nullopt, false},
    {L"--vln-exit216-ui-test", 2, E::exit216, std::nullopt, false},
    {L"--vln-cleanup219-ui-test", 2, E::cleanup219, std::nullopt, false},
    {L"--vln-return218-ui-test", 2, E::return218, std::nullopt, false},
    {L"--vln-reboot209-failure-ui-test", 2, E::reboot209_failure, std::nullopt, false},
    {L"--vln-host-close208-ui-test", 2, E::run, S::host_close208, false},
    {L"--vln-host-close209-ui-test", 2, E::run, S::host_close208, false},
    {L"--vln-performance208-ui-test", 2, E::run, S::performance208, false},
    {L"--vln-clarity210-ui-test", 2, E::clarity210, std::nullopt, false},
    {L"--vln-shutdown213-ui-test", 2, E::shutdown213, std::nullopt, false},
    {L"--vln-shutdown211-ui-test", 2, E::shutdown211, std::nullopt, false},
    {L"--vln-host-chat211-ui-test", 2, E::chat211, std::nullopt, false},
    {L"--vln-request212-ui-test", 2, E::request212, std::nullopt, false},
    {L"--vln-screen205-ui-test", 2, E::run, S::screen205, false},
    {L"--vln-direct-recovery223-ui-test", 2, E::direct_recovery223, std::nullopt, false},
    {L"--vln-wan-ui-test", 2, E::run, S::wan, false},
    {L"--vln-ui-test", 2, E::run, std::nullopt, false},
    {L"--vln-direct-ui-test", 2, E::run, S::direct, false},
    {L"--vln-rdp-pointer-ui-test", 2, E::run, S::rdp_pointer, false},
    {L"--vln-reboot215-ui-test", 2, E::reboot215, std::nullopt, false},
    {L"--vln-reboot-ui-test", 2, E::run, S::reboot, false},
    {L"--vln-reboot-start-consent-ui-test", 2, E::run, S::reboot_start_consent, false},
    {L"--vln-reboot-diagnostics-ui-test", 2, E::run, S::reboot_diagnostics, false},
    {L"--vln-pc-request-ui-test", 2, E::run, S::pc_request, false},
    {L"--vln-connection-ux-ui-test", 2, E::run, S::connection_ux, false},
    {L"--vln-operator-search-ui-test", 2, E::run, S::operator_search, false},
    {L"--vln-operator-click-confirm-ui-test", 2, E::run, S::operator_click_confirm, false},
    {L"--vln-foreground-ui-test", 2, E::run, S::foreground, false},
    {L"--vln-pc-request-preview", 3, E::run, S::pc_request, true},
    {L"--vln-host-preview", 3, E::run, std::nullopt, true},
}};

struct RoleOption {
    std::wstring_view option;
    int argument_count;
    HostRole role;
};

// Tried after the self-tests, in this order.
constexpr std::array<RoleOption, 7> kRoles{{
    {L"--uac-service", 2, HostRole::uac_service},
    {L"--reboot-service", 2, HostRole::reboot_service},
    {L"--uac-worker", 3, HostRole::uac_worker},
    {L"--uac-install", 2, HostRole::uac_install},
    {L"--uac-remove", 2, HostRole::uac_remove},
    {L"--uac-start", 2, HostRole::uac_start},
    {L"--uac-stop", 2, HostRole::uac_stop},
}};

constexpr std::array<std::wstring_view, 9> kFixtureNames{
    L"operator-normal", L"operator-block", L"customer-normal", L"customer-block", L"local-normal",
    L"local-block",     L"query-inhibit",  L"reboot-inhibit",  L"unarmed-block",
};

HostCommand refused() { return HostCommand{}; }

bool is_digit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// 1..10 digits without a leading "0", value in 1..4294967295.
bool parse_process_id(std::wstring_view text, std::uint32_t& pid) {
    if (text.empty() || text.size() > 10 || text[0] == L'0') return false;
    std::uint64_t value = 0;
    for (wchar_t c : text) {
        if (!is_digit(c)) return false;
        value = value * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    if (value == 0 || value > 0xFFFFFFFFull) return false;
    pid = static_cast<std::uint32_t>(value);
    return true;
}

// The launcher's hand-over: "--portable-exit216" <section> and at most one
// each of "--ui-ready220" <event> and "--update-observation231" <token>.
HostCommand parse_portable(std::span<const std::wstring> args) {
    const std::size_t n = args.size();
    if (n != 3 && n != 5 && n != 7) return refused();
    HostCommand out;
    bool seen_ready = false;
    bool seen_observation = false;
    for (std::size_t i = 3; i + 1 < n; i += 2) {
        const std::wstring& option = args[i];
        const std::wstring& value = args[i + 1];
        if (option == L"--ui-ready220" && !seen_ready) {
            seen_ready = true;
            out.ready_text = value;
        } else if (option == L"--update-observation231" && !seen_observation) {
            seen_observation = true;
            // A malformed token only means that no observation is made.
            if (is_lower_hex_text(value, 32)) out.observation_token = value;
        } else {
            return refused();
        }
    }
    if (!parse_decimal_handle_value(args[2], out.section_value)) return refused();
    out.role = HostRole::portable;
    return out;
}

}  // namespace

std::span<const SelfTestOption> self_test_options() noexcept { return kSelfTests; }

bool parse_decimal_handle_value(std::wstring_view text, std::uint64_t& value) noexcept {
    value = 0;
    if (text.empty() || text.size() > 20) return false;
    if (text.size() > 1 && text[0] == L'0') return false;
    std::uint64_t v = 0;
    for (wchar_t c : text) {
        if (!is_digit(c)) return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - L'0');
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    if (v == 0 || v == UINT64_MAX) return false;
    value = v;
    return true;
}

bool is_lower_hex_text(std::wstring_view text, std::size_t length) noexcept {
    if (text.size() != length) return false;
    for (wchar_t c : text) {
        if (!is_digit(c) && !(c >= L'a' && c <= L'f')) return false;
    }
    return true;
}

bool is_exit216_fixture_name(std::wstring_view name) noexcept {
    for (std::wstring_view known : kFixtureNames) {
        if (name == known) return true;
    }
    return false;
}

bool is_snapshot_path_form(std::wstring_view path) noexcept {
    auto is_separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    std::size_t rest = 0;
    const bool drive = path.size() >= 3 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
                       path[1] == L':' && is_separator(path[2]);
    if (drive) {
        rest = 3;
    } else if (path.size() >= 3 && is_separator(path[0]) && is_separator(path[1])) {
        // "\\server\share\..." or a "\\?\" / "\\.\" device path: the root name
        // runs to the next separator after the first component.
        const std::size_t name_end = path.find_first_of(L"\\/", 2);
        if (name_end == std::wstring_view::npos || name_end == 2) return false;
        rest = name_end + 1;
    } else {
        return false;
    }
    const std::size_t last_separator = path.find_last_of(L"\\/");
    const std::wstring_view file_name =
        last_separator == std::wstring_view::npos ? path : path.substr(last_separator + 1);
    if (last_separator + 1 < rest) return false;
    // ".bmp" alone is a file name without an extension, as std::filesystem reads it.
    const std::size_t dot = file_name.rfind(L'.');
    if (dot == std::wstring_view::npos || dot == 0) return false;
    return file_name.substr(dot) == L".bmp";
}

bool starts_with(std::string_view text, std::string_view prefix) noexcept {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool wstarts_with(std::wstring_view text, std::wstring_view prefix) noexcept {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

HostCommand parse_host_command(std::span<const std::wstring> args, std::uint32_t own_pid) {
    const std::size_t n = args.size();
    if (n == 0) return refused();
    if (n == 1) {
        HostCommand out;
        out.role = HostRole::normal;
        return out;
    }
    const std::wstring& first = args[1];

    if (first == L"--vln-samepc214-pair-test") {
        HostCommand out;
        if (n != 4 || !parse_process_id(args[2], out.viewer_pid) || out.viewer_pid == own_pid ||
            !is_lower_hex_text(args[3], 32)) {
            return refused();
        }
        out.pair_token = args[3];
        out.role = HostRole::samepc_pair_test;
        return out;
    }
    if (first == L"--vln-exit216-child") {
        HostCommand out;
        if (n != 5 || !parse_decimal_handle_value(args[2], out.section_value) ||
            !is_lower_hex_text(args[4], 32) || !is_exit216_fixture_name(args[3])) {
            return refused();
        }
        out.fixture_name = args[3];
        out.pair_token = args[4];
        out.role = HostRole::exit216_child;
        return out;
    }
    if (first == L"--portable-exit216") return parse_portable(args);

    for (const SelfTestOption& option : kSelfTests) {
        if (first != option.option) continue;
        if (static_cast<int>(n) != option.argument_count) return refused();
        HostCommand out;
        if (option.takes_snapshot_path) {
            if (!is_snapshot_path_form(args[2])) return refused();
            out.snapshot_path = args[2];
        }
        out.self_test = &option;
        out.role = HostRole::self_test;
        return out;
    }
    for (const RoleOption& option : kRoles) {
        if (first != option.option) continue;
        if (static_cast<int>(n) != option.argument_count) return refused();
        HostCommand out;
        if (option.role == HostRole::uac_worker) out.worker_pipe_name = args[2];
        out.role = option.role;
        return out;
    }
    if (first == L"--reboot-resume") {
        if (n != 3 || !is_lower_hex_text(args[2], 32)) return refused();
        HostCommand out;
        out.resume_token.assign(args[2].begin(), args[2].end());
        out.role = HostRole::resumed;
        return out;
    }
    return refused();
}
