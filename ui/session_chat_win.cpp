// The chat component's Windows side: binding, sending through the outbox and
// the chat window "VLNSessionChat211". UI thread only; the outbox's worker is
// the one other thread and is reached through the outbox's own mutex.
#include "ui/session_chat.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/connection.h"
#include "foundation/unique_handle.h"
#include "foundation/utilities.h"
#include "ui/chat_clipboard_win.h"
#include "ui/chat_history_text.h"
#include "ui/chat_outbox.h"
#include "ui/host_window.h"
#include "ui/window_failure.h"

namespace qor::chat211 {
namespace {

constexpr wchar_t kChatWindowClass[] = L"VLNSessionChat211";
constexpr wchar_t kChatTitle[] = L"벨노르 · 채팅";
constexpr wchar_t kFontFace[] = L"나눔스퀘어";

constexpr wchar_t kStatusConnected[] = L"연결됨 · 대화는 지원 종료 시 삭제됩니다.";
constexpr wchar_t kStatusWaitingPeer[] = L"상대방의 채팅 연결을 확인하고 있습니다.";
constexpr wchar_t kStatusUnbound[] = L"원격지원 연결 중에 채팅을 사용할 수 있습니다.";
constexpr wchar_t kStatusRefused[] = L"내용은 1,000자 이내로 입력하고 잠시 후 다시 보내 주세요.";
constexpr wchar_t kHint[] = L"Ctrl+Enter · 보내기    Enter · 줄바꿈";

constexpr int kSendButtonId = 1;
constexpr int kStatusId = 10;
constexpr int kHistoryId = 11;
constexpr int kInputId = 12;
constexpr int kHintId = 13;
constexpr UINT_PTR kExpiryTimer = 1;
// Often enough that a text is marked not confirmed within a second of its
// 15 s time-out.
constexpr UINT kExpiryIntervalMs = 1000;
constexpr UINT_PTR kInputSubclassId = 211;
constexpr UINT_PTR kHistorySubclassId = 212;
constexpr int kInputLimit = 4096;  // UTF-16 units

constexpr COLORREF kDarkColor = RGB(18, 28, 44);
constexpr COLORREF kLightColor = RGB(247, 248, 253);
constexpr COLORREF kInputTextColor = RGB(19, 31, 48);
constexpr COLORREF kDarkTextColor = RGB(238, 244, 252);

void destroy_window(HWND window) noexcept { ::DestroyWindow(window); }
using UniqueWindow = qor::UniqueHandle<HWND, destroy_window>;

std::string new_message_id() { return qor::random_string(32, "0123456789abcdef"); }

int chat_window_dpi(HWND owner) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    if (HMODULE user32 = GetModuleHandleW(L"user32.dll")) {
        auto get_dpi = reinterpret_cast<GetDpiForWindowFn>(
            reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")));
        if (get_dpi) {
            const UINT dpi = get_dpi(owner ? owner : GetDesktopWindow());
            if (dpi >= 1) return static_cast<int>(dpi);
        }
    }
    qor::WindowDc screen(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen.get(), LOGPIXELSX) : 0;
    return dpi >= 1 ? dpi : 96;
}

}  // namespace

struct SessionChat::Impl {
    Impl(int role_value, Clock clock_value) : role(role_value), state(role_value), clock(std::move(clock_value)) {
        if (!clock) clock = [] { return static_cast<std::uint64_t>(GetTickCount64()); };
    }

    bool bound() const noexcept {
        return binding.session_serial != 0 && !binding.requestId.empty() && !binding.sessionId.empty();
    }
    bool connected() const noexcept { return bound() && state.bound() && state.peer_ready(); }
    int scale(int value) const noexcept { return MulDiv(value, dpi, 96); }

    void attach(const SessionStamp& stamp, std::shared_ptr<Connection> new_connection, bool hello);
    void detach();
    void on_payload(const Json& payload, const SessionStamp& stamp);
    void show(HWND owner, bool activate);
    bool send(const Message& message);
    void say_hello();
    void send_from_input();
    void refresh();
    std::vector<HistoryBlock> history_blocks() const;
    void show_history();
    void copy_history_selection();
    void create_window(HWND owner);
    void make_font();
    void layout_window();
    void clear_boxes();
    LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

    static LRESULT CALLBACK chat_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    static LRESULT CALLBACK chat_input_subclass_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                                     UINT_PTR id, DWORD_PTR data);
    static LRESULT CALLBACK chat_history_subclass_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                                       UINT_PTR id, DWORD_PTR data);

    int role;
    ChatState state;
    SessionStamp binding;
    Clock clock;
    // Declared before the window objects: destroyed after them, which joins
    // its worker last.
    BasicOutbox<Connection> outbox;
    std::shared_ptr<Connection> connection;
    UniqueBrush dark_brush;
    UniqueBrush light_brush;
    UniqueFont font;
    int dpi = 96;
    bool self_test = false;
    diagnostics::Recorder* recorder = nullptr;  // not owned
    TestSink test_sink;
    // What the history box shows now, entry by entry.
    std::vector<HistoryBlock> shown_blocks;
    // Children die with the window; their handles are only looked at while
    // it exists.
    UniqueWindow window;
    HWND status_line = nullptr;
    HWND history_box = nullptr;
    HWND input_box = nullptr;
    HWND send_button = nullptr;
    HWND hint_line = nullptr;
};

void SessionChat::Impl::attach(const SessionStamp& stamp, std::shared_ptr<Connection> new_connection, bool hello) {
    if (binding == stamp && connection == new_connection) {
        if (hello && !connected()) say_hello();
        return;
    }
    outbox.detach();
    binding = stamp;
    connection = std::move(new_connection);
    state.reset(stamp);
    shown_blocks.clear();
    clear_boxes();
    if (connection) outbox.attach(connection);
    refresh();
    if (hello) say_hello();
}

void SessionChat::Impl::detach() {
    outbox.detach();
    connection.reset();
    binding = SessionStamp{};
    state.reset(SessionStamp{});
    shown_blocks.clear();
    clear_boxes();
    refresh();
}

void SessionChat::Impl::clear_boxes() {
    if (!window) return;
    if (history_box) SetWindowTextW(history_box, L"");
    if (input_box) SetWindowTextW(input_box, L"");
}

void SessionChat::Impl::on_payload(const Json& payload, const SessionStamp& stamp) {
    if (!bound() || !(binding == stamp)) return;
    const std::optional<Message> message = parse_chat211_payload(payload, role == 0);
    if (!message) return;
    const ChatApplyResult result = SessionChat::apply_incoming(state, *message, clock());
    // The answer goes out before the window is drawn: drawing a long text
    // may take a while and the peer waits for it.
    if (result.reply) send(*result.reply);
    if (result.handled) {
        if (result.show) {
            create_window(nullptr);
            refresh();
            if (!self_test && window) {
                ShowWindow(window.get(), SW_SHOWNOACTIVATE);
                FLASHWINFO flash{};
                flash.cbSize = sizeof flash;
                flash.hwnd = window.get();
                flash.dwFlags = FLASHW_TRAY;
                flash.uCount = 2;
                FlashWindowEx(&flash);
            }
        } else if (result.changed) {
            refresh();
        }
    }
}

void SessionChat::Impl::show(HWND owner, bool activate) {
    create_window(owner);
    if (bound() && !connected()) say_hello();
    refresh();
    if (self_test || !window) return;
    ShowWindow(window.get(), activate ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);
    if (activate) {
        SetForegroundWindow(window.get());
        if (input_box) SetFocus(input_box);
    }
}

bool SessionChat::Impl::send(const Message& message) {
    if (!bound() || message.requestId != binding.requestId || message.sessionId != binding.sessionId) return false;
    const Json envelope{{"type", "relay"},
                        {"channel", "control"},
                        {"sessionId", binding.sessionId},
                        {"payload", build_chat211_payload(message, role == 1)}};
    if (self_test) return test_sink ? test_sink(envelope) : false;
    return outbox.post(envelope);
}

void SessionChat::Impl::say_hello() {
    if (!bound()) return;
    if (const std::optional<Message> hello = state.make_hello(new_message_id(), clock())) send(*hello);
    refresh();
}

void SessionChat::Impl::send_from_input() {
    if (!connected() || !window || !input_box) return;
    const int length = GetWindowTextLengthW(input_box);
    if (length < 1 || length > kInputLimit) return;
    std::wstring wide(static_cast<std::size_t>(length) + 1, L'\0');
    const int read = GetWindowTextW(input_box, wide.data(), length + 1);
    if (read < 1) return;
    wide.resize(static_cast<std::size_t>(read));
    const std::string text = qor::utf16_to_utf8(wide);
    if (text.empty()) return;
    if (const std::optional<Message> message = state.make_text(text, new_message_id(), clock())) {
        send(*message);
        SetWindowTextW(input_box, L"");
        refresh();
    } else if (status_line) {
        SetWindowTextW(status_line, kStatusRefused);
    }
}

void SessionChat::Impl::refresh() {
    if (!window) return;
    const wchar_t* status = (state.bound() && state.peer_ready()) ? kStatusConnected
                            : state.bound()                       ? kStatusWaitingPeer
                                                                  : kStatusUnbound;
    if (status_line) SetWindowTextW(status_line, status);
    const BOOL enable = connected() ? TRUE : FALSE;
    if (input_box) EnableWindow(input_box, enable);
    if (send_button) EnableWindow(send_button, enable);
    show_history();
}

void SessionChat::Impl::show_history() {
    if (!history_box) return;
    std::vector<HistoryBlock> wanted = history_blocks();
    if (wanted == shown_blocks) return;
    if (const std::optional<std::vector<HistoryEdit>> edits = history_edits(shown_blocks, wanted)) {
        for (const HistoryEdit& edit : *edits) {
            SendMessageW(history_box, EM_SETSEL, static_cast<WPARAM>(edit.start),
                         static_cast<LPARAM>(edit.start + edit.length));
            const std::wstring text(edit.text.begin(), edit.text.end());
            SendMessageW(history_box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
        }
    } else {
        const std::u16string all = history_text(wanted);
        SetWindowTextW(history_box, std::wstring(all.begin(), all.end()).c_str());
    }
    const int length = GetWindowTextLengthW(history_box);
    SendMessageW(history_box, EM_SETSEL, static_cast<WPARAM>(length), static_cast<LPARAM>(length));
    SendMessageW(history_box, EM_SCROLLCARET, 0, 0);
    shown_blocks = std::move(wanted);
}

// The selection as the entries were written: the box's own copy would take
// along the zero-width spaces the rendering put in.
void SessionChat::Impl::copy_history_selection() {
    DWORD start = 0;
    DWORD end = 0;
    SendMessageW(history_box, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    if (start >= end) return;  // nothing selected: the clipboard stays as it is
    put_text_on_clipboard(history_box, history_copy_text(shown_blocks, start, end));
}

std::vector<HistoryBlock> SessionChat::Impl::history_blocks() const {
    std::vector<HistoryBlock> blocks;
    blocks.reserve(state.history().size());
    for (const ChatHistoryEntry& entry : state.history()) blocks.push_back(render_history_block(entry, role));
    return blocks;
}

void SessionChat::Impl::make_font() {
    font.reset(CreateFontW(-MulDiv(12, dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, HANGUL_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, kFontFace));
}

void SessionChat::Impl::create_window(HWND owner) {
    if (window) return;
    dpi = chat_window_dpi(owner);
    dark_brush.reset(CreateSolidBrush(kDarkColor));
    light_brush.reset(CreateSolidBrush(kLightColor));
    make_font();

    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &Impl::chat_window_proc;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = kChatWindowClass;
    RegisterClassExW(&window_class);  // a second registration fails harmlessly

    // No owner: the chat stays usable while the main window is minimised.
    HWND created = CreateWindowExW(WS_EX_TOOLWINDOW, kChatWindowClass, kChatTitle,
                                   WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT, scale(520),
                                   scale(540), nullptr, nullptr, instance, this);
    if (!created) return;
    window.reset(created);

    auto child = [&](DWORD ex_style, const wchar_t* window_class_name, const wchar_t* text, DWORD style, int id) {
        return CreateWindowExW(ex_style, window_class_name, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, created,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    };
    status_line = child(0, L"STATIC", L"", SS_CENTERIMAGE | SS_NOPREFIX, kStatusId);
    history_box = child(WS_EX_CLIENTEDGE, L"EDIT", L"",
                        WS_VSCROLL | ES_READONLY | ES_AUTOVSCROLL | ES_MULTILINE, kHistoryId);
    input_box = child(WS_EX_CLIENTEDGE, L"EDIT", L"",
                      WS_VSCROLL | WS_TABSTOP | ES_WANTRETURN | ES_AUTOVSCROLL | ES_MULTILINE, kInputId);
    send_button = child(0, L"BUTTON", L"보내기", WS_TABSTOP | BS_PUSHBUTTON, kSendButtonId);
    hint_line = child(0, L"STATIC", kHint, SS_NOPREFIX, kHintId);
    // The history box starts empty; edits to it are not held to the default
    // limit of 32767 units (the history holds up to 64 KiB of text).
    shown_blocks.clear();
    if (history_box) {
        SendMessageW(history_box, EM_SETLIMITTEXT, 0, 0);
        SetWindowSubclass(history_box, &Impl::chat_history_subclass_proc, kHistorySubclassId,
                          reinterpret_cast<DWORD_PTR>(this));
    }
    if (input_box) {
        SendMessageW(input_box, EM_SETLIMITTEXT, kInputLimit, 0);
        SetWindowSubclass(input_box, &Impl::chat_input_subclass_proc, kInputSubclassId,
                          reinterpret_cast<DWORD_PTR>(this));
    }
    for (HWND control : {status_line, history_box, input_box, send_button, hint_line}) {
        if (control) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), FALSE);
    }
    set_window_icons(created);
    layout_window();
    refresh();
    SetTimer(created, kExpiryTimer, kExpiryIntervalMs, nullptr);
}

void SessionChat::Impl::layout_window() {
    if (!window) return;
    RECT client{};
    GetClientRect(window.get(), &client);
    const int W = client.right - client.left;
    const int H = client.bottom - client.top;
    const int margin = scale(16);
    const int gap = scale(10);
    const int status_h = scale(28);
    const int input_h = scale(66);
    const int button_w = scale(86);
    const int w = std::max(scale(250), W - 2 * margin);
    const int history_top = margin + status_h + gap;
    const int history_h = std::max(scale(80), H - (4 * gap + status_h + 2 * margin + scale(30) + input_h));
    const int y = history_top + history_h + gap;
    if (status_line) MoveWindow(status_line, margin, margin, w, status_h, TRUE);
    if (history_box) MoveWindow(history_box, margin, history_top, w, history_h, TRUE);
    if (input_box) MoveWindow(input_box, margin, y, w - button_w - gap, input_h, TRUE);
    if (send_button) MoveWindow(send_button, margin + w - button_w, y, button_w, input_h, TRUE);
    if (hint_line) MoveWindow(hint_line, margin, y + input_h + gap, w, scale(22), TRUE);
}

LRESULT CALLBACK SessionChat::Impl::chat_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* impl = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!impl) return DefWindowProcW(hwnd, message, wparam, lparam);
    try {
        return impl->handle(hwnd, message, wparam, lparam);
    } catch (...) {
        report_window_failure(impl->recorder, impl->status_line);
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
}

LRESULT SessionChat::Impl::handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_DESTROY:
        KillTimer(hwnd, kExpiryTimer);
        // Also reached from window.reset(), which has let go of the handle
        // already.
        if (window.get() == hwnd) window.release();
        status_line = history_box = input_box = send_button = hint_line = nullptr;
        return 0;
    case WM_CLOSE:
        // The conversation stays; only close() at shut-down destroys it.
        ShowWindow(hwnd, SW_HIDE);
        return 0;
    case WM_ERASEBKGND: {
        RECT client{};
        GetClientRect(hwnd, &client);
        FillRect(reinterpret_cast<HDC>(wparam), &client, dark_brush.get());
        return 1;
    }
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        info->ptMinTrackSize.x = scale(400);
        info->ptMinTrackSize.y = scale(400);
        return 0;
    }
    case WM_COMMAND:
        if (LOWORD(wparam) == kSendButtonId) send_from_input();
        return 0;
    case WM_TIMER:
        if (wparam == kExpiryTimer) {
            state.expire(clock());
            refresh();
        }
        return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC: {
        const HDC dc = reinterpret_cast<HDC>(wparam);
        if (reinterpret_cast<HWND>(lparam) == input_box) {
            SetTextColor(dc, kInputTextColor);
            SetBkColor(dc, kLightColor);
            return reinterpret_cast<LRESULT>(light_brush.get());
        }
        SetTextColor(dc, kDarkTextColor);
        SetBkColor(dc, kDarkColor);
        return reinterpret_cast<LRESULT>(dark_brush.get());
    }
    case WM_DPICHANGED: {
        dpi = HIWORD(wparam);
        if (dpi < 1) dpi = 96;
        // The font follows the window to the new scale like the layout does.
        make_font();
        for (HWND control : {status_line, history_box, input_box, send_button, hint_line}) {
            if (control) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), TRUE);
        }
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        if (suggested) {
            SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOACTIVATE | SWP_NOZORDER);
        }
        layout_window();
        return 0;
    }
    case WM_SIZE:
        layout_window();
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT CALLBACK SessionChat::Impl::chat_input_subclass_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                                             UINT_PTR, DWORD_PTR data) {
    auto* impl = reinterpret_cast<Impl*>(data);
    const bool control_held = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    if (message == WM_KEYDOWN && wparam == VK_RETURN && control_held) {
        if (impl) impl->send_from_input();
        return 0;
    }
    // Ctrl+Enter also arrives as a character, a line feed from the keyboard
    // translation (a carriage return from some input methods): neither may
    // put a line break into the box that was just emptied.
    if (message == WM_CHAR && (wparam == 13 || wparam == 10) && control_held) return 0;
    if (message == WM_NCDESTROY) RemoveWindowSubclass(hwnd, &Impl::chat_input_subclass_proc, kInputSubclassId);
    return DefSubclassProc(hwnd, message, wparam, lparam);
}

// Ctrl+C, Ctrl+Insert and the context menu's copy all reach the box as
// WM_COPY; the box is read-only, so a cut only copies.
LRESULT CALLBACK SessionChat::Impl::chat_history_subclass_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                                               UINT_PTR, DWORD_PTR data) {
    auto* impl = reinterpret_cast<Impl*>(data);
    if ((message == WM_COPY || message == WM_CUT) && impl) {
        try {
            impl->copy_history_selection();
        } catch (...) {
            report_window_failure(impl->recorder, impl->status_line);
        }
        return 0;
    }
    if (message == WM_NCDESTROY) RemoveWindowSubclass(hwnd, &Impl::chat_history_subclass_proc, kHistorySubclassId);
    return DefSubclassProc(hwnd, message, wparam, lparam);
}

SessionChat::SessionChat(int role) : SessionChat(role, Clock{}) {}

SessionChat::SessionChat(int role, Clock clock) : impl_(std::make_unique<Impl>(role, std::move(clock))) {}

SessionChat::~SessionChat() = default;

void SessionChat::attach(const SessionStamp& stamp, std::shared_ptr<Connection> connection, bool say_hello) {
    impl_->attach(stamp, std::move(connection), say_hello);
}

void SessionChat::attach(const SessionSnapshot& snapshot, std::shared_ptr<Connection> connection, bool say_hello) {
    attach(SessionStamp{snapshot.requestId, snapshot.sessionId, snapshot.generation}, std::move(connection),
           say_hello);
}

void SessionChat::detach() { impl_->detach(); }

bool SessionChat::ready() const { return impl_->connected(); }

bool SessionChat::attached() const { return impl_->bound(); }

void SessionChat::on_payload(const Json& payload, const SessionStamp& stamp) { impl_->on_payload(payload, stamp); }

void SessionChat::on_payload(const Json& payload, const SessionSnapshot& snapshot) {
    on_payload(payload, SessionStamp{snapshot.requestId, snapshot.sessionId, snapshot.generation});
}

void SessionChat::show(HWND owner, bool activate) { impl_->show(owner, activate); }

void SessionChat::close() {
    impl_->detach();
    impl_->window.reset();
}

void SessionChat::set_failure_recorder(diagnostics::Recorder* recorder) { impl_->recorder = recorder; }

bool SessionChat::pre_translate(const MSG* message) {
    HWND window = impl_->window.get();
    if (!message || !window || !IsWindowVisible(window)) return false;
    return IsDialogMessageW(window, const_cast<MSG*>(message)) != FALSE;
}

void SessionChat::set_test_sink(TestSink sink) {
    impl_->self_test = true;
    impl_->test_sink = std::move(sink);
}

HWND SessionChat::window() const { return impl_->window.get(); }

const ChatState& SessionChat::state() const { return impl_->state; }

}  // namespace qor::chat211
