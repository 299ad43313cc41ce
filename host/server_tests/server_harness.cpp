#include "host/server_tests/server_harness.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "host/device_credentials.h"

namespace host_server {

qor::ServerEndpoint local_endpoint() {
    qor::ServerEndpoint e;
    e.host = "localhost";
    e.tls_name = "localhost";
    e.port = qor::built_in_server_port;
    e.windows_trust = true;
    return e;
}

DevControl::DevControl() : connection_(std::make_shared<qor::Connection>()) {
    std::string error;
    if (!connection_->connect(local_endpoint(), error)) throw std::runtime_error("dev server: " + error);
}

qor::Json DevControl::command(qor::Json message) {
    if (!connection_->send(message)) throw std::runtime_error("dev server: send failed");
    for (;;) {
        qor::Json answer;
        std::string error;
        if (!connection_->receive(answer, error)) throw std::runtime_error("dev server: " + error);
        const std::string type = answer.get("type").string_or("");
        if (type == "dev.session.done" || type == "dev.direct.done") return answer;
        if (type == "dev.session.failed" || type == "dev.direct.failed") {
            throw std::runtime_error("dev server refused " + message.get("type").string_or("") + ": " +
                                     answer.get("reason").string_or(""));
        }
    }
}

qor::Json DevControl::wait_line(const std::string& type, std::uint64_t after, int timeout_ms) {
    return command(qor::Json{{"type", "dev.session.wait"},
                             {"lineType", type},
                             {"after", static_cast<unsigned long long>(after)},
                             {"timeoutMs", timeout_ms}})
        .get("line");
}

qor::Json DevControl::find_line(const std::string& type, std::uint64_t after, int timeout_ms) {
    try {
        return wait_line(type, after, timeout_ms);
    } catch (const std::runtime_error&) {
        return qor::Json();
    }
}

std::uint64_t DevControl::last_seq() {
    return static_cast<std::uint64_t>(command(qor::Json{{"type", "dev.session.state"}}).get("last").number_or(0));
}

qor::Json DevControl::violations() { return command(qor::Json{{"type", "dev.session.state"}}).get("violations"); }

namespace {

constexpr wchar_t kWindowClass[] = L"vlnHostServerTest";

std::wstring window_text(HWND window) {
    if (!window) return {};
    wchar_t text[1024] = {};
    GetWindowTextW(window, text, 1024);
    return text;
}

HWND child(HWND parent, const wchar_t* cls) {
    return CreateWindowExW(0, cls, L"", WS_CHILD, 0, 0, 10, 10, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

HostUnderTest::HostUnderTest(bool scripted, const std::optional<qor::host::reboot::Grant>& grant)
    : recorder(std::make_unique<qor::diagnostics::Recorder>("host", nullptr)),
      holder(std::make_unique<HostApp>(recorder.get(), grant, nullptr)),
      app(*holder) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &HostApp::window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kWindowClass;
    RegisterClassW(&wc);
    app.main_window = CreateWindowExW(0, kWindowClass, L"", WS_OVERLAPPED, 0, 0, 200, 100, nullptr, nullptr,
                                      wc.hInstance, &app);
    if (!app.main_window) throw std::runtime_error("no test window");
    app.status_label = child(app.main_window, L"STATIC");
    app.pc_number_label = child(app.main_window, L"STATIC");
    app.ticket_label = child(app.main_window, L"STATIC");
    app.reconnect_button = child(app.main_window, L"BUTTON");
    app.end_support_button = child(app.main_window, L"BUTTON");
    app.hint_caption = child(app.main_window, L"STATIC");
    if (scripted) app.reconnect_clock = &clock;
}

HostUnderTest::~HostUnderTest() {
    app.request_shutdown();
    release_held();
    holder.reset();
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_HOST_UI_EVENT) delete reinterpret_cast<UiEvent*>(m.lParam);
    }
}

bool HostUnderTest::pump_until(const std::function<bool()>& pred, DWORD timeout_ms) {
    const ULONGLONG end = GetTickCount64() + timeout_ms;
    for (;;) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_HOST_UI_EVENT && m.hwnd == app.main_window) {
                const auto* e = reinterpret_cast<const UiEvent*>(m.lParam);
                if (e->latest_ticket == 0) {
                    events.push_back(SeenEvent{e->kind, e->text, e->detail, e->payload, e->generation, e->value});
                } else {
                    // A message of the state slot: what it would apply now.
                    for (const UiEvent& w : app.state_event_slot.peek(e->latest_ticket)) {
                        events.push_back(SeenEvent{w.kind, w.text, w.detail, w.payload, w.generation, w.value});
                    }
                }
                if (hold_) {
                    held_.push_back(m);
                    continue;
                }
            }
            DispatchMessageW(&m);
        }
        if (pred()) return true;
        if (GetTickCount64() >= end) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

void HostUnderTest::pump_for(DWORD ms) {
    pump_until([] { return false; }, ms);
}

void HostUnderTest::release_held() {
    std::vector<MSG> queued;
    queued.swap(held_);
    for (MSG& m : queued) {
        if (app.main_window && IsWindow(app.main_window)) {
            DispatchMessageW(&m);
        } else {
            delete reinterpret_cast<UiEvent*>(m.lParam);
        }
    }
}

std::wstring HostUnderTest::status_text() const { return window_text(app.status_label); }
std::wstring HostUnderTest::pc_number_text() const { return window_text(app.pc_number_label); }
std::wstring HostUnderTest::ticket_text() const { return window_text(app.ticket_label); }
std::wstring HostUnderTest::hint_text() const { return window_text(app.hint_caption); }

bool HostUnderTest::saw(UiEventKind kind, const std::wstring& text) const {
    for (const SeenEvent& e : events) {
        if (e.kind == static_cast<std::uint32_t>(kind) && (text.empty() || e.text == text)) return true;
    }
    return false;
}

std::size_t HostUnderTest::count(UiEventKind kind) const {
    std::size_t n = 0;
    for (const SeenEvent& e : events) n += e.kind == static_cast<std::uint32_t>(kind);
    return n;
}

std::string HostUnderTest::last_failure() {
    const std::optional<qor::Json> report = recorder->prepare_report();
    return report ? report->get("code").string_or("") : std::string();
}

bool HostUnderTest::request_operator(const std::string& operator_id) {
    const std::shared_ptr<qor::Connection> connection = app.server_connection();
    if (!connection) return false;
    {
        std::lock_guard lock(app.binding_mutex);
        if (!app.request_state_locked(connection).can_request) return false;
        if (!app.binding.begin_request(operator_id, true)) return false;
        app.session_serial.fetch_add(1);
    }
    return connection->send(qor::Json{{"type", "host.request"}, {"operatorId", operator_id}, {"consent", true}});
}

std::wstring credential_path(const std::wstring& name) { return (credential_folder() / name).wstring(); }

void remove_credentials() {
    for (const std::wstring_view name : {device_id_file_name, device_secret_file_name}) {
        std::error_code ec;
        std::filesystem::remove_all(credential_folder() / name, ec);
    }
}

std::string read_file(const std::wstring& name) {
    std::ifstream in(credential_folder() / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::wstring& name, const std::string& bytes) {
    std::ofstream out(credential_folder() / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace host_server
