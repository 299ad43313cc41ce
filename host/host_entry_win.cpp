#include "host/host_entry.h"

#include <shellapi.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "foundation/diagnostics_recorder.h"
#include "foundation/unique_handle.h"
#include "foundation/utilities.h"
#include "host/command_line.h"
#include "host/exit_handover.h"
#include "host/host_app.h"
#include "host/observation_client.h"
#include "host/process_identity.h"
#include "host/samepc_channel.h"
#include "reboot/reboot_services.h"
#include "selftest/selftest_entries.h"
#include "uac/broker_entries.h"
#include "ui/host_window_search.h"
#include "update/restart_environment.h"

namespace {

const wchar_t* const kProductCaption = L"벨노르";

std::unique_ptr<qor::diagnostics::Recorder> make_host_recorder() {
    // Computing the folder creates the per-user data folder; the recorder
    // itself keeps no folder.
    const std::filesystem::path folder = qor::data_folder() / L"diagnostics";
    (void)folder;
    return std::make_unique<qor::diagnostics::Recorder>("host", nullptr);
}

bool should_stop_broker_at_exit(bool started_here, bool portable, bool resumed) {
    return started_here && !portable && !resumed;
}

// Stops the broker service at the end of the run when this run started it,
// also when an exception leaves the normal start.
class BrokerStopGuard {
public:
    BrokerStopGuard() = default;
    BrokerStopGuard(const BrokerStopGuard&) = delete;
    BrokerStopGuard& operator=(const BrokerStopGuard&) = delete;
    ~BrokerStopGuard() {
        if (armed) qor::uac::stop_broker_service();
    }
    bool armed = false;
};

std::vector<std::wstring> split_command_line(bool& ok) {
    int count = 0;
    qor::UniqueLocal owner(reinterpret_cast<HLOCAL>(CommandLineToArgvW(GetCommandLineW(), &count)));
    ok = owner.valid() && count > 0;
    std::vector<std::wstring> args;
    if (!ok) return args;
    auto** argv = reinterpret_cast<wchar_t**>(owner.get());
    for (int i = 0; i < count; ++i) args.emplace_back(argv[i]);
    return args;
}

std::uint32_t run_samepc_pair_test(HINSTANCE instance, const HostCommand& command) {
    const SamePc214Pair pair{command.viewer_pid, command.pair_token};
    qor::UniqueKernelHandle mutex(CreateMutexW(nullptr, FALSE, samepc214_mutex_name(pair, false).c_str()));
    // One host per pair.
    if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) return exit_already_running;
    std::unique_ptr<SamePc214Channel> channel = connect_samepc214(pair, false);
    if (!channel) return exit_pipe_not_connected;
    std::uint32_t result = 0;
    {
        auto recorder = make_host_recorder();
        HostApp app(recorder.get(), std::nullopt, nullptr);
        app.samepc214_channel = channel.get();
        result = app.run(instance, true, L"", UiTestSelectors{});
        if (result == 0) result = app.samepc214_result.load();
    }
    return result;
}

std::uint32_t run_exit216_child_fixture(HINSTANCE instance, const HostCommand& command) {
    Exit216Mapping mapping;
    if (!mapping.adopt(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(command.section_value)))) {
        return exit_refused;
    }
    const std::wstring mutex_name = L"Local\\VLNExit216Fixture_" + command.pair_token;
    qor::UniqueKernelHandle mutex(CreateMutexW(nullptr, FALSE, mutex_name.c_str()));
    if (!mutex) return GetLastError();
    const DWORD wait = WaitForSingleObject(mutex.get(), 0);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) return exit_already_running;
    struct Release {
        HANDLE mutex;
        ~Release() { ReleaseMutex(mutex); }
    } release{mutex.get()};
    qor::UniqueKernelHandle ready(OpenEventW(EVENT_MODIFY_STATE, FALSE, (mutex_name + L"_ready").c_str()));
    qor::UniqueKernelHandle stop(OpenEventW(SYNCHRONIZE, FALSE, (mutex_name + L"_stop").c_str()));
    if (!ready || !stop) return exit_missing_fixture;
    auto recorder = make_host_recorder();
    HostApp app(recorder.get(), std::nullopt, &mapping);
    return app.run_exit216_child(instance, command.fixture_name, ready.get(), stop.get());
}

// Only a query that says "not found" proves the snapshot overwrites
// nothing; any other failure of it is taken as an existing file.
bool snapshot_target_absent(const std::wstring& path) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::uint32_t run_self_test(HINSTANCE instance, const HostCommand& command) {
    const SelfTestOption& option = *command.self_test;
    if (option.takes_snapshot_path && !snapshot_target_absent(command.snapshot_path)) {
        return exit_bad_command_line;  // the snapshot must not overwrite a file
    }
    if (option.entry == SelfTestEntry::reboot209_failure) return resume_failure209_ui_test();

    auto recorder = make_host_recorder();
    const UiTestSelectors selectors = UiTestSelectors::only(option.selector);
    if (option.entry == SelfTestEntry::shutdown213) {
        std::uint32_t first = 0;
        {
            HostApp app(recorder.get(), std::nullopt, nullptr);
            first = app.run_shutdown213_ui_test(instance);
        }
        if (first != 0) return first;
        // The second run leaves by an exception right after its windows
        // exist; unwinding alone must destroy them.
        HostApp::ShutdownFixture213 fixture;
        try {
            HostApp second(recorder.get(), std::nullopt, nullptr);
            second.run_shutdown213_fixture(instance, &fixture);
        } catch (const HostApp::ShutdownFixture213Exception&) {
            if (!fixture.main_window || !fixture.support_indicator || IsWindow(fixture.main_window) ||
                IsWindow(fixture.support_indicator)) {
                return exit_fixture_returned;
            }
            MSG quit{};
            while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
            }
            return 0;
        }
        return exit_fixture_returned;
    }

    HostApp app(recorder.get(), std::nullopt, nullptr);
    switch (option.entry) {
    case SelfTestEntry::updater220: app.updater220_test = true; break;
    case SelfTestEntry::exit216: app.exit216_test = true; break;
    case SelfTestEntry::cleanup219:
        app.cleanup219_test = true;
        app.return218_test = true;
        app.exit216_test = true;
        break;
    case SelfTestEntry::return218: return app.run_return218_ui_test(instance);
    case SelfTestEntry::clarity210: return app.run_clarity210_ui_test(instance);
    case SelfTestEntry::shutdown211: return app.run_shutdown211_ui_test(instance);
    case SelfTestEntry::chat211: return app.run_chat211_ui_test(instance);
    case SelfTestEntry::request212: return app.run_request212_ui_test(instance);
    case SelfTestEntry::direct_recovery223: return app.run_direct_recovery223_ui_test(instance);
    case SelfTestEntry::reboot215: return app.run_reboot215_ui_test(instance);
    default: break;
    }
    return app.run(instance, true, command.snapshot_path, selectors);
}

// Starts the elevated copy of this program; the customer may decline.
void start_elevated_copy() {
    const std::filesystem::path folder = qor::executable_folder();
    const std::wstring program = (folder / L"VLN-Host.exe").wstring();
    const std::wstring working = folder.wstring();
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"runas", program.c_str(), nullptr, working.c_str(), SW_SHOWNORMAL));
    if (result <= 32) {
        MessageBoxW(nullptr,
                    L"관리자 화면 지원을 위해 실행 시 고객 PC의 Windows 관리자 승인이 필요합니다. 취소하면 실행하지 "
                    L"않습니다.",
                    kProductCaption, MB_ICONINFORMATION);
    }
}

// Steps of the customer's host from the instance check on. The objects are
// declared in the reverse of their tear-down order.
std::uint32_t run_customer_host(HINSTANCE instance, const HostCommand& command,
                                std::unique_ptr<qor::diagnostics::Recorder>& recorder, Exit216Mapping* mapping,
                                ReadyEventSlot& ready, const std::optional<qor::host::reboot::Grant>& grant) {
    const bool resumed = command.role == HostRole::resumed;
    const bool portable = command.role == HostRole::portable;

    if (activate_existing_host_window()) return 0;

    const bool expected_image = qor::uac::is_expected_host_image();
    if (expected_image && !resumed && !process_is_elevated()) {
        start_elevated_copy();
        return 0;
    }

    InstanceMutex instance_mutex = create_instance_mutex(instance_mutex_name());
    HWND running = find_running_host_window();
    if (!instance_mutex.created) {
        if (running) {
            activate_existing_host_window();
        } else {
            MessageBoxW(nullptr, L"벨노르 고객용 프로그램이 이미 실행 중입니다. 기존 창을 사용해 주세요.",
                        kProductCaption, MB_ICONINFORMATION);
        }
        return 0;
    }
    if (running) {
        activate_existing_host_window();
        return 0;
    }

    BrokerStopGuard broker_guard;
    if (expected_image && !resumed) {
        const bool started_here = qor::uac::start_broker_service() == 0;
        broker_guard.armed = should_stop_broker_at_exit(started_here, qor::uac::is_portable_instance(), resumed);
        if (!started_here) {
            MessageBoxW(nullptr,
                        qor::uac::is_portable_instance()
                            ? L"포터블 관리자 화면 보조서비스를 시작하지 못했습니다. Host를 종료하고 포터블 "
                              L"실행파일을 다시 실행해 주세요. 화면 보기는 가능하지만 제어는 중지됩니다."
                            : L"관리자 화면 보조서비스를 시작하지 못했습니다. VLN-Setup.exe로 설치 상태를 확인해 "
                              L"주세요. 화면 보기는 가능하지만 제어는 중지됩니다.",
                        kProductCaption, MB_ICONWARNING);
        }
    }

    recorder = make_host_recorder();
    qor::portable::observation231::Client observation;
    if (portable && !command.observation_token.empty()) open_parent_observation(observation, command.observation_token);

    HostApp app(recorder.get(), grant, portable ? mapping : nullptr);
    if (observation.is_opened()) app.observation_client = &observation;
    if (qor::UniqueKernelHandle::is_valid_value(ready.event)) {
        app.ui_ready_callback = [&ready] { return signal_ui_ready_lambda(ready); };
    }
    return app.run(instance, false, L"", UiTestSelectors{});
}

std::wstring utf8_text(const char* text) {
    std::wstring wide = qor::utf8_to_utf16(text ? text : "");
    return wide.empty() ? std::wstring(L"알 수 없는 오류") : wide;
}

}  // namespace

std::uint32_t run_host_entry(HINSTANCE instance) { return run_host_entry(instance, system_handover_trust()); }

std::uint32_t run_host_entry(HINSTANCE instance, HandoverTrust& handover) {
    if (!harden_dll_search(false)) return GetLastError();
    vlupdate::native220::clear_restart_environment();
    bool split = false;
    const std::vector<std::wstring> args = split_command_line(split);
    if (!split) return exit_bad_command_line;
    const HostCommand command = parse_host_command(args, GetCurrentProcessId());

    switch (command.role) {
    case HostRole::refused: return exit_bad_command_line;
    case HostRole::samepc_pair_test: return run_samepc_pair_test(instance, command);
    case HostRole::exit216_child: return run_exit216_child_fixture(instance, command);
    case HostRole::self_test: return run_self_test(instance, command);
    case HostRole::uac_service: return qor::uac::run_broker_service_dispatcher();
    case HostRole::reboot_service: return qor::uac::run_reboot_service();
    case HostRole::uac_worker: return qor::uac::run_worker(command.worker_pipe_name);
    case HostRole::uac_install: return qor::uac::install_broker_service();
    case HostRole::uac_remove: return qor::uac::remove_broker_service();
    case HostRole::uac_start: return qor::uac::start_broker_service();
    case HostRole::uac_stop: return qor::uac::stop_broker_service();
    default: break;
    }

    // The customer's host: plain, handed over by the launcher, or resumed.
    // Declared in the reverse of their tear-down order; the recorder goes last.
    std::unique_ptr<qor::diagnostics::Recorder> recorder;
    Exit216Mapping mapping;
    ReadyEventSlot ready;
    std::optional<qor::host::reboot::Grant> grant;
    if (command.role == HostRole::portable) {
        const std::uint32_t refusal =
            adopt_portable_handover(command.section_value, command.ready_text, handover, mapping, ready);
        if (refusal != 0) return refusal;
    }
    if (command.role == HostRole::resumed) {
        qor::host::reboot::Grant acquired;
        std::string failure;
        if (!qor::host::reboot::acquire_grant(command.resume_token, acquired, failure)) {
            const DWORD error = GetLastError();
            return qor::host::reboot::show_resume_failure(failure, error, nullptr, nullptr);
        }
        grant = std::move(acquired);
    }
    try {
        return run_customer_host(instance, command, recorder, &mapping, ready, grant);
    } catch (const std::exception& e) {
        // The instance mutex and every window are gone once this returns, so
        // no second host is left running; the customer sees why it stopped.
        MessageBoxW(nullptr, utf8_text(e.what()).c_str(), kProductCaption, MB_ICONERROR);
        return ERROR_INTERNAL_ERROR;
    }
}
