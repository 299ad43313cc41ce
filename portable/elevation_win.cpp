#include "portable/elevation_win.h"

#include <windows.h>
#include <shellapi.h>

#include "foundation/unique_handle.h"
#include "host/process_identity.h"
#include "portable/host_start_win.h"
#include "portable/launcher_failure.h"
#include "portable/launcher_identity.h"
#include "portable/observation_server_win.h"
#include "portable/ready_pipe_win.h"
#include "update/restart_environment.h"
#include "update/status_holder.h"

namespace fs = std::filesystem;

std::uint32_t elevate(const fs::path& own_path, const std::wstring& run_id, bool awaiting_ready, SourceImagePin& pin) {
    const std::uint64_t creation = process_creation_time(GetCurrentProcess());
    const bool portable = run_id.empty();
    std::wstring parameters;
    ReadyServer ready;
    ObservationServer observation;
    if (!portable) {
        parameters = L"--cleanup-elevated " + run_id;
    } else {
        if (creation == 0) throw_failure(L"원래 실행자의 생성 시각을 확인하지 못했습니다.", GetLastError());
        parameters = L"--portable-elevated " + std::to_wstring(GetCurrentProcessId()) + L" " + std::to_wstring(creation);
        if (awaiting_ready) {
            const std::wstring token = random_token();
            if (!ready.create(token, own_path.wstring())) {
                throw_failure(L"업데이트 준비 확인 통로를 연결하지 못했습니다.", GetLastError());
            }
            parameters += L" --ready220 " + token;
        }
        try {
            const std::wstring token = random_token();
            if (observation.create(own_path.wstring(), token)) parameters += L" --update-observation231 " + token;
        } catch (...) {
            // The copy then runs without the status relay.
        }
    }
    const std::wstring directory = own_path.parent_path().wstring();
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.lpVerb = L"runas";
    info.lpFile = own_path.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = directory.c_str();
    info.nShow = SW_HIDE;
    if (!ShellExecuteExW(&info)) {
        throw_failure(L"Windows 관리자 승인이 취소되었거나 실행하지 못했습니다.", GetLastError());
    }
    if (!info.hProcess || info.hProcess == INVALID_HANDLE_VALUE) {
        throw_failure(L"관리자 승인 실행을 확인하지 못했습니다.", GetLastError());
    }
    const qor::UniqueKernelHandle copy(info.hProcess);
    if (portable) {
        const DWORD pid = GetProcessId(copy.get());
        if (pid != 0 && pid != ASFW_ANY) AllowSetForegroundWindow(pid);
    }
    bool confirmed = false;
    const TickCallback tick = [&] {
        if (awaiting_ready && !confirmed && ready.poll(copy.get())) {
            confirmed = true;
            vlupdate::native220::confirm_ready(launcher_update_role, launcher_version(), launcher_release_floor);
        }
        if (confirmed) pin.repin();
        if (!portable) return;
        observation.send(copy.get(), vlupdate::native220::current_status());
    };
    const WaitResult result = wait_process(copy.get(), nullptr, INFINITE, tick);
    if (!result.ok) throw_failure(L"원격지원 프로세스 종료를 확인하지 못했습니다.", result.error);
    return result.exit_code;
}
