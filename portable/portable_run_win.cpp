#include "portable/portable_run_win.h"

#include <windows.h>

#include <vector>

#include "foundation/unique_handle.h"
#include "host/observation_client.h"
#include "portable/launcher_entry.h"
#include "portable/launcher_failure.h"
#include "portable/launcher_identity.h"
#include "portable/payload_table.h"
#include "portable/run_cleanup_win.h"
#include "portable/run_diagnostics_win.h"
#include "portable/run_folder_acl.h"
#include "portable/run_origin_win.h"
#include "portable/run_services_win.h"

namespace fs = std::filesystem;

namespace {

// Removes a run folder this run has just created and that is still empty,
// through a handle of its own; an error leaves it (the caller is failing
// already).
void remove_new_empty_folder(const fs::path& folder) {
    const qor::UniqueKernelHandle handle(CreateFileW(folder.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                                     nullptr));
    if (!handle) return;
    FILE_DISPOSITION_INFO gone{TRUE};
    SetFileInformationByHandle(handle.get(), FileDispositionInfo, &gone, sizeof gone);
}

// What one run holds until its end.
struct RunState {
    FolderPins program_files;
    qor::UniqueKernelHandle base;
    qor::UniqueKernelHandle run;
    std::wstring run_id;
    fs::path folder;
    qor::host::reboot::OriginRecord origin{};
    bool write_origin = false;
    qor::UniqueKernelHandle parent;
    std::vector<qor::UniqueKernelHandle> asset_pins;
    std::vector<fs::path> created_folders;
    std::vector<qor::UniqueKernelHandle> placed_pins;
    std::vector<const EmbeddedFile*> placed;
    bool service_check_passed = false;
    bool host_ran = false;
};

// Steps up to the origin: on a failure after the run folder was made, that
// new empty folder is removed again before the failure leaves.
void prepare_run(RunState& state, const fs::path& launcher_path, std::uint32_t parent_pid,
                 std::uint64_t parent_creation, LauncherFacts& facts) {
    const fs::path base = program_files_folder() / portable_base_folder_name;
    state.program_files = pin_path_chain(base.parent_path(), true, facts.folders);
    state.base = open_protected_folder(base, run_folder_sddl, false, L"", facts.folders);
    state.run_id = random_token();
    state.folder = base / state.run_id;
    bool created = false;
    try {
        state.run = open_protected_folder(state.folder, run_folder_sddl, true, L"", facts.folders, &created);
        state.write_origin = prepare_origin_record(launcher_path, state.run_id, parent_pid, parent_creation,
                                                   state.origin, state.parent);
    } catch (...) {
        state.run.reset();
        if (created) remove_new_empty_folder(state.folder);
        throw;
    }
}

void place_run(RunState& state, qor::portable::observation231::Client* client, LauncherFacts& facts) {
    for (const wchar_t* sub : {L"assets", L"assets\\fonts"}) {
        const fs::path folder = state.folder / sub;
        state.asset_pins.push_back(open_protected_folder(folder, run_folder_sddl, true, L"", facts.folders));
        state.created_folders.push_back(folder);
    }
    for (const EmbeddedFile& row : embedded_files) {
        state.placed_pins.push_back(place_embedded_file(state.folder, row, run_folder_sddl, facts.folders));
        state.placed.push_back(&row);
        if (client) client->poll();
    }
    if (state.write_origin) write_reboot_origin(state.folder, state.origin, facts);
}

}  // namespace

void check_no_stale_broker(const std::wstring& run_id) {
    const qor::UniqueService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) throw_failure(L"Windows 서비스를 확인하지 못했습니다.", GetLastError());
    const std::wstring name = run_broker_service_prefix + run_id;
    const qor::UniqueService service(OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_CONFIG));
    if (service || GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) {
        throw_failure(L"같은 식별자의 기존 서비스가 있어 실행하지 않습니다.", 183);
    }
}

std::uint32_t run_portable(const fs::path& launcher_path, bool& shown, std::uint32_t parent_pid,
                           std::uint64_t parent_creation, const ReadinessCallback& readiness,
                           const StatusCallback& status, qor::portable::observation231::Client* client,
                           LauncherFacts& facts) {
    shown = false;
    if (!facts.elevated_admin()) {
        throw_failure(L"Windows 관리자 승인이 필요합니다. 승인하지 않으면 실행하지 않습니다.", 5);
    }
    RunState state;
    prepare_run(state, launcher_path, parent_pid, parent_creation, facts);

    std::uint32_t result = 0;
    std::wstring message;
    try {
        place_run(state, client, facts);
        check_no_stale_broker(state.run_id);
        state.service_check_passed = true;
        const std::uint32_t installed = run_host(state.folder, L"--uac-install", false, {}, client, {});
        if (installed != 0) throw_failure(L"이번 실행의 관리자 화면 보조서비스를 준비하지 못했습니다.", installed);
        result = run_host(state.folder, L"", true, readiness, client, status);
        state.host_ran = true;
        shown = true;
    } catch (const Failure& failure) {
        result = failure.code;
        message = format_failure_text(failure);
    } catch (...) {
        result = 13;
        message = L"임시 실행 파일 준비 중 오류가 발생했습니다.";
    }
    // The clean-up takes its own pins.
    state.placed_pins.clear();
    state.asset_pins.clear();
    state.run.reset();

    bool cleanup_failed = false;
    std::uint32_t cleanup_code = 0;
    try {
        if (state.service_check_passed) {
            cleanup_run(state.folder, state.run_id, facts);
        } else {
            cleanup_before_services(state.folder, state.run_id, state.placed, state.created_folders, facts);
        }
    } catch (const Failure& failure) {
        cleanup_failed = true;
        cleanup_code = failure.code;
        if (result == 0) result = failure.code;
        if (!state.host_ran) {
            if (!message.empty()) message += L"\n\n";
            std::wstring program;
            try {
                program = launcher_program_path().wstring();
            } catch (const Failure&) {
                program = launcher_path.wstring();
            }
            message += format_failure_text(failure) + L"\n\n남은 경로: " + state.folder.wstring() +
                       L"\nHost를 종료한 후 같은 버전 실행 파일로 아래 명령을 실행해 주세요.\n\"" + program +
                       L"\" --cleanup " + state.run_id;
        }
    } catch (...) {
        cleanup_failed = true;
        cleanup_code = 13;
        if (result == 0) result = 13;
        if (!state.host_ran) message += L"\n임시 파일 정리 중 오류가 발생했습니다. 실행 식별자: " + state.run_id;
    }
    if (state.host_ran) {
        if (cleanup_failed) record_cleanup_failure(true, true, cleanup_code, state.folder, state.run_id, facts);
    } else if (!message.empty()) {
        facts.message_box(message, MB_ICONWARNING);
    }
    return result;
}
