// Name and ownership rules that the run clean-up relies on: the four reboot
// record names of a run folder, which diagnostics results keep their records,
// and when a service's configuration proves it is this run's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Exactly one of "reboot-diagnostics.bin", "reboot-origin.bin",
// "reboot-hold.bin", "reboot-lease.bin" (case-sensitive, no folder, no stream).
bool is_reboot_artifact_name(std::wstring_view name) noexcept;

// Diagnostics results that keep reboot-diagnostics.bin and reboot-origin.bin
// for support staff: 0 in progress, 2 stage failed, 4 approval time expired.
bool keeps_diagnostics_for_result(std::uint32_t result) noexcept;

// A service is the run's when its command line is the expected one (ignoring
// case) and it runs as LocalSystem.
bool is_run_service_config(std::wstring_view command_line, std::wstring_view account,
                           std::wstring_view expected_command_line) noexcept;

namespace qor::host::reboot {
struct HoldRecord;
struct LeaseRecord;
struct OriginRecord;
}  // namespace qor::host::reboot

// Every field of the two holds that carries meaning is equal; text fields are
// compared up to their terminators.
bool hold_records_equal(const qor::host::reboot::HoldRecord& a, const qor::host::reboot::HoldRecord& b) noexcept;

// The origin copy in a lease names the same customer logon as the origin
// file: header, run id, user SID, session, process, creation time, logon id.
bool origin_records_match(const qor::host::reboot::OriginRecord& a,
                          const qor::host::reboot::OriginRecord& b) noexcept;

// One built-in file as the lease compares it: its path below the run folder
// and its digest text.
struct BuiltInDigest {
    std::wstring_view relative_path;
    std::string_view digest;
};

// The lease's eight runtime digests are exactly the built-in ones: for each
// runtime path in lease order, a built-in entry of that path (ignoring case)
// whose digest text equals the lease's byte for byte.
bool lease_digests_are_built_in(const qor::host::reboot::LeaseRecord& lease,
                                const BuiltInDigest* built_in, std::size_t count) noexcept;
