// The test-only stand-in for VLN-Host in a portable run folder (never
// shipped): the tests copy it to
// "C:\Program Files\VLN Remote Support Portable\<run id>\VLN-Host.exe" so that
// the installation checks and the broker link run in a process whose image
// really lies there, with the test bundle of trust facts wired in (Wine
// stores no security descriptors and has no LocalSystem or session 0).
//   --report FILE   run id, installation root, the image check and the resume path's
//                   runtime location (test and real facts)
//   --serve         a scripted broker on this run's broker pipe (greeting, capture replies), two clients
//   --connect FILE  the host's broker client against that broker (test facts, then real facts)
//   --uac-install, --uac-remove, --uac-start, --uac-stop
//                   the broker service's control through the real service manager
//   --uac-service   the broker service itself, started by the service manager
//   --host FILE     starts this run's broker service and talks to it as the host
//   --stranger FILE another host of this run trying the broker that the host started
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "reboot/runtime_checks.h"
#include "uac/broker_client.h"
#include "uac/broker_pipe.h"
#include "uac/broker_protocol.h"
#include "uac/broker_seams_testing.h"
#include "uac/broker_service.h"
#include "uac/broker_service_control.h"
#include "uac/desktop_worker.h"
#include "uac/installation.h"
#include "uac/trust_facts_testing.h"
#include "foundation/utilities.h"

namespace {

using namespace qor;
using namespace qor::uac;

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

bool write_file(const wchar_t* path, const std::string& text) {
    FILE* file = _wfopen(path, L"wb");
    if (!file) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && ok;
}

void wire_installation(testing::TestTrustFacts& facts) {
    testing::protect_portable_installation(facts.security, program_files_folder(), installation_root());
}

int report(const wchar_t* out) {
    testing::TestTrustFacts facts;
    wire_installation(facts);
    const bool real = is_expected_host_image();
    const bool expected = is_expected_host_image(facts.facts);
    ProgramFilesDetail status;
    const bool portable = check_portable_instance(status);
    // No broker serves this run: the open is retried for 2500 ms, then refused.
    facts.processes.set_token(GetCurrentProcessId(), testing::elevated_administrator_token());
    BrokerClient client(facts.facts);
    const ULONGLONG started = GetTickCount64();
    const bool connected = client.connect();
    const ULONGLONG waited = GetTickCount64() - started;
    // The resume path's runtime location: passes with the test facts; the
    // real ones refuse it (Wine stores no descriptors).
    qor::host::reboot::RuntimeLocationFailure location, real_location;
    const bool located = qor::host::reboot::check_runtime_location(&location, facts.facts);
    qor::host::reboot::check_runtime_location(&real_location);
    const std::string text = std::string("runtimeLocation=") + (located ? "ok" : location.reason) +
                             "\nrealRuntimeLocation=" + (real_location.reason ? real_location.reason : "ok") + "\nrunId=" + utf8(portable_run_id()) + "\nroot=" + utf8(installation_root()) +
                             "\nexpectedImage=" + utf8(expected_host_image_path()) + "\nexpected=" +
                             (expected ? "1" : "0") + "\nreal=" + (real ? "1" : "0") + "\nportable=" +
                             (portable ? "1" : "0") + "\nstage=" + std::to_string(status.stage) +
                             "\nnoBroker=" + (connected ? "connected" : std::to_string(waited)) + "\n";
    return write_file(out, text) ? 0 : 1;
}

// Serves two clients in turn (the client that refuses this broker, then the
// one that accepts it), each until its end of the pipe closes.
int serve() {
    const std::wstring run_id = portable_run_id();
    UniqueKernelHandle pipe = create_pipe_server(broker_pipe_name_for(run_id), kBrokerPipeSddl, nullptr);
    if (!pipe) return 2;
    const UniqueKernelHandle ready(OpenEventW(EVENT_MODIFY_STATE, FALSE, (L"Local\\VLNUacFixtureReady-" + run_id).c_str()));
    if (ready) SetEvent(ready.get());
    for (int client = 0; client < 2; ++client) {
        if (!connect_pipe_client(pipe.get(), nullptr, nullptr, 20000)) return 3;
        write_frame(pipe.get(), broker_greeting().dump(), nullptr, nullptr, kFrameTimeoutMs, nullptr);
        std::string text;
        while (read_frame(pipe.get(), kMaxRequestBytes, nullptr, nullptr, 20000, kFrameTimeoutMs, text, nullptr)) {
            const Json request = Json::parse(text);
            const Json reply = validate_request(request)
                                   ? Json{{"ok", true}, {"desktop", "uac"}, {"jpegBase64", "AAAA"}, {"monitorIndex", 0}}
                                   : make_failure_response("지원하지 않는 요청", "invalid_request", kErrorInvalidData);
            if (!write_frame(pipe.get(), reply.dump(), nullptr, nullptr, kFrameTimeoutMs, nullptr)) return 5;
        }
        DisconnectNamedPipe(pipe.get());
    }
    return 0;
}

int connect(const wchar_t* out) {
    testing::TestTrustFacts facts;
    wire_installation(facts);
    facts.processes.set_token(GetCurrentProcessId(), testing::elevated_administrator_token());
    facts.processes.set_other_processes_token(testing::local_system_token());
    facts.processes.set_server_session(0);
    facts.services.installed = true;
    // A server in a user session is no broker, whatever it says.
    facts.processes.set_server_session(1);
    const bool user_session_connected = BrokerClient(facts.facts).connect();
    facts.processes.set_server_session(0);
    BrokerClient client(facts.facts);
    const bool connected = client.connect();
    const Json reply = client.request(
        Json{{"type", "capture"}, {"monitorIndex", 0}, {"width", 1280}, {"height", 720}, {"quality", 0.8}});
    client.close();
    // The real facts refuse before any pipe is opened (the scripted broker
    // has ended by now anyway).
    BrokerClient real;
    const bool real_connected = real.connect();
    const std::string text = std::string("real=") + (real_connected ? "1" : "0") + "\nuserSession=" +
                             (user_session_connected ? "1" : "0") + "\nconnected=" +
                             (connected ? "1" : "0") + "\nreply=" + reply.dump() + "\n";
    return write_file(out, text) ? 0 : 1;
}

// This run's user session, active and unlocked, as Windows would report it.
void usable_session(testing::TestTrustFacts& facts) { facts.sessions.set(1, SessionInfo{kSessionInfoBytes, 1, 0, 1}); }

// The host side: an elevated administrator in session 1.
void wire_host(testing::TestTrustFacts& facts) {
    wire_installation(facts);
    usable_session(facts);
    facts.processes.set_token(GetCurrentProcessId(), testing::elevated_administrator_token());
    facts.processes.set_other_processes_token(testing::local_system_token());
    facts.processes.set_server_session(0);
    facts.services.installed = broker_service_installed();
}

int control(const std::wstring& mode) {
    testing::TestTrustFacts facts;
    wire_host(facts);
    if (mode == L"--uac-install") return static_cast<int>(install_broker_service(facts.facts));
    if (mode == L"--uac-remove") return static_cast<int>(remove_broker_service(facts.facts));
    if (mode == L"--uac-start") return static_cast<int>(start_broker_service(facts.facts));
    return static_cast<int>(stop_broker_service(facts.facts));
}

// Set by the host to lock its session as this run's broker service sees it.
std::wstring session_lock_event_name() { return L"Global\\VLNUacFixtureSessionLocked-" + portable_run_id(); }

// This run's user session 1 as the service asks Windows about it: active,
// and locked while the host keeps the lock event set.
class LockableSession final : public SessionFacts {
public:
    bool query(std::uint32_t session_id, SessionInfo& out, std::uint32_t& error) override {
        if (session_id != 1) {
            error = ERROR_FILE_NOT_FOUND;
            return false;
        }
        const UniqueKernelHandle lock(OpenEventW(SYNCHRONIZE, FALSE, session_lock_event_name().c_str()));
        const bool locked = lock && WaitForSingleObject(lock.get(), 0) == WAIT_OBJECT_0;
        out = SessionInfo{kSessionInfoBytes, 1, 0, locked ? 0 : 1};
        return true;
    }
};

// The service process: LocalSystem in session 0 with the hosts of session 1
// elevated administrators; the installation asked of the real manager.
int service() {
    static testing::TestBrokerSeams seams;
    wire_installation(seams.trust);
    usable_session(seams.trust);
    seams.trust.processes.set_token(GetCurrentProcessId(), testing::local_system_token());
    seams.trust.processes.set_other_processes_token(testing::elevated_administrator_token());
    seams.trust.services.installed = broker_service_installed();
    // Wine starts services on a window station of their own, whose
    // "WinSta0" is not the one with the display; the worker started from
    // here inherits the visible one (on Windows the real start names it).
    if (HWINSTA station = OpenWindowStationW(L"WinSta0", FALSE, MAXIMUM_ALLOWED)) SetProcessWindowStation(station);
    static LockableSession session;
    static TrustFacts facts{seams.trust.security, seams.trust.processes, session, seams.trust.services};
    static BrokerSeams lockable{facts, seams.start, seams.sas, seams.desktop};
    return static_cast<int>(run_broker_service_dispatcher(lockable));
}

// The worker: LocalSystem in session 1, its server the broker in session 0.
int worker(const wchar_t* pipe_name) {
    static testing::TestBrokerSeams seams;
    wire_installation(seams.trust);
    usable_session(seams.trust);
    seams.trust.processes.set_token(GetCurrentProcessId(), testing::local_system_token());
    seams.trust.processes.set_other_processes_token(testing::local_system_token());
    seams.trust.processes.set_server_session(0);
    seams.trust.services.installed = broker_service_installed();
    return static_cast<int>(run_worker(pipe_name, seams.seams));
}

// What the host's test window received from the worker's input.
struct Received {
    int clicks = 0;
    int v_with_control = 0;
    int a_down = 0;
    int a_up = 0;
};
Received received;

LRESULT CALLBACK test_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_LBUTTONDOWN) ++received.clicks;
    if (message == WM_KEYDOWN && wparam == 'V' && (GetKeyState(VK_CONTROL) & 0x8000)) ++received.v_with_control;
    if (message == WM_KEYDOWN && wparam == 'A') ++received.a_down;
    if (message == WM_KEYUP && wparam == 'A') ++received.a_up;
    return DefWindowProcW(window, message, wparam, lparam);
}

// A bright full-screen window in the foreground: something to capture and
// a target for the injected input.
HWND show_test_window() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = test_window_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hbrBackground = CreateSolidBrush(RGB(40, 160, 220));
    window_class.lpszClassName = L"VLNUacFixtureWindow";
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(WS_EX_TOPMOST, window_class.lpszClassName, L"fixture", WS_POPUP | WS_VISIBLE, 0, 0,
                                  GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr,
                                  window_class.hInstance, nullptr);
    SetForegroundWindow(window);
    SetFocus(window);
    UpdateWindow(window);
    return window;
}

// Runs the window's messages until `done` holds or `limit_ms` have passed;
// the default is long enough for the broker service of a loaded machine.
template <typename Done>
bool pump_until(Done done, ULONGLONG limit_ms = 30000) {
    const ULONGLONG until = GetTickCount64() + limit_ms;
    while (!done()) {
        if (GetTickCount64() > until) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    return true;
}

Json input(BrokerClient& client, Json payload) {
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    return client.request(Json{{"type", "input"},
                               {"monitorIndex", 0},
                               {"expectedDesktop", "normal"},
                               {"expectedBounds", Json{{"left", 0}, {"top", 0}, {"width", width}, {"height", height}}},
                               {"payload", std::move(payload)}});
}

constexpr wchar_t kSasPolicyKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

std::string secure_attention_request(BrokerClient& client, const char* operation, const char* id) {
    Json request{{"type", "secure.attention230"}, {"operation", operation}, {"id", id}};
    if (std::string_view(operation) == "send") {
        request["monitorIndex"] = 0;
        request["expectedDesktop"] = "normal";
        request["expectedBounds"] = Json{{"left", 0},
                                         {"top", 0},
                                         {"width", GetSystemMetrics(SM_CXSCREEN)},
                                         {"height", GetSystemMetrics(SM_CYSCREEN)}};
    }
    const Json reply = client.request(request);
    return reply.get("secureAttention230").get("status").string_or("?") + "/" +
           std::to_string(reply.get("win32Error").int_or(-1)) + "/" + (reply.get("ok").bool_or(false) ? "ok" : "no");
}

// Ctrl+Alt+Del through the broker with the counting sender: the policy as
// this prefix has it, then allowed for services.
std::string secure_attention(BrokerClient& client) {
    std::string out = "sasUnset=" + secure_attention_request(client, "status", "0123456789abcdef0123456789abcdef");
    HKEY key = nullptr;
    DWORD allowed = 1;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSasPolicyKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr);
    RegSetValueExW(key, L"SoftwareSASGeneration", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&allowed), sizeof allowed);
    out += "\nsasReady=" + secure_attention_request(client, "status", "1123456789abcdef0123456789abcdef");
    out += "\nsasSend=" + secure_attention_request(client, "send", "2123456789abcdef0123456789abcdef");
    out += "\nsasBusy=" + secure_attention_request(client, "send", "3123456789abcdef0123456789abcdef");
    out += "\nsasAgain=" + secure_attention_request(client, "send", "3123456789abcdef0123456789abcdef");
    RegDeleteValueW(key, L"SoftwareSASGeneration");
    RegCloseKey(key);
    return out + "\n";
}

// The desktop worker of this run: the VLN-Host process whose parent is
// another VLN-Host process of the same image (the broker service).
UniqueKernelHandle open_worker() {
    const std::wstring image = process_image_path(GetCurrentProcess());
    const UniqueKernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return {};
    std::vector<PROCESSENTRY32W> hosts;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId() || !qor::same_windows_name(entry.szExeFile, L"VLN-Host.exe")) {
            continue;
        }
        hosts.push_back(entry);
    }
    for (const PROCESSENTRY32W& worker : hosts) {
        for (const PROCESSENTRY32W& parent : hosts) {
            if (worker.th32ParentProcessID != parent.th32ProcessID) continue;
            UniqueKernelHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION,
                                                   FALSE, worker.th32ProcessID));
            if (process && qor::same_windows_name(process_image_path(process.get()), image)) return process;
        }
    }
    return {};
}

std::string capture_outcome(BrokerClient& client) {
    const Json reply = client.request(
        Json{{"type", "capture"}, {"monitorIndex", 0}, {"width", 320}, {"height", 240}, {"quality", 0.5}});
    return reply.get("ok").bool_or(false) ? reply.get("desktop").string_or("?") : reply.get("reason").string_or("?");
}

std::string read_file(const std::wstring& path) {
    std::string text;
    if (FILE* file = _wfopen(path.c_str(), L"rb")) {
        char buffer[256];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
        std::fclose(file);
    }
    return text;
}

// Runs this image with the arguments and waits for its exit code.
DWORD run_self(const std::wstring& arguments) {
    const std::wstring image = process_image_path(GetCurrentProcess());
    std::wstring command = L"\"" + image + L"\" " + arguments;
    STARTUPINFOW startup{sizeof startup};
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(image.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started)) {
        return GetLastError();
    }
    const UniqueKernelHandle process(started.hProcess);
    const UniqueKernelHandle thread(started.hThread);
    if (WaitForSingleObject(process.get(), 30000) != WAIT_OBJECT_0) return WAIT_TIMEOUT;
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    return code;
}

// Another instance of this run's host, which passes every check but is not
// the host that started the portable broker.
int stranger(const wchar_t* out) {
    testing::TestTrustFacts facts;
    wire_host(facts);
    BrokerClient client(facts.facts);
    return write_file(out, client.connect() ? "1" : "0") ? 0 : 1;
}

// Between two connections of the host: a stranger, and the host itself
// while its session is locked, are turned away without a greeting; a worker killed between two requests makes the next one fail
// and the connection end, and the next connection gets a new worker.
std::string refusals(testing::TestTrustFacts& facts, const wchar_t* out) {
    const std::wstring stranger_out = std::wstring(out) + L".stranger";
    const DWORD ran = run_self(L"--stranger \"" + stranger_out + L"\"");
    std::string text = "stranger=" + std::to_string(ran) + "/" + read_file(stranger_out) + "\n";
    {
        // While the session is locked the host is turned away before a worker starts.
        const UniqueKernelHandle lock(CreateEventW(nullptr, TRUE, TRUE, session_lock_event_name().c_str()));
        BrokerClient locked(facts.facts);
        const bool connected = lock && locked.connect();
        text += std::string("locked=") + (lock ? "1" : "0") + "/" + (connected ? "1" : "0") + "/" +
                (open_worker() ? "1" : "0") + "\n";
    }
    BrokerClient client(facts.facts);
    text += std::string("reconnected=") + (client.connect() ? "1" : "0") + "\n";
    const std::string before = capture_outcome(client);
    UniqueKernelHandle worker = open_worker();
    const bool killed = worker && TerminateProcess(worker.get(), 1) &&
                        WaitForSingleObject(worker.get(), 5000) == WAIT_OBJECT_0;
    text += "workerKilled=" + before + "/" + (killed ? "1" : "0") + "/" + capture_outcome(client) + "\n";
    client.close();
    BrokerClient fresh(facts.facts);
    const bool connected = fresh.connect();
    UniqueKernelHandle replacement = open_worker();
    text += std::string("newWorker=") + (connected ? "1" : "0") + "/" +
            (replacement && GetProcessId(replacement.get()) != GetProcessId(worker.get()) ? "1" : "0") + "/" +
            capture_outcome(fresh) + "\n";
    fresh.close();
    return text;
}

int host(const wchar_t* out) {
    // Each step done so far, written as it ends: a host stopped at the test's
    // time limit leaves the steps it got through.
    const ULONGLONG began = GetTickCount64();
    std::string steps;
    const auto done = [&](const char* step) {
        steps += std::string(step) + " after " + std::to_string(GetTickCount64() - began) + " ms\n";
        write_file(out, steps);
    };
    testing::TestTrustFacts facts;
    wire_host(facts);
    show_test_window();
    pump_until([] { return GetQueueStatus(QS_ALLINPUT) == 0; }, 5000);  // painted
    const std::uint32_t started = start_broker_service(facts.facts);
    done("service start");
    BrokerClient client(facts.facts);
    const bool connected = client.connect();
    done("connect");
    const Json capture = client.request(
        Json{{"type", "capture"}, {"monitorIndex", 0}, {"width", 640}, {"height", 480}, {"quality", 0.7}});
    done("capture");
    const Json click = input(client, Json{{"kind", "mouse.down"}, {"x", 100}, {"y", 100}, {"button", "left"}});
    const Json unclick = input(client, Json{{"kind", "mouse.up"}, {"x", 100}, {"y", 100}, {"button", "left"}});
    const bool clicked = pump_until([] { return received.clicks > 0; });
    done("click");
    const Json paste = input(client, Json{{"kind", "key.shortcut"}, {"vk", 0x56}});
    const bool pasted = pump_until([] { return received.v_with_control > 0; });
    done("paste");
    // A key left held when the host goes: the broker releases it.
    const Json held = input(client, Json{{"kind", "key.down"}, {"vk", 0x41}, {"scan", 0x1E}, {"extended", false}});
    const bool pressed = pump_until([] { return received.a_down > 0; });
    done("key down");
    const std::string sas = secure_attention(client);
    done("secure attention");
    client.close();
    const bool released = pump_until([] { return received.a_up > 0; });
    done("release");
    const std::string refused = refusals(facts, out);
    done("refusals");
    std::string text = "started=" + std::to_string(started) + "\nconnected=" + (connected ? "1" : "0") +
                       "\nclick=" + click.dump() + unclick.dump() + "\nclicked=" + (clicked ? "1" : "0") +
                       "\npaste=" + paste.dump() + "\npasted=" + (pasted ? "1" : "0") + "\nheld=" + held.dump() +
                       "\npressed=" + (pressed ? "1" : "0") + "\nreleased=" + (released ? "1" : "0") +
                       "\n" + sas + refused + "capture=" + capture.dump() + "\n";
    return write_file(out, text) ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"--report" && argc > 2) return report(argv[2]);
    if (mode == L"--serve") return serve();
    if (mode == L"--connect" && argc > 2) return connect(argv[2]);
    if (mode == L"--uac-install" || mode == L"--uac-remove" || mode == L"--uac-start" || mode == L"--uac-stop") {
        return control(mode);
    }
    if (mode == L"--uac-service") return service();
    if (mode == L"--uac-worker" && argc > 2) return worker(argv[2]);
    if (mode == L"--host" && argc > 2) return ::host(argv[2]);
    if (mode == L"--stranger" && argc > 2) return stranger(argv[2]);
    return 64;
}
