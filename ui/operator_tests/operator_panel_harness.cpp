#include "ui/operator_tests/operator_panel_harness.h"

#include <commctrl.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "foundation/utilities.h"
#include "ui/operator_grades.h"

namespace operator_tests {

namespace {

constexpr wchar_t kWindowClass[] = L"vlnOperatorPanelTest";
constexpr int kWindowWidth = 920;
constexpr int kWindowHeight = 684;

HWND child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h, int id,
           DWORD ex_style = 0) {
    return CreateWindowExW(ex_style, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

HFONT make_font(int points, int weight) {
    return CreateFontW(-MulDiv(points, 96, 72), 0, 0, 0, weight, FALSE, FALSE, FALSE, HANGUL_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, FF_SWISS, L"나눔스퀘어");
}

std::string random_hex(std::size_t n) { return qor::random_string(n, "0123456789abcdef"); }

}  // namespace

std::string env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) throw std::runtime_error(std::string("not set: ") + name + " (run-operator-tests.sh sets it)");
    return value;
}

qor::ServerEndpoint dev_server_endpoint() {
    qor::ServerEndpoint endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.tls_name = "localhost";
    endpoint.port = static_cast<std::uint16_t>(std::stoi(env("VLN_TEST_LINE_PORT")));
    endpoint.ca_file = qor::utf8_to_utf16(env("VLN_TEST_PKI") + "/ca.pem");
    return endpoint;
}

void load_test_fonts() {
    const std::wstring dir = qor::utf8_to_utf16(env("VLN_TEST_FONTS"));
    for (const wchar_t* file : {L"NanumSquareR.ttf", L"NanumSquareB.ttf", L"NanumSquareEB.ttf"}) {
        AddFontResourceExW((dir + L"/" + file).c_str(), FR_PRIVATE, nullptr);
    }
}

DevControl::DevControl() : connection_(std::make_shared<qor::Connection>()) {
    std::string error;
    if (!connection_->connect(dev_server_endpoint(), error)) throw std::runtime_error("dev control: " + error);
}

qor::Json DevControl::call(const qor::Json& message, const std::string& reply_type) {
    if (!connection_->send(message)) throw std::runtime_error("dev control: send failed");
    for (;;) {
        qor::Json reply;
        std::string error;
        if (!connection_->receive(reply, error)) throw std::runtime_error("dev control: " + error);
        const std::string type = reply.get("type").string_or("");
        if (type == reply_type) return reply;
        if (type == "error") throw std::runtime_error("dev control: " + reply.dump());
    }
}

void DevControl::grades_mode(const std::string& mode, int delay_ms) {
    call(qor::Json{{"type", qor::Json("dev.grades.mode")}, {"mode", qor::Json(mode)}, {"delayMs", qor::Json(delay_ms)}});
}

std::vector<qor::Json> DevControl::host_requests(const std::string& device_id) {
    const qor::Json stats = call(qor::Json{{"type", qor::Json("dev.operators.stats")}}, "dev.operators.stats");
    std::vector<qor::Json> out;
    for (const qor::Json& r : stats.get("hostRequests").as_array()) {
        if (r.get("deviceId").string_or("") == device_id) out.push_back(r);
    }
    return out;
}

int DevControl::grade_calls() {
    return call(qor::Json{{"type", qor::Json("dev.operators.stats")}}, "dev.operators.stats")
            .get("gradeCalls")
            .int_or(-1);
}

Harness::Harness() {
    app = std::make_unique<HostApp>(nullptr, std::nullopt, nullptr);
    panel = std::make_unique<OperatorPanel>(*app);

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Harness::window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = kWindowClass;
    RegisterClassExW(&wc);
    window = CreateWindowExW(0, kWindowClass, L"벨노르 원격지원", WS_POPUP | WS_VISIBLE, 0, 0, kWindowWidth,
                             kWindowHeight, nullptr, nullptr, wc.hInstance, this);
    if (!window) throw std::runtime_error("test window");
    app->main_window = window;
    create_controls();
    panel->refresh_operator_cards();
    UpdateWindow(window);
}

Harness::~Harness() {
    if (connection_) connection_->cancel();
    if (reader_.joinable()) reader_.join();
    {
        std::lock_guard lock(app->connection_mutex);
        app->active_connection.reset();
    }
    if (window) DestroyWindow(window);
    app->main_window = nullptr;
    app->tooltip_window = nullptr;
    app->card_windows.fill(nullptr);
    app->small_font = app->card_font = app->card_bold_font = nullptr;
    panel.reset();
    app.reset();
    MSG m;
    while (PeekMessageW(&m, nullptr, WM_HOST_UI_EVENT, WM_HOST_UI_EVENT, PM_REMOVE)) {
        delete reinterpret_cast<UiEvent*>(m.lParam);
    }
}

void Harness::create_controls() {
    fonts_.emplace_back(make_font(10, FW_NORMAL));
    fonts_.emplace_back(make_font(9, FW_NORMAL));
    fonts_.emplace_back(make_font(15, FW_BOLD));
    app->card_font = fonts_[0].get();
    app->small_font = fonts_[1].get();
    app->card_bold_font = fonts_[2].get();

    HostApp& a = *app;
    a.pc_number_label = child(window, L"STATIC", L"--- ---", SS_CENTER, 176, 120, 262, 44, 201);
    a.copy_button = child(window, L"BUTTON", L"PC·접수번호 복사", BS_PUSHBUTTON | WS_DISABLED, 450, 126, 150, 30, 101);
    a.operator_list_caption = child(window, L"STATIC", L"상담원 선택", SS_NOPREFIX, 29, 181, 715, 22, 202);
    a.refresh_button = child(window, L"BUTTON", L"새로고침", BS_PUSHBUTTON | WS_DISABLED, 754, 179, 138, 26, 107);
    a.search_box = child(window, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL | WS_DISABLED, 28, 209, 405, 29, 110,
                         WS_EX_CLIENTEDGE);
    SendMessageW(a.search_box, EM_LIMITTEXT, 128, 0);
    a.result_label = child(window, L"STATIC", L"검색 결과 0명 · 1 / 1페이지", SS_CENTERIMAGE | SS_NOPREFIX | SS_CENTER,
                           440, 209, 255, 29, 203);
    a.previous_page_button = child(window, L"BUTTON", L"이전", BS_PUSHBUTTON | WS_DISABLED, 705, 209, 87, 29, 111);
    a.next_page_button = child(window, L"BUTTON", L"다음", BS_PUSHBUTTON | WS_DISABLED, 805, 209, 87, 29, 112);
    for (int i = 0; i < 10; ++i) {
        a.card_windows[static_cast<std::size_t>(i)] =
                child(window, L"BUTTON", L"상담원 대기 · 오프라인", BS_OWNERDRAW | WS_DISABLED, 28 + 174 * (i % 5),
                      248 + 110 * (i / 5), 168, 104, 300 + i);
    }
    a.hint_caption = child(window, L"STATIC", L"상담원 클릭 → 확인 → 지원 요청", SS_CENTERIMAGE | SS_NOPREFIX, 29, 526,
                           412, 36, 204);
    a.chat_button = child(window, L"BUTTON", L"채팅", BS_PUSHBUTTON | WS_DISABLED, 455, 526, 139, 36, 114);
    a.cancel_request_button = child(window, L"BUTTON", L"요청 취소", BS_PUSHBUTTON | WS_DISABLED, 754, 526, 138, 36, 108);
    a.status_label = child(window, L"STATIC", L"서버에 연결하는 중입니다.", SS_NOPREFIX, 40, 600, 840, 24, 205);
    EnumChildWindows(
            window,
            [](HWND c, LPARAM font) -> BOOL {
                SendMessageW(c, WM_SETFONT, static_cast<WPARAM>(font), TRUE);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(fonts_[0].get()));

    a.tooltip_window = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                                       CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window, nullptr,
                                       GetModuleHandleW(nullptr), nullptr);
    for (HWND card : a.card_windows) {
        TOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = window;
        tool.uId = reinterpret_cast<UINT_PTR>(card);
        tool.lpszText = const_cast<wchar_t*>(L"아직 접속하지 않은 상담원 자리입니다.");
        SendMessageW(a.tooltip_window, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

LRESULT CALLBACK Harness::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
    }
    auto* self = reinterpret_cast<Harness*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self || !self->panel) {
        if (message == WM_HOST_UI_EVENT) delete reinterpret_cast<UiEvent*>(lparam);
        return DefWindowProcW(window, message, wparam, lparam);
    }
    return self->handle(window, message, wparam, lparam);
}

// The routing that the host's main window procedure gives the picker.
LRESULT Harness::handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    OperatorPanel& p = *panel;
    switch (message) {
    case WM_DRAWITEM:
        if (p.draw_operator_card(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam))) return TRUE;
        break;
    case WM_COMMAND: {
        const int id = LOWORD(wparam);
        const int code = HIWORD(wparam);
        if (id >= 300 && id <= 309 && code == BN_CLICKED) p.on_operator_click(id - 300);
        if (id == 111 && code == BN_CLICKED) p.step_operator_page(false);
        if (id == 112 && code == BN_CLICKED) p.step_operator_page(true);
        if (id == 110 && code == EN_CHANGE) p.on_search_changed();
        if (id == 107 && code == BN_CLICKED) p.request_operator_list();
        return 0;
    }
    case WM_TIMER:
        if (wparam == operator_picker::deferred_list_timer) p.on_deferred_list_timer();
        if (wparam == operator_picker::card_pulse_timer) p.pulse_cards();
        return 0;
    case WM_HOST_UI_EVENT:
        on_event(std::unique_ptr<UiEvent>(reinterpret_cast<UiEvent*>(lparam)));
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Kinds 4 and 5 as the host's event dispatcher hands them over.
void Harness::on_event(std::unique_ptr<UiEvent> event) {
    HostApp& a = *app;
    if (event->generation != 0 && !a.connection_gate.is_current(event->generation)) return;
    if (event->kind == static_cast<std::uint32_t>(UiEventKind::operator_list)) {
        panel->apply_operator_list(event->payload);
    } else if (event->kind == static_cast<std::uint32_t>(UiEventKind::grades_result)) {
        if (!a.registered.load() || a.session_live.load() || panel->list_interaction_pending()) return;
        if (event->payload.get("lookup").string_or("") != std::to_string(a.grades_serial)) return;
        std::optional<GradeMap> grades = parse_grades_result(event->payload.get("result"), a.known_grade_ids);
        if (grades && a.operator_list.apply_grades(std::move(*grades))) {
            ++a.operator_list_version;
            panel->refresh_operator_cards();
        }
    }
}

void Harness::register_host() {
    connection_ = std::make_shared<qor::Connection>();
    std::string error;
    if (!connection_->connect(dev_server_endpoint(), error)) throw std::runtime_error("connect: " + error);
    device_id = random_hex(64);
    const qor::Json reg{{"type", qor::Json("host.register")},
                        {"protocol", qor::Json("vln-remote-v1")},
                        {"directTransport", qor::Json(1)},
                        {"directRetryVersion", qor::Json(1)},
                        {"fileRelayVersion", qor::Json(1)},
                        {"folderTransferVersion", qor::Json(1)},
                        {"fileStatusVersion", qor::Json(1)},
                        {"fileControlVersion", qor::Json(1)},
                        {"rebootResume", qor::Json(0)},
                        {"clientVersion", qor::Json("2.3.9")},
                        {"deviceName", qor::Json("operator-tests")},
                        {"deviceId", qor::Json(device_id)},
                        {"deviceSecret", qor::Json(random_hex(64))}};
    if (!connection_->send(reg)) throw std::runtime_error("register: send");
    qor::Json registered;
    do {
        if (!connection_->receive(registered, error)) throw std::runtime_error("register: " + error);
    } while (registered.get("type").string_or("") != "host.registered");

    HostApp& a = *app;
    generation = a.connection_gate.begin_generation();
    a.connection_gate.record_register_sent(generation, true);
    a.connection_gate.mark_registered(generation);
    a.connection_generation = generation;
    {
        std::lock_guard lock(a.registration_mutex);
        a.registration_generation = generation;
        a.pc_number = registered.get("supportId").string_or("");
    }
    {
        std::lock_guard lock(a.connection_mutex);
        a.active_connection = connection_;
    }
    a.session_serial.fetch_add(1);
    a.registered = true;
    set_window_text(a.pc_number_label, qor::utf8_to_utf16(registered.get("supportId").string_or("")));

    // What the host does with "host.registered" for the list.
    ++a.grades_serial;
    a.known_grade_ids.clear();
    a.grades_refresh_due = 0;
    a.grades_earliest = 0;
    a.operator_list.apply_grades(GradeMap{});
    a.deferred_operator_list.reset();
    KillTimer(window, operator_picker::deferred_list_timer);
    panel->apply_operator_list(qor::Json{{"operators", qor::Json(qor::Json::Elements{})}});
    panel->apply_operator_list(qor::Json{{"maxSessions", registered.get("maxSessions")},
                                         {"maxOperators", registered.get("maxOperators")}});
    reader_ = std::thread([this, c = connection_, g = generation] { read_server(c, g); });
    connection_->send(build_operator_list_request());
}

void Harness::read_server(std::shared_ptr<qor::Connection> connection, std::uint64_t g) {
    for (;;) {
        qor::Json message;
        std::string error;
        try {
            if (!connection->receive(message, error)) return;
        } catch (...) {
            return;
        }
        if (message.get("type").string_or("") == "host.operators") {
            app->post_json_event(UiEventKind::operator_list, message, g, 0);
        }
    }
}

bool Harness::pump_until(const std::function<bool()>& done, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

void Harness::pump_for(int ms) {
    pump_until([] { return false; }, ms);
}

std::wstring Harness::text_of(HWND w) const {
    wchar_t buffer[1024] = {};
    GetWindowTextW(w, buffer, 1024);
    return buffer;
}

std::string Harness::card_operator_name(int i) const {
    const qor::Json* entry = app->operator_list.slot(static_cast<std::size_t>(i));
    return entry ? entry->get("name").string_or("") : "";
}

std::vector<std::string> Harness::base_ids() const {
    std::vector<std::string> ids;
    for (const qor::Json& e : app->operator_list.operators()) ids.push_back(e.get("id").string_or(""));
    return ids;
}

bool Harness::save_screenshot(const std::wstring& path) const {
    RECT r{};
    GetWindowRect(window, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    qor::WindowDc screen(nullptr);
    qor::UniqueDc memory(CreateCompatibleDC(screen.get()));
    qor::UniqueBitmap bitmap(CreateCompatibleBitmap(screen.get(), w, h));
    if (!memory || !bitmap) return false;
    {
        qor::SelectedObject selected(memory.get(), bitmap.get());
        BitBlt(memory.get(), 0, 0, w, h, screen.get(), r.left, r.top, SRCCOPY);
    }
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = w;
    info.biHeight = h;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    const int stride = (w * 3 + 3) & ~3;
    std::vector<char> pixels(static_cast<std::size_t>(stride) * h);
    if (!GetDIBits(memory.get(), bitmap.get(), 0, h, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
                   DIB_RGB_COLORS)) {
        return false;
    }
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    std::ofstream out(std::filesystem::path(path), std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&info), sizeof info);
    out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
    return static_cast<bool>(out);
}

HWND wait_for_message_box(DWORD ui_thread, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        HWND found = nullptr;
        EnumThreadWindows(
                ui_thread,
                [](HWND w, LPARAM out) -> BOOL {
                    wchar_t cls[32] = {};
                    GetClassNameW(w, cls, 32);
                    if (std::wstring(cls) == L"#32770" && IsWindowVisible(w)) {
                        *reinterpret_cast<HWND*>(out) = w;
                        return FALSE;
                    }
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&found));
        if (found) return found;
        if (std::chrono::steady_clock::now() >= deadline) return nullptr;
        Sleep(20);
    }
}

std::vector<std::wstring> child_texts(HWND window) {
    std::vector<std::wstring> texts;
    EnumChildWindows(
            window,
            [](HWND c, LPARAM out) -> BOOL {
                wchar_t text[1024] = {};
                GetWindowTextW(c, text, 1024);
                reinterpret_cast<std::vector<std::wstring>*>(out)->push_back(text);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&texts));
    return texts;
}

}  // namespace operator_tests
