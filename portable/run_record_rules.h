// Name and ownership rules that the run clean-up relies on: the four reboot
// record names of a run folder, which diagnostics results keep their records,
// and when a service's configuration proves it is this run's.
#pragma once

#include <cstdint>
#include <string_view>

// Exactly one of "reboot-diagnostics.bin", "reboot-origin.bin",
// "reboot-hold.bin", "reboot-lease.bin" (case-sensitive, no folder, no stream).
bool is_reboot_artifact_name(std::wstring_view name) noexcept;

// Diagnostics results that keep reboot-diagnostics.bin and reboot-origin.bin
// for support staff: 0 in progress, 2 stage failed, 4 approval time expired.
bool keeps_diagnostics_for_result(std::uint32_t result) noexcept;

// Ordinal comparison ignoring the case of ASCII letters; other characters
// must be equal.
bool equals_ignoring_ascii_case(std::wstring_view a, std::wstring_view b) noexcept;

// A service is the run's when its command line is the expected one (ignoring
// case) and it runs as LocalSystem.
bool is_run_service_config(std::wstring_view command_line, std::wstring_view account,
                           std::wstring_view expected_command_line) noexcept;
