// The launcher's command line: which of its own forms a line has, the run id,
// the parent identity of an elevated copy and its pipe tokens. Everything the
// modes need is decided here, before any mode touches COM, a mutex or a file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class LauncherMode {
    plain_start,          // no arguments
    portable_elevated,    // "--portable-elevated" in any of its forms
    cleanup,              // "--cleanup" run id
    cleanup_elevated,     // "--cleanup-elevated" run id
    verify_payload,       // "--verify-payload"
    reboot_diagnostics,   // "--reboot-diagnostics"
    launcher_self_test,   // "--vln-reboot-launcher-test"
    diagnostics_self_test,  // "--vln-reboot203-launcher-diagnostics-test"
    other,                // not a launcher option: the update engine's
};

struct LauncherLine {
    std::size_t count = 0;  // arguments, the program name included
    LauncherMode mode = LauncherMode::other;
    bool valid = false;     // one of the launcher's forms (always false for other)
    std::wstring first;
    std::wstring run_id;             // "--cleanup" forms only
    std::wstring ready_token;        // valid tokens only
    std::wstring observation_token;  // dropped when not 32 lower-case hex
    bool has_parent = false;         // the parent identity parsed
    std::uint32_t parent_pid = 0;
    std::uint64_t parent_creation = 0;

    // A start without arguments is none: it goes to the update engine too.
    bool is_launcher_option() const noexcept { return mode != LauncherMode::other && mode != LauncherMode::plain_start; }
};

// 32 characters of "0"-"9" and "a"-"f": run ids and pipe tokens.
bool is_run_token(std::wstring_view text) noexcept;

// Decimal process id 1..4294967295 and non-zero creation time (FILETIME
// ticks), both without sign, spaces or leading zeros.
bool parse_parent_identity(std::wstring_view pid_text, std::wstring_view creation_text, std::uint32_t& pid,
                           std::uint64_t& creation) noexcept;

// args[0] is the program name.
LauncherLine classify_launcher_line(const std::vector<std::wstring>& args);
