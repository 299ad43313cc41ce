#include "reboot/diagnostics_file.h"

#include <commdlg.h>
#include <sddl.h>

#include "foundation/unique_handle.h"
#include "foundation/utilities.h"
#include "reboot/protected_handle.h"
#include "reboot/runtime_checks.h"
#include "reboot/trust_probes.h"
#include "uac/installation.h"
#include "uac/security_assessment.h"

namespace qor::host::reboot {

namespace {

constexpr const wchar_t* kViewerTitle = L"벨노르 재부팅 복귀 진단";

DiagnosticsLatch& process_latch() {
    static DiagnosticsLatch latch;
    return latch;
}

std::wstring origin_sid(const OriginRecord& origin) {
    const std::u16string_view sid = record_text::text(origin.userSid, kSidChars);
    return std::wstring(sid.begin(), sid.end());
}

// Opens the record file for writing: a new one with the descriptor that
// lets the customer read it, else the existing one as it is.
UniqueKernelHandle open_for_recording(const std::wstring& path, const std::wstring& sddl, uac::TrustFacts& facts) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return {};
    }
    const UniqueLocal descriptor_owner(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    UniqueKernelHandle file(CreateFileW(path.c_str(),
                                        GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC | WRITE_OWNER, 0,
                                        &attributes, CREATE_NEW,
                                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) {
        // The same descriptor through the seam (on Windows: set once more).
        if (facts.security.assign(file.get(), sddl) != 0) {
            FILE_DISPOSITION_INFO gone{TRUE};
            SetFileInformationByHandle(file.get(), FileDispositionInfo, &gone, sizeof gone);
            return {};
        }
        return file;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return {};
    return UniqueKernelHandle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL, 0, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

bool read_record(HANDLE file, DiagnosticsRecord& out) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart != sizeof out) return false;
    DWORD read = 0;
    return ReadFile(file, &out, sizeof out, &read, nullptr) && read == sizeof out && out.valid();
}

std::wstring parent_of(const std::wstring& path) {
    const std::size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos) return path;
    return slash <= 2 ? path.substr(0, 3) : path.substr(0, slash);
}

// A real folder whose final path is the checked path; installed folders may
// belong to TrustedInstaller, the product's own must be protected.
UniqueKernelHandle checked_folder(const std::wstring& path, bool installed, uac::TrustFacts& facts) {
    UniqueKernelHandle folder(CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder) return {};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(folder.get(), &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return {};
    }
    if (!paths_equal_folded(root229::normalize_final_path(final_path_name(folder.get())),
                            root229::normalize_final_path(path))) {
        return {};
    }
    if (parent_of(path) == path) return folder;  // a drive's root
    const bool trusted = installed ? root229::check_object_security(folder.get(), facts)
                                   : is_protected_handle(folder.get(), true, nullptr, facts);
    return trusted ? std::move(folder) : UniqueKernelHandle();
}

}  // namespace

void record_diagnostics_at(DiagnosticsSite& site, DiagnosticsLatch& latch, std::uint32_t stage,
                           std::uint32_t result, std::uint32_t win32Error, std::uint32_t detail,
                           std::uint32_t hostExitCode) {
    const DWORD saved_error = GetLastError();
    {
        std::lock_guard lock(latch.mutex);
        [&] {
            if (latch.set && hostExitCode == 0) return;
            if (!site.elevated()) return;
            OriginRecord origin{};
            if (!site.load_origin(origin)) return;
            const std::wstring user = origin_sid(origin);
            DiagnosticsRecord record = DiagnosticsRecord::make(stage, result, win32Error, detail, hostExitCode);
            if (latch.set) {
                DiagnosticsRecord stored{};
                if (!read_diagnostics_record_at(site.run, user, stored, site.facts)) return;
                record = diagnostics_completed_by_exit_code(stored, hostExitCode);
            }
            if (!record.valid()) return;
            const std::string narrow_user = utf16_to_utf8(user);
            const UniqueKernelHandle file = open_for_recording(
                site.run.file(kDiagnosticsFileName), utf8_to_utf16(uac::sd::diagnostics_file_sddl(narrow_user)),
                site.facts);
            if (!file || !diagnostics_file_acl_ok(file.get(), user, site.facts)) return;
            LARGE_INTEGER size{};
            if (!GetFileSizeEx(file.get(), &size) || (size.QuadPart != 0 && size.QuadPart != 32)) return;
            if (size.QuadPart == 32) {
                DiagnosticsRecord stored{};
                if (!read_record(file.get(), stored)) return;
            }
            LARGE_INTEGER start{};
            DWORD written = 0;
            if (!SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN) ||
                !WriteFile(file.get(), &record, sizeof record, &written, nullptr) || written != sizeof record ||
                !SetEndOfFile(file.get()) || !FlushFileBuffers(file.get())) {
                return;
            }
            if (diagnostics_result_final(result)) latch.set = true;
        }();
    }
    SetLastError(saved_error);
}

void record_diagnostics(std::uint32_t stage, std::uint32_t result, std::uint32_t win32Error, std::uint32_t detail,
                        std::uint32_t hostExitCode) {
    const DWORD saved_error = GetLastError();
    try {
        DiagnosticsSite site{this_run(), uac::system_trust_facts(), [] { return process_elevated(); },
                             [](OriginRecord& origin) { return load_origin_record(origin); }};
        record_diagnostics_at(site, process_latch(), stage, result, win32Error, detail, hostExitCode);
    } catch (...) {
        // A diagnostics problem never changes the outcome of the reboot flow.
    }
    SetLastError(saved_error);
}

bool read_diagnostics_record_at(const RunLocation& run, const std::wstring& userSid, DiagnosticsRecord& out,
                                uac::TrustFacts& facts) {
    const UniqueKernelHandle file(CreateFileW(run.file(kDiagnosticsFileName).c_str(), GENERIC_READ | READ_CONTROL,
                                              FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                              nullptr));
    return file && diagnostics_file_acl_ok(file.get(), userSid, facts) && read_record(file.get(), out);
}

bool read_diagnostics_record(const std::wstring& userSid, DiagnosticsRecord& out) {
    return read_diagnostics_record_at(this_run(), userSid, out, uac::system_trust_facts());
}

bool open_diagnostics_file(const std::wstring& base, const std::wstring& chosen, DiagnosticsRecord& out,
                           uac::TrustFacts& facts) {
    if (!diagnostics_path_allowed(base, chosen)) return false;
    const std::wstring run_folder = parent_of(chosen);
    const UniqueKernelHandle program_files = checked_folder(parent_of(base), true, facts);
    if (!program_files) return false;
    const UniqueKernelHandle portable = checked_folder(base, false, facts);
    if (!portable) return false;
    const UniqueKernelHandle run = checked_folder(run_folder, false, facts);
    if (!run) return false;
    const UniqueKernelHandle file(CreateFileW(chosen.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file || !is_protected_handle(file.get(), false, nullptr, facts)) return false;
    if (!paths_equal_folded(final_path_name(file.get()), chosen)) return false;
    return read_record(file.get(), out);
}

void show_diagnostics_viewer(HWND owner, const std::wstring& program_files, const DiagnosticsViewerUi& ui,
                             uac::TrustFacts& facts) {
    if (program_files.empty()) {
        ui.show_message(owner, L"보호된 진단 폴더를 확인하지 못했습니다. 파일이나 설정은 변경하지 않았습니다.",
                        MB_ICONINFORMATION);
        return;
    }
    const std::wstring base = program_files + L"\\VLN Remote Support Portable";
    const std::optional<std::wstring> chosen = ui.choose_file(owner, base);
    if (!chosen) return;
    DiagnosticsRecord record{};
    if (open_diagnostics_file(base, *chosen, record, facts)) {
        ui.show_message(owner, diagnostics_record_text(record), MB_ICONINFORMATION);
    } else {
        ui.show_message(owner,
                        L"이 제품의 보호된 진단 파일이 아니거나 기록을 읽을 수 없습니다. 다른 파일은 읽지 않았으며 "
                        L"변경하지 않았습니다.",
                        MB_ICONWARNING);
    }
}

DiagnosticsViewerUi system_diagnostics_viewer_ui() {
    DiagnosticsViewerUi ui;
    ui.choose_file = [](HWND dialog_owner, const std::wstring& base) -> std::optional<std::wstring> {
        std::wstring buffer(32768, L'\0');
        static constexpr wchar_t kFilter[] =
            L"재부팅 복귀 진단 (reboot-diagnostics.bin)\0reboot-diagnostics.bin\0";
        OPENFILENAMEW dialog{};
        dialog.lStructSize = sizeof dialog;
        dialog.hwndOwner = dialog_owner;
        dialog.lpstrFilter = kFilter;
        dialog.lpstrFile = buffer.data();
        dialog.nMaxFile = static_cast<DWORD>(buffer.size());
        dialog.lpstrInitialDir = base.c_str();
        dialog.lpstrTitle = L"실패한 실행 폴더의 reboot-diagnostics.bin을 선택하세요";
        dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR |
                       OFN_NODEREFERENCELINKS | OFN_DONTADDTORECENT;
        if (!GetOpenFileNameW(&dialog)) return std::nullopt;
        buffer.resize(wcsnlen(buffer.c_str(), buffer.size()));
        return buffer;
    };
    ui.show_message = [](HWND message_owner, const std::wstring& text, UINT icon) {
        MessageBoxW(message_owner, text.c_str(), kViewerTitle, icon);
    };
    return ui;
}

void show_diagnostics_viewer(HWND owner) {
    show_diagnostics_viewer(owner, uac::program_files_folder(), system_diagnostics_viewer_ui(),
                            uac::system_trust_facts());
}

}  // namespace qor::host::reboot
