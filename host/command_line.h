// The command line of VLN-Host as data: which role the process plays and the
// values that role was given. Only the shape of the arguments is decided
// here; checks that need the system (inherited handles, files, mutexes) are
// made by the entry point afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Exit codes of the host's own command-line handling.
inline constexpr std::uint32_t exit_bad_command_line = 87;   // ERROR_INVALID_PARAMETER
inline constexpr std::uint32_t exit_refused = 5;             // ERROR_ACCESS_DENIED
inline constexpr std::uint32_t exit_missing_fixture = 6;     // ERROR_INVALID_HANDLE
inline constexpr std::uint32_t exit_already_running = 183;   // ERROR_ALREADY_EXISTS
inline constexpr std::uint32_t exit_pipe_not_connected = 233;  // ERROR_PIPE_NOT_CONNECTED
inline constexpr std::uint32_t exit_fixture_returned = 2705;

enum class HostRole {
    normal,             // no argument
    portable,           // "--portable-exit216" hand-over from the launcher
    resumed,            // "--reboot-resume" <token>
    samepc_pair_test,   // "--vln-samepc214-pair-test" <viewer pid> <token>
    exit216_child,      // "--vln-exit216-child" <section> <fixture> <token>
    self_test,          // one of the self-test options
    uac_service,
    reboot_service,
    uac_worker,
    uac_install,
    uac_remove,
    uac_start,
    uac_stop,
    refused,            // bad command line: exit_bad_command_line
};

// Test selectors of the window self-tests, in the order HostApp::run takes them.
enum class UiTestSelector {
    pc_request,
    connection_ux,
    operator_search,
    operator_click_confirm,
    foreground,
    direct,
    reboot,
    rdp_pointer,
    reboot_start_consent,
    reboot_diagnostics,
    wan,
    screen205,
    performance208,
    host_close208,
};
inline constexpr int ui_test_selector_count = 14;

// What a self-test option runs.
enum class SelfTestEntry {
    run,                 // HostApp::run in self-test mode with `selector` (or none)
    updater220,          // run with HostApp::updater220_test
    exit216,             // run with HostApp::exit216_test
    cleanup219,          // run with cleanup219, return218 and exit216 set
    return218,
    reboot209_failure,   // no recorder and no HostApp
    clarity210,
    shutdown213,
    shutdown211,
    chat211,
    request212,
    direct_recovery223,
    reboot215,
};

struct SelfTestOption {
    std::wstring_view option;
    int argument_count;  // n, the program path included
    SelfTestEntry entry;
    std::optional<UiTestSelector> selector;
    bool takes_snapshot_path;
};

// The self-test options in the order they are tried.
std::span<const SelfTestOption> self_test_options() noexcept;

struct HostCommand {
    HostRole role = HostRole::refused;

    // portable: the section handle value; the ready event's text as given
    // (checked later, a bad one refuses the hand-over with exit_refused); the
    // observation token, empty when none was given or it was malformed.
    std::uint64_t section_value = 0;
    std::optional<std::wstring> ready_text;
    std::wstring observation_token;

    // resumed: 32 lower-case hex characters.
    std::string resume_token;

    // samepc_pair_test
    std::uint32_t viewer_pid = 0;
    // samepc_pair_test and exit216_child: 32 lower-case hex characters.
    std::wstring pair_token;

    // exit216_child: the section value is in section_value.
    std::wstring fixture_name;

    // self_test
    const SelfTestOption* self_test = nullptr;
    std::wstring snapshot_path;

    // uac_worker
    std::wstring worker_pipe_name;
};

// Reads the split command line (element 0 is the program path). own_pid is
// this process's id, which a same-PC viewer id must differ from.
HostCommand parse_host_command(std::span<const std::wstring> args, std::uint32_t own_pid);

// Decimal handle value: 1..20 digits, no leading "0", value in
// 1..2^64-2 (neither null nor INVALID_HANDLE_VALUE).
bool parse_decimal_handle_value(std::wstring_view text, std::uint64_t& value) noexcept;

// Exactly `length` characters of "0"-"9" and "a"-"f".
bool is_lower_hex_text(std::wstring_view text, std::size_t length) noexcept;

// One of the exit216 child's nine fixture names.
bool is_exit216_fixture_name(std::wstring_view name) noexcept;

// The part of the snapshot-path rule that needs no file system: a Windows
// absolute path (a root name and a root directory) whose extension is ".bmp".
bool is_snapshot_path_form(std::wstring_view path) noexcept;

// True when the string is at least as long as the prefix and begins with it
// (code-unit comparison, case-sensitive).
bool starts_with(std::string_view text, std::string_view prefix) noexcept;
bool wstarts_with(std::wstring_view text, std::wstring_view prefix) noexcept;
