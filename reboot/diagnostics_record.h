// The 32-byte stage record "reboot-diagnostics.bin" that the reboot-resume
// service and the host leave in the run folder, so that after a failed
// resume a support person sees the step and Windows error it stopped at -
// no account, connection or screen data. Its names and text, and the rule
// for which chosen file the viewer may open at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qor::host::reboot {

struct DiagnosticsRecord {
    std::uint32_t magic;  // the bytes "VGD1"
    std::uint32_t version;
    std::uint32_t size;
    std::uint32_t stage;
    std::uint32_t result;
    std::uint32_t win32Error;
    std::uint32_t detail;  // the writer's small number; never shown
    std::uint32_t hostExitCode;

    static constexpr std::uint32_t kMagic = 0x31444756;  // 'V' 'G' 'D' '1' from the lowest address
    static constexpr std::uint32_t kVersion = 1;
    static constexpr std::uint32_t kSize = 32;
    static constexpr std::uint32_t kLastStage = 19;
    static constexpr std::uint32_t kLastResult = 4;
    static constexpr std::uint32_t kDetailLimit = 4096;

    static DiagnosticsRecord make(std::uint32_t stage, std::uint32_t result, std::uint32_t win32Error,
                                  std::uint32_t detail, std::uint32_t hostExitCode) {
        return {kMagic, kVersion, kSize, stage, result, win32Error, detail, hostExitCode};
    }
    bool valid() const {
        return magic == kMagic && version == kVersion && size == kSize && stage >= 1 && stage <= kLastStage &&
               result <= kLastResult && detail < kDetailLimit;
    }
};
static_assert(sizeof(DiagnosticsRecord) == 32);
static_assert(offsetof(DiagnosticsRecord, stage) == 12);
static_assert(offsetof(DiagnosticsRecord, result) == 16);
static_assert(offsetof(DiagnosticsRecord, win32Error) == 20);
static_assert(offsetof(DiagnosticsRecord, detail) == 24);
static_assert(offsetof(DiagnosticsRecord, hostExitCode) == 28);

// Results: 0 in progress, 1 completed, 2 failed, 3 cancelled, 4 expired.
enum DiagnosticsResult : std::uint32_t {
    kDiagnosticsInProgress = 0,
    kDiagnosticsCompleted = 1,
    kDiagnosticsFailed = 2,
    kDiagnosticsCancelled = 3,
    kDiagnosticsExpired = 4,
};
// After one of these the record keeps its step for good.
inline bool diagnostics_result_final(std::uint32_t result) {
    return result == kDiagnosticsFailed || result == kDiagnosticsCancelled || result == kDiagnosticsExpired;
}

std::wstring_view diagnostics_stage_name(std::uint32_t stage);
std::wstring_view diagnostics_result_name(std::uint32_t result);
std::wstring diagnostics_record_text(const DiagnosticsRecord& record);

// The record that the latch lets a later call leave: a stored final record
// takes the caller's exit code only while it has none of its own.
DiagnosticsRecord diagnostics_completed_by_exit_code(DiagnosticsRecord stored, std::uint32_t hostExitCode);

// The viewer opens only "<base>\<run id>\reboot-diagnostics.bin": an absolute
// drive path (no UNC or device form) of at most 32,700 characters in its
// normal form, the run folder's name 32 lower-case hex characters, the
// folder above it `base` (A-Z folded to a-z).
bool diagnostics_path_allowed(std::wstring_view base, std::wstring_view chosen);

// A-Z folded to a-z, nothing else: the comparison of final paths.
bool paths_equal_folded(std::wstring_view a, std::wstring_view b);

}  // namespace qor::host::reboot
