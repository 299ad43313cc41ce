// One failed update: who saw it (origin), in which phase, with which Windows
// error, and what was done about it (recovery). Written as the failure files
// "failure-helper.json", "failure-parent.json" and "last-failure.json"; its
// phase and recovery are also the update status's phase and outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "update/update_status.h"

namespace vlupdate::core220 {

// The names of a record's phase and recovery, the update status's phase and
// outcome.
namespace update_phase = qor::update231::update_phase;
namespace recovery_outcome = qor::update231::recovery_outcome;

struct FailureRecord {
    std::uint32_t origin = 0;  // 1 updating program, 2 update worker, 3 updated program
    std::uint32_t phase = 0;   // 1..13, update_phase
    std::uint32_t native_code = 0;
    std::uint32_t recovery = 0;  // 1..6, recovery_outcome
    std::uint32_t recovery_code = 0;
    std::string role;
    std::string current_version;
    std::string target_version;  // empty before a manifest was verified

    bool valid() const noexcept;
    friend bool operator==(const FailureRecord&, const FailureRecord&) = default;
};

// A failure file's text is read up to this size.
inline constexpr std::size_t kFailureFileLimit = 4096;

// The ten-member JSON object; an invalid record is the runtime error
// "vln_update_failure_record_rejected".
nlohmann::json build_failure_record(const FailureRecord& record);
// The record of a failure file's text when it is 1..4096 bytes, strict JSON,
// exactly the ten members, valid, and of the given role and versions; never
// throws.
std::optional<FailureRecord> parse_failure_record(std::string_view text, std::string_view role,
                                                  std::string_view current_version,
                                                  std::string_view target_version) noexcept;

// Korean names shown for a phase and a recovery outcome.
std::wstring_view phase_name(std::uint32_t phase) noexcept;
std::wstring_view recovery_text(std::uint32_t recovery) noexcept;
// The failure text of the progress window; empty for an invalid record.
std::wstring describe_failure(const FailureRecord& record);

}  // namespace vlupdate::core220
