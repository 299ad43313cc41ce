// The portable road's launcher (test-only, never shipped): the launcher's
// own entry with the Windows answers Wine cannot give. Objects under the
// portable base folder read back with the descriptor their creator gave them
// (Wine stores none); every process is the customer's (Wine has no
// LocalSystem); VLN_ROAD_USER_LEVEL=1 makes a launcher outside the elevated
// modes a user-level one (Wine runs everything elevated); message boxes are
// appended to the file named by VLN_ROAD_MESSAGES and answered with
// VLN_ROAD_ANSWER ("yes", else No); the reboot diagnostics viewer "picks"
// the file named by VLN_ROAD_PICK (none: cancelled) and its boxes go to the
// same file. A plain start's update status is the
// start-up check's own: this launcher's file name is not a program name of
// the host role, so the check ends at once with kind 5 and asks nobody.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "portable/launcher_entry.h"
#include "portable/run_cleanup_testing.h"
#include "portable/run_cleanup_win.h"
#include "portable/run_folder_acl.h"
#include "portable/run_record_rules.h"
#include "reboot/record_files.h"
#include "uac/trust_facts_testing.h"
#include "foundation/utilities.h"

namespace {

std::wstring variable(const wchar_t* name) {
    wchar_t value[1024];
    const DWORD length = GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

// The recording reader, with what Windows would have stored for an object of
// the run: the run folder's descriptor, a record's own for the records.
class StoredDescriptors final : public qor::uac::SecurityReader {
public:
    StoredDescriptors(qor::uac::testing::RecordingSecurity& recording, std::wstring base)
        : recording_(recording), base_(std::move(base)) {}
    bool read(HANDLE object, qor::uac::sd::SecurityDescriptor& out, std::uint32_t& error) override {
        if (recording_.read(object, out, error)) return true;
        const std::wstring path = handle_final_path(object);
        if (path.size() <= base_.size() + 1 || !qor::same_windows_name(path.substr(0, base_.size() + 1), base_ + L"\\")) {
            return false;
        }
        const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
        recording_.assign(object, is_reboot_artifact_name(name) ? qor::host::reboot::kRecordFileSddl : run_folder_sddl);
        return recording_.read(object, out, error);
    }
    std::uint32_t assign(HANDLE object, std::wstring_view sddl) override { return recording_.assign(object, sddl); }

private:
    qor::uac::testing::RecordingSecurity& recording_;
    std::wstring base_;
};

class StoredRunFolderSecurity final : public RunFolderSecurity {
public:
    explicit StoredRunFolderSecurity(StoredDescriptors& stored) : stored_(stored) {}
    std::uint32_t read(HANDLE object, qor::uac::sd::SecurityDescriptor& out) override {
        std::uint32_t error = 0;
        return stored_.read(object, out, error) ? 0 : (error ? error : 13);
    }
    void created_with(HANDLE object, std::wstring_view sddl) override { stored_.assign(object, sddl); }

private:
    StoredDescriptors& stored_;
};

bool in_elevated_mode() {
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    const bool elevated = args && count > 1 &&
                          (std::wstring(args[1]) == L"--portable-elevated" ||
                           std::wstring(args[1]) == L"--cleanup-elevated");
    if (args) LocalFree(args);
    return elevated;
}

int answer_box(const std::wstring& text, unsigned flags) {
    const std::wstring log = variable(L"VLN_ROAD_MESSAGES");
    if (!log.empty()) {
        if (FILE* out = _wfopen(log.c_str(), L"ab")) {
            const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                                 nullptr, nullptr);
            std::string utf8(static_cast<std::size_t>(size), '\0');
            WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr,
                                nullptr);
            std::fprintf(out, "[box %u] %s\n", flags, utf8.c_str());
            std::fclose(out);
        }
    }
    return variable(L"VLN_ROAD_ANSWER") == L"yes" ? IDYES : IDNO;
}

qor::host::reboot::DiagnosticsViewerUi recorded_viewer() {
    qor::host::reboot::DiagnosticsViewerUi ui;
    ui.choose_file = [](HWND, const std::wstring&) -> std::optional<std::wstring> {
        const std::wstring pick = variable(L"VLN_ROAD_PICK");
        if (pick.empty()) return std::nullopt;
        return pick;
    };
    ui.show_message = [](HWND, const std::wstring& text, UINT icon) { answer_box(text, icon); };
    return ui;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    static qor::uac::testing::TestTrustFacts trust;
    const std::filesystem::path base = program_files_folder() / portable_base_folder_name;
    CreateDirectoryW(base.c_str(), nullptr);
    qor::uac::testing::protect_portable_installation(trust.security, program_files_folder().wstring(),
                                                     (base / L"-").wstring());
    trust.processes.set_other_processes_token(qor::uac::testing::elevated_administrator_token());
    static StoredDescriptors stored(trust.security, base.wstring());
    static qor::uac::TrustFacts facts{stored, trust.processes, trust.sessions, trust.services};
    static StoredRunFolderSecurity folders(stored);
    const bool user_level = variable(L"VLN_ROAD_USER_LEVEL") == L"1" && !in_elevated_mode();
    static LauncherFacts launcher{folders, facts, [] { return static_cast<std::uint64_t>(std::time(nullptr)); },
                                  [user_level] { return !user_level; }, answer_box, recorded_viewer};
    return static_cast<int>(launcher_main(launcher));
}
