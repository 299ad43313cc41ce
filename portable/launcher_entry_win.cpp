#include "portable/launcher_entry.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/unique_handle.h"
#include "host/observation_client.h"
#include "host/process_identity.h"
#include "portable/cleanup_by_run_id_win.h"
#include "portable/elevation_win.h"
#include "portable/launcher_command_line.h"
#include "portable/launcher_identity.h"
#include "portable/launcher_self_tests.h"
#include "portable/payload_win.h"
#include "portable/portable_run_win.h"
#include "portable/ready_pipe_win.h"
#include "portable/run_folder_win.h"
#include "portable/update_confirmation.h"
#include "uac/installation.h"
#include "ui/host_window_search.h"
#include "update/ready_handshake_win.h"
#include "update/restart_environment.h"
#include "update/startup_update_win.h"
#include "update/status_holder.h"

namespace {

// What the update engine knows this program as (launcher_identity.h).
constexpr std::string_view update_role = launcher_update_role;

std::vector<std::wstring> split_command_line(bool& ok) {
    int count = 0;
    LPWSTR* raw = CommandLineToArgvW(GetCommandLineW(), &count);
    ok = raw != nullptr;
    std::vector<std::wstring> args;
    if (!raw) return args;
    for (int i = 0; i < count; ++i) args.emplace_back(raw[i]);
    LocalFree(raw);
    return args;
}

struct MutexHandle {
    qor::UniqueKernelHandle handle;
};

// The existence of the named mutex is the lock; it is never owned.
MutexHandle claim_single_instance(bool keeper, bool activate_existing) {
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session) || session == 0) {
        throw_failure(L"고객의 Windows 세션을 확인하지 못했습니다.", 5);
    }
    const std::wstring name = std::wstring(keeper ? L"Local\\VLNPortableKeeperSession"
                                                  : L"Local\\VLNPortableLauncherSession") +
                              std::to_wstring(session);
    MutexHandle mutex{qor::UniqueKernelHandle(CreateMutexW(nullptr, FALSE, name.c_str()))};
    const DWORD error = GetLastError();
    if (!mutex.handle) throw_failure(L"중복 실행 상태를 확인하지 못했습니다.", error);
    if (error == ERROR_ALREADY_EXISTS) {
        mutex.handle.reset();
        if (activate_existing && activate_existing_host_window()) throw_failure(L"", 183);
        throw_failure(L"VLN Host가 이미 실행 중입니다. 기존 창을 사용해 주세요.", 183);
    }
    return mutex;
}

// Support staff read a failed reboot-resume's stage record of a run folder;
// a cancelled dialog or a refused file ends with 0 too.
std::uint32_t show_reboot_diagnostics(LauncherFacts& facts) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 31;
    const qor::host::reboot::DiagnosticsViewerUi ui = facts.diagnostics_viewer_ui
                                                          ? facts.diagnostics_viewer_ui()
                                                          : qor::host::reboot::system_diagnostics_viewer_ui();
    qor::host::reboot::show_diagnostics_viewer(nullptr, qor::uac::program_files_folder(), ui, facts.trust);
    CoUninitialize();
    return 0;
}

void show_failure_box(LauncherFacts& facts, const std::wstring& text, std::uint32_t code) {
    facts.message_box(text, code == 183 ? MB_ICONINFORMATION : MB_ICONERROR);
}

// The main body: the checks every run mode starts with, then the mode
// itself. `shown` is set once a host run has returned; no failure box may
// follow then.
std::uint32_t run_main_body(const LauncherLine& line, bool awaiting_ready, bool& shown, LauncherFacts& facts) {
    verify_payload();
    const std::filesystem::path own_path = launcher_program_path();
    const FolderPins own_folder = pin_path_chain(own_path.parent_path(), false, facts.folders);
    const bool elevated_mode =
        line.mode == LauncherMode::portable_elevated || line.mode == LauncherMode::cleanup_elevated;
    if (elevated_mode && !facts.elevated_admin()) throw_failure(L"Windows 관리자 승인이 필요합니다.", 5);
    ReadyClient ready;
    if (!line.ready_token.empty() &&
        !ready.connect(own_path.wstring(), line.parent_pid, line.parent_creation, line.ready_token)) {
        const DWORD error = GetLastError();
        throw_failure(L"원래 실행자의 업데이트 확인을 검증하지 못했습니다.", error);
    }
    SourceImagePin::Opened opened = SourceImagePin::open(own_path, awaiting_ready || !line.ready_token.empty());
    if (!opened.handle) throw_failure(L"실행 파일을 안전하게 고정하지 못했습니다.", opened.error);
    SourceImagePin image_pin(own_path, std::move(opened));
    check_pinned_path(image_pin.handle(), own_path, false);

    if (elevated_mode) {
        ReadinessCallback readiness;
        if (!line.ready_token.empty()) readiness = [&] { return ready.send_step() && image_pin.repin(); };
        qor::portable::observation231::Client observation;
        StatusCallback status;
        const bool observed = !line.observation_token.empty() && line.has_parent &&
                              observation.open(line.parent_pid, line.parent_creation, line.observation_token,
                                               own_path.wstring());
        if (observed) {
            observation.poll();
            status = [&]() -> std::optional<qor::update231::Status> {
                if (!observation.reader.has_status) return std::nullopt;
                return observation.reader.last_status;
            };
        }
        MutexHandle keeper = claim_single_instance(true, line.run_id.empty());
        if (line.mode == LauncherMode::cleanup_elevated) return cleanup_by_run_id(line.run_id, facts);
        return run_portable(own_path, shown, line.parent_pid, line.parent_creation, readiness, status,
                            observed ? &observation : nullptr, facts);
    }
    MutexHandle launcher = claim_single_instance(false, line.run_id.empty());
    if (line.mode == LauncherMode::plain_start && activate_existing_host_window()) throw_failure(L"", 183);
    if (line.mode == LauncherMode::cleanup) {
        const int answer = facts.message_box(
            L"지정한 실행의 임시 파일과 보조서비스를 정리할까요?\n\n해당 Host를 먼저 종료해 주세요. 같은 버전의 허용된 "
            L"파일만 정리하며 알 수 없는 파일은 보존합니다. 다음 Windows 관리자 요청을 승인해 주세요.",
            MB_YESNO | MB_ICONINFORMATION | MB_DEFBUTTON2);
        if (answer != IDYES) return ERROR_CANCELLED;
    }
    if (!facts.elevated_admin()) return elevate(own_path, line.run_id, awaiting_ready, image_pin);
    MutexHandle keeper = claim_single_instance(true, line.run_id.empty());
    if (line.mode == LauncherMode::cleanup) return cleanup_by_run_id(line.run_id, facts);
    ReadinessCallback readiness;
    if (awaiting_ready) {
        readiness = confirm_until_accepted(
            [] { return vlupdate::native220::confirm_ready(update_role, launcher_version(), launcher_release_floor); },
            [&] { return image_pin.repin(); });
    }
    const StatusCallback status = []() -> std::optional<qor::update231::Status> {
        return vlupdate::native220::current_status();
    };
    return run_portable(own_path, shown, 0, 0, readiness, status, nullptr, facts);
}

}  // namespace

std::wstring format_failure_text(const Failure& failure) {
    std::wstring text = failure.message + L"\n오류 " + std::to_wstring(failure.code);
    LPWSTR system_text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                       nullptr, failure.code, 0, reinterpret_cast<LPWSTR>(&system_text), 0, nullptr);
    if (length != 0 && system_text) text += L": " + std::wstring(system_text, length);
    if (system_text) LocalFree(system_text);
    return text;
}

std::uint64_t finish_run(bool plain_start, std::uint32_t result, const FinishUpdates& finish) {
    if (!plain_start || result != 0 || !finish) return 0;
    try {
        return finish(update_role, launcher_version());
    } catch (...) {
        // The run itself succeeded; a clean-up that could not finish is
        // retried by the next run.
        return 0;
    }
}

std::uint32_t launcher_main(LauncherFacts& facts) {
    if (!harden_dll_search(false)) return GetLastError();
    bool split = false;
    const std::vector<std::wstring> args = split_command_line(split);
    if (!split) return ERROR_INVALID_PARAMETER;
    const LauncherLine line = classify_launcher_line(args);

    if (line.is_launcher_option()) {
        vlupdate::native220::clear_restart_environment();
    } else {
        const HWND running_host = find_running_host_window();
        if (!harden_dll_search(false)) {
            const DWORD error = GetLastError();
            return error != 0 ? error : ERROR_ACCESS_DENIED;
        }
        // The worker and probe lines are the engine's; for any other line it
        // reads and removes the restart variables itself.
        int engine_code = 0;
        if (vlupdate::native220::dispatch_worker(update_role, launcher_version(), engine_code, launcher_release_floor)) {
            return static_cast<std::uint32_t>(engine_code);
        }
        // With a host already running, the start only brings it forward.
        if (!running_host &&
            vlupdate::native220::startup_update(update_role, launcher_version(), launcher_release_floor, {})) {
            return 0;
        }
    }
    if (!line.valid) return ERROR_INVALID_PARAMETER;
    // This plain start is the program an update worker has just started: it
    // confirms the update once it is really up.
    const bool awaiting_ready = line.count == 1 && vlupdate::native220::awaiting_ready();

    switch (line.mode) {
    case LauncherMode::diagnostics_self_test:
        return diagnostics_name_self_test();
    case LauncherMode::reboot_diagnostics:
        return show_reboot_diagnostics(facts);
    case LauncherMode::launcher_self_test:
        return launcher_reboot_self_test();
    case LauncherMode::verify_payload:
        try {
            verify_payload();
            return 0;
        } catch (const Failure& failure) {
            return failure.code;
        } catch (...) {
            return 13;
        }
    default:
        break;
    }

    if (line.mode == LauncherMode::plain_start && activate_existing_host_window()) return 0;
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 31;
    std::uint32_t result = 0;
    bool shown = false;
    try {
        result = run_main_body(line, awaiting_ready, shown, facts);
    } catch (const Failure& failure) {
        result = failure.code;
        if (!shown && failure.code != ERROR_CANCELLED && !failure.message.empty()) {
            show_failure_box(facts, format_failure_text(failure), failure.code);
        }
    } catch (...) {
        result = 13;
        if (!shown) {
            show_failure_box(facts, L"실행 파일 또는 경로 확인 중 오류가 발생했습니다. 고객 PC의 로컬 폴더에서 다시 실행해 주세요.",
                             13);
        }
    }
    CoUninitialize();
    finish_run(line.count == 1, result, vlupdate::native220::finish_updates);
    return result;
}
