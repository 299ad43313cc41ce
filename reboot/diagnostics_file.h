// The diagnostics record on disk: its writer (elevated processes of the run
// only, never failing its caller, keeping the caller's last error), its
// protected reader, and the viewer that lets the customer pick a run
// folder's record and shows it. The viewer only reads.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "reboot/diagnostics_record.h"
#include "reboot/record_files.h"
#include "uac/trust_facts.h"

namespace qor::host::reboot {

inline constexpr const wchar_t* kDiagnosticsFileName = L"reboot-diagnostics.bin";

// Set once a failed, cancelled or expired step has been written: from then
// on the record keeps that step and takes only the host's exit code.
struct DiagnosticsLatch {
    std::mutex mutex;
    bool set = false;
};

// Where and for whom a process records: the run folder, the trust facts,
// whether this process may write (elevated) and the run's origin record.
struct DiagnosticsSite {
    RunLocation run;
    uac::TrustFacts& facts;
    std::function<bool()> elevated;
    std::function<bool(OriginRecord&)> load_origin;
};

void record_diagnostics(std::uint32_t stage, std::uint32_t result, std::uint32_t win32Error, std::uint32_t detail,
                        std::uint32_t hostExitCode);
void record_diagnostics_at(DiagnosticsSite& site, DiagnosticsLatch& latch, std::uint32_t stage,
                           std::uint32_t result, std::uint32_t win32Error, std::uint32_t detail,
                           std::uint32_t hostExitCode);

bool read_diagnostics_record(const std::wstring& userSid, DiagnosticsRecord& out);
bool read_diagnostics_record_at(const RunLocation& run, const std::wstring& userSid, DiagnosticsRecord& out,
                                uac::TrustFacts& facts);

// Reads the chosen record after checking the path rule and the folder chain:
// the Program Files folder (installed folders: TrustedInstaller accepted),
// the portable root and the run folder (protected folders).
bool open_diagnostics_file(const std::wstring& base, const std::wstring& chosen, DiagnosticsRecord& out,
                           uac::TrustFacts& facts = uac::system_trust_facts());

// What the viewer shows the customer, replaceable for tests: the file
// dialog (nothing on cancel) and the message box.
struct DiagnosticsViewerUi {
    std::function<std::optional<std::wstring>(HWND owner, const std::wstring& base)> choose_file;
    std::function<void(HWND owner, const std::wstring& text, UINT icon)> show_message;
};
// The file-open dialog and the message box of the viewer.
DiagnosticsViewerUi system_diagnostics_viewer_ui();
void show_diagnostics_viewer(HWND owner);
void show_diagnostics_viewer(HWND owner, const std::wstring& program_files, const DiagnosticsViewerUi& ui,
                             uac::TrustFacts& facts);

}  // namespace qor::host::reboot
