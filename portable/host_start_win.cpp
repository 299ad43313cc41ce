#include "portable/host_start_win.h"

#include <utility>

#include "host/exit_section.h"
#include "host/observation_client.h"
#include "portable/launcher_failure.h"
#include "portable/launcher_identity.h"
#include "portable/observation_server_win.h"

namespace {

constexpr DWORD tick_ms = 250;
constexpr int messages_per_tick = 64;
// A host that asked to be ended gets this long to end by itself.
constexpr std::uint64_t end_request_grace_ms = 10000;
// A terminated host must be gone this soon.
constexpr std::uint64_t termination_grace_ms = 5000;
// The broker-install child is short; more than this is a hang.
constexpr DWORD broker_install_limit_ms = 30000;
constexpr std::uint32_t ended_by_launcher_code = 1067;

bool has_ended(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

// The host in the job, resumed, watched; anything thrown on the way ends it.
class HostProcess {
public:
    explicit HostProcess(PROCESS_INFORMATION info) : process_(info.hProcess), thread_(info.hThread) {}
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    HANDLE process() const { return process_.get(); }
    HANDLE thread() const { return thread_.get(); }

    void terminate_after_failure() noexcept {
        TerminateProcess(process_.get(), ended_by_launcher_code);
        WaitForSingleObject(process_.get(), static_cast<DWORD>(termination_grace_ms));
    }

private:
    qor::UniqueKernelHandle process_;
    qor::UniqueKernelHandle thread_;
};

}  // namespace

SectionView::~SectionView() {
    if (words) UnmapViewOfFile(words);
}

bool SectionView::create() {
    section.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, exit_section_size, nullptr));
    if (!section) return false;
    words = static_cast<std::uint32_t*>(MapViewOfFile(section.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0,
                                                      exit_section_size));
    if (!words) return false;
    initialise_exit_section(words);
    attached = true;
    return true;
}

InheritedHandles::~InheritedHandles() { release(); }

void InheritedHandles::release() noexcept {
    if (list_ready) DeleteProcThreadAttributeList(startup.lpAttributeList);
    list_ready = false;
    startup.lpAttributeList = nullptr;
    list_buffer.reset();
    section.reset();
    event.reset();
}

bool inherit_handle_list(InheritedHandles& inherited, const SectionView& view, HANDLE event) {
    if (inherited.list_ready || !view.attached) return false;
    HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, view.section.get(), self, inherited.section.put(), FILE_MAP_READ | FILE_MAP_WRITE,
                         TRUE, 0)) {
        return false;
    }
    DWORD count = 1;
    inherited.handles[0] = inherited.section.get();
    if (event) {
        if (!DuplicateHandle(self, event, self, inherited.event.put(), EVENT_MODIFY_STATE, TRUE, 0)) return false;
        inherited.handles[count++] = inherited.event.get();
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    if (size == 0) return false;
    inherited.list_buffer = std::make_unique<std::uint8_t[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(inherited.list_buffer.get());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return false;
    inherited.startup.lpAttributeList = list;
    inherited.list_ready = true;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.handles,
                                   count * sizeof(HANDLE), nullptr, nullptr)) {
        return false;
    }
    inherited.startup.StartupInfo.cb = sizeof(STARTUPINFOEXW);
    inherited.startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    return true;
}

void pump_messages(const TickCallback& tick) {
    MSG message;
    for (int i = 0; i < messages_per_tick && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); ++i) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (!tick) return;
    try {
        tick();
    } catch (...) {
        // A tick's work (readiness, status relay) is best effort; the wait
        // itself must go on.
    }
}

WaitResult wait_process(HANDLE process, SectionView* section, DWORD timeout_ms, const TickCallback& tick) {
    const std::uint64_t start = GetTickCount64();
    bool seen = false;
    std::uint64_t first_seen = 0;
    WaitResult result;
    std::uint64_t terminated_at = 0;
    for (;;) {
        const DWORD woke = MsgWaitForMultipleObjects(1, &process, FALSE, tick_ms, QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0) {
            DWORD code = 0;
            if (!GetExitCodeProcess(process, &code)) return {false, result.terminated, 13, GetLastError()};
            return {true, result.terminated, code, 0};
        }
        if (woke == WAIT_FAILED) return {false, result.terminated, 13, GetLastError()};
        const std::uint64_t now = GetTickCount64();
        if (result.terminated) {
            if (now - terminated_at >= termination_grace_ms) return {false, true, 13, ERROR_TIMEOUT};
        } else if (section && section->attached && load_exit_state(section->words) == exit_state_end_requested) {
            if (!seen) {
                seen = true;
                first_seen = now;
            } else if (now - first_seen >= end_request_grace_ms) {
                auto* state = reinterpret_cast<volatile LONG*>(section->words + word_state);
                if (InterlockedCompareExchange(state, exit_state_ended_by_launcher, exit_state_end_requested) ==
                    static_cast<LONG>(exit_state_end_requested)) {
                    if (!has_ended(process)) {
                        if (load_exit_state(section->words) != exit_state_ended_by_launcher || !process) {
                            return {false, false, 13, GetLastError()};
                        }
                        if (TerminateProcess(process, ended_by_launcher_code)) {
                            result.terminated = true;
                            terminated_at = now;
                        } else {
                            const DWORD error = GetLastError();
                            if (!has_ended(process)) return {false, false, 13, error};
                        }
                    }
                }
            }
        }
        if (timeout_ms != INFINITE && now - start >= timeout_ms) return {false, result.terminated, 13, ERROR_TIMEOUT};
        pump_messages(tick);
    }
}

std::uint32_t wait_host_exit(HANDLE process, SectionView* section, DWORD timeout_ms, const TickCallback& tick) {
    const WaitResult result = wait_process(process, section, timeout_ms, tick);
    if (!result.ok) throw_failure(L"원격지원 프로세스 종료를 확인하지 못했습니다.", result.error);
    return result.exit_code;
}

std::wstring handle_decimal_text(HANDLE handle) {
    return std::to_wstring(reinterpret_cast<std::uintptr_t>(handle));
}

std::uint32_t run_host(const std::filesystem::path& run_folder, const std::wstring& extra, bool portable,
                       const ReadinessCallback& readiness, qor::portable::observation231::Client* client,
                       const StatusCallback& status) {
    const std::wstring program = (run_folder / L"VLN-Host.exe").wstring();
    std::wstring command_line = L"\"" + program + L"\"";
    if (!extra.empty()) command_line += L" " + extra;

    qor::UniqueKernelHandle ready_event;
    SectionView section;
    InheritedHandles inherited;
    ObservationServer observation;
    if (portable) {
        if (readiness) {
            ready_event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            if (!ready_event) throw_failure(L"업데이트 시작 확인을 준비하지 못했습니다.", GetLastError());
        }
        if (!section.create() || !inherit_handle_list(inherited, section, ready_event.get())) {
            throw_failure(L"원격지원 종료 보호 통로를 준비하지 못했습니다.", GetLastError());
        }
        command_line += L" --portable-exit216 " + handle_decimal_text(inherited.section.get());
        if (ready_event) command_line += L" --ui-ready220 " + handle_decimal_text(inherited.event.get());
        if (status) {
            try {
                const std::wstring token = random_token();
                if (observation.create(program, token)) command_line += L" --update-observation231 " + token;
            } catch (...) {
                // Without the pipe the host simply shows no update status.
                observation.reset();
            }
        }
    }

    qor::UniqueKernelHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) throw_failure(L"원격지원 종료 보호를 준비하지 못했습니다.", GetLastError());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    // What the portable host starts (a viewer, an elevated helper) must not
    // die with it.
    if (portable) limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
        throw_failure(L"원격지원 종료 보호를 적용하지 못했습니다.", GetLastError());
    }

    STARTUPINFOW plain_startup{};
    plain_startup.cb = sizeof(plain_startup);
    PROCESS_INFORMATION info{};
    std::wstring mutable_line = command_line;
    const DWORD flags = portable ? (EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED) : (CREATE_NO_WINDOW | CREATE_SUSPENDED);
    const std::wstring folder = run_folder.wstring();
    if (!CreateProcessW(program.c_str(), mutable_line.data(), nullptr, nullptr, portable ? TRUE : FALSE, flags,
                        nullptr, folder.c_str(),
                        portable ? &inherited.startup.StartupInfo : &plain_startup, &info)) {
        throw_failure(L"원격지원 Host를 실행하지 못했습니다.", GetLastError());
    }
    HostProcess host(info);
    inherited.section.reset();
    inherited.event.reset();

    std::uint32_t exit_code = 13;
    try {
        if (!AssignProcessToJobObject(job.get(), host.process())) {
            throw_failure(L"원격지원 프로세스 종료 보호를 연결하지 못했습니다.", GetLastError());
        }
        if (portable && info.dwProcessId != 0 && info.dwProcessId != 0xFFFFFFFF) {
            AllowSetForegroundWindow(info.dwProcessId);
        }
        if (ResumeThread(host.thread()) == static_cast<DWORD>(-1)) {
            throw_failure(L"원격지원 프로세스 종료 보호를 연결하지 못했습니다.", GetLastError());
        }
        bool ready_confirmed = false;
        const TickCallback tick = [&] {
            while (!ready_confirmed && ready_event && readiness && !has_ended(host.process()) &&
                   WaitForSingleObject(ready_event.get(), 0) == WAIT_OBJECT_0) {
                ready_confirmed = readiness();
                if (!ready_confirmed) break;  // tried again on the next tick
            }
            if (client) client->poll();
            if (status) {
                try {
                    observation.send(host.process(), status());
                } catch (...) {
                    observation.reset();
                }
            }
        };
        exit_code = wait_host_exit(host.process(), portable ? &section : nullptr,
                                   portable ? INFINITE : broker_install_limit_ms, tick);
    } catch (...) {
        host.terminate_after_failure();
        throw;
    }
    return exit_code;
}
