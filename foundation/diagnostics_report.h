// The diagnostics report: which program and version failed, at which stage,
// with which code and native error number, and nothing else. Building the
// object and checking it are portable; drawing a new report id from the
// system generator is in the Windows build only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json.h"

namespace qor::diagnostics {

enum class FailureCode : std::uint32_t {
    connect_failed = 0,
    receive_failed = 1,
    send_failed = 2,
    capture_failed = 3,
    decode_failed = 4,
    udp_failed = 5,
    request_failed = 6,
    startup_failed = 7,
    worker_failed = 8,
};

// Where a report would be posted; only shown in the preview, since this build
// has no uploader.
std::string report_endpoint_url();

// "connect_failed" ... "worker_failed"; values above 8 read as "worker_failed".
std::string_view code_text(FailureCode code) noexcept;
// The stage word recorded beside a code: for connect_failed by the connect
// error kind (2 "dns", 3 "tcp", 4 "tls", else "connection"), otherwise the
// code text up to its first "_".
std::string_view stage_text(FailureCode code, int detail) noexcept;

// Turns 32 drawn lower-case hex digits into a version-4 UUID text (version
// nibble 4, variant 10xx, groups 8-4-4-4-12). Empty when drawn is not 32
// lower-case hex digits.
std::string format_report_id(std::string_view drawn);

// A report with the given id; "version" follows the role ("2.3.9" for "host",
// "2.3.6" for "viewer", empty for anything else).
qor::Json build_report(std::string_view role, std::string_view code, std::string_view stage,
                       std::uint32_t native_error, std::string_view report_id);

bool is_valid_report(const qor::Json& report) noexcept;
bool is_report_id(std::string_view text) noexcept;
bool code_matches_stage(std::string_view code, std::string_view stage) noexcept;

// The module's own copies of the shared field checks, so the report check
// depends on nothing that other messages may change.
bool is_integral_between(const qor::Json& value, double min, double max) noexcept;
bool is_lower_hex(std::string_view text, std::size_t length) noexcept;

// Windows build only: a new id from qor::random_string, and a report with it.
std::string new_report_id();
qor::Json build_report(std::string_view role, std::string_view code, std::string_view stage,
                       std::uint32_t native_error);

}  // namespace qor::diagnostics
