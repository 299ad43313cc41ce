// The control dispatcher on a real desktop: Wine on an X display of its own
// (control_dispatch_desk.sh), with the real SendInput, SetCursorPos,
// mouse_event, clipboard, desktop probes, tool launcher and broker client.
// The session and the picture are a test host's; what the X side sees is
// read back with xdotool and xclip, run through /bin/sh from inside Wine.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/session_codecs.h"
#include "host/host_app.h"
#include "screen/clipboard_win.h"
#include "screen/control_dispatch.h"
#include "screen/control_dispatch_desk_testing_win.h"
#include "screen/control_dispatch_host_win.h"
#include "screen/control_dispatch_testing.h"
#include "screen/control_dispatch_win.h"
#include "screen/key_state_win.h"
#include "screen/support_tools.h"
#include "uac/broker_client.h"

namespace qor {
namespace {

// The display is 1280x800 with one monitor.
constexpr ScreenGeometry kMonitor{0, 0, 0, 1280, 800};

using namespace desk;

// ---- a window that records what the mouse does to it ----

std::vector<std::string>* g_clicks = nullptr;

LRESULT CALLBACK target_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    const auto note = [&](const char* what) {
        if (g_clicks) {
            g_clicks->push_back(std::string(what) + " " + std::to_string(static_cast<short>(LOWORD(lparam))) + "," +
                                std::to_string(static_cast<short>(HIWORD(lparam))));
        }
    };
    switch (message) {
        case WM_LBUTTONDOWN: note("left_down"); return 0;
        case WM_LBUTTONUP: note("left_up"); return 0;
        case WM_RBUTTONDOWN: note("right_down"); return 0;
        case WM_RBUTTONUP: note("right_up"); return 0;
        case WM_MOUSEWHEEL:
            if (g_clicks) g_clicks->push_back("wheel " + std::to_string(GET_WHEEL_DELTA_WPARAM(wparam)));
            return 0;
        default: return DefWindowProcW(window, message, wparam, lparam);
    }
}

HWND make_window(const wchar_t* cls, int x, int y, int width, int height) {
    const HWND window = CreateWindowExW(WS_EX_TOPMOST, cls, L"", WS_POPUP | WS_VISIBLE, x, y, width, height, nullptr,
                                        nullptr, GetModuleHandleW(nullptr), nullptr);
    SetForegroundWindow(window);
    pump(150);
    return window;
}

// ---- the test host: the real platform, the real key sink and broker client ----

class DeskHost : public testing::FakeControlHost {
public:
    explicit DeskHost(HWND owner) : windows_(owner, [] { return false; }) {
        show_picture(kMonitor);
    }
    ControlPlatform& platform() override { return windows_; }
    KeyState& key_state() override { return real_keys; }
    bool broker_connected() override { return broker_.is_connected(); }
    Json broker_request(const Json& request) override {
        broker_requests.push_back(request);
        return broker_.request(request);
    }
    void send(std::string_view kind, Json extra = Json(Json::Members{})) {
        dispatch_control(*this, picture_payload(kind, std::move(extra)), stamp);
    }
    void key(int vk, bool up) { send(up ? "key.up" : "key.down", Json{{"vk", vk}}); }

    KeyState real_keys{send_input_key_sink()};

private:
    WindowsControlPlatform windows_;
    uac::BrokerClient broker_;
};

// An edit box in the foreground on a thread of its own, as the customer's
// program would be: a copy request waits on the delivering thread, which
// must not be the one that has to handle the Ctrl+C.
class ForegroundEdit {
public:
    explicit ForegroundEdit(std::wstring text) {
        thread_ = std::thread([this, text] {
            thread_id_ = GetCurrentThreadId();
            window_ = CreateWindowExW(WS_EX_TOPMOST, L"EDIT", text.c_str(), WS_POPUP | WS_VISIBLE | ES_AUTOHSCROLL,
                                      400, 300, 400, 40, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
            SetForegroundWindow(window_);
            SetFocus(window_);
            SendMessageW(window_, EM_SETSEL, 0, -1);
            ready_ = true;
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            DestroyWindow(window_);
        });
        while (!ready_) Sleep(5);
        // A copy request needs the box in the foreground with the focus,
        // which the X server hands over a little after the window appears.
        for (const ULONGLONG end = GetTickCount64() + 2000; !focused() && GetTickCount64() < end;) Sleep(5);
    }
    ~ForegroundEdit() {
        PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
        thread_.join();
    }

private:
    bool focused() const {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        return GetForegroundWindow() == window_ && GetGUIThreadInfo(thread_id_, &info) && info.hwndFocus == window_;
    }

    std::thread thread_;
    std::atomic<bool> ready_{false};
    DWORD thread_id_ = 0;
    HWND window_ = nullptr;
};

class DeskTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        WNDCLASSW target{};
        target.lpfnWndProc = target_proc;
        target.hInstance = GetModuleHandleW(nullptr);
        target.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        target.lpszClassName = L"vlnControlDeskTarget";
        RegisterClassW(&target);
    }
    void SetUp() override {
        ASSERT_FALSE(unix_work_folder().empty()) << "run through control_dispatch_desk.sh";
        owner = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        host = std::make_unique<DeskHost>(owner);
        g_clicks = &clicks;
    }
    void TearDown() override {
        g_clicks = nullptr;
        host.reset();
        for (HWND w : windows) DestroyWindow(w);
        DestroyWindow(owner);
        pump(50);
    }
    HWND target(int x, int y, int width, int height) {
        windows.push_back(make_window(L"vlnControlDeskTarget", x, y, width, height));
        return windows.back();
    }
    HWND edit(const wchar_t* text) {
        const HWND window = CreateWindowExW(WS_EX_TOPMOST, L"EDIT", text, WS_POPUP | WS_VISIBLE | ES_AUTOHSCROLL, 400,
                                            300, 400, 40, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        windows.push_back(window);
        SetForegroundWindow(window);
        SetFocus(window);
        pump(150);
        return window;
    }
    static std::wstring text_of(HWND window) {
        wchar_t text[512] = {};
        GetWindowTextW(window, text, 512);
        return text;
    }

    HWND owner = nullptr;
    std::unique_ptr<DeskHost> host;
    std::vector<HWND> windows;
    std::vector<std::string> clicks;
};

TEST_F(DeskTest, PointerLandsInMonitorPixelsClampedToTheMonitor) {
    struct Case {
        Json x, y;
        std::pair<int, int> expected;
    } cases[] = {
        {Json(-5), Json(100000), {0, 799}},
        {Json(640), Json(400), {640, 400}},
        {Json(1e10), Json(12.7), {1279, 12}},
    };
    for (const Case& c : cases) {
        host->send("mouse.move", Json{{"x", c.x}, {"y", c.y}});
        pump(30);
        EXPECT_EQ(x_pointer(), c.expected) << c.x.dump() << "," << c.y.dump();
        POINT cursor{};
        GetCursorPos(&cursor);
        EXPECT_EQ((std::pair<int, int>{cursor.x, cursor.y}), c.expected);
    }
}

TEST_F(DeskTest, ClicksReachTheWindowUnderThePointer) {
    target(100, 100, 300, 200);
    host->send("mouse.down", Json{{"x", 150}, {"y", 160}});
    host->send("mouse.up", Json{{"x", 150}, {"y", 160}});
    host->send("mouse.down", Json{{"x", 160}, {"y", 170}, {"button", "right"}});
    host->send("mouse.up", Json{{"x", 160}, {"y", 170}, {"button", "right"}});
    host->send("mouse.down", Json{{"x", 170}, {"y", 180}, {"button", "middle"}});
    host->send("mouse.up", Json{{"x", 170}, {"y", 180}, {"button", "middle"}});
    host->send("mouse.wheel", Json{{"x", 5}, {"y", 5}, {"delta", 5000}});
    pump_until([&] { return clicks.size() >= 7; });
    EXPECT_EQ(clicks, (std::vector<std::string>{"left_down 50,60", "left_up 50,60", "right_down 60,70",
                                                "right_up 60,70", "left_down 70,80", "left_up 70,80",
                                                "wheel 1200"}));
    EXPECT_EQ(x_pointer(), (std::pair<int, int>{170, 180})) << "the wheel leaves the pointer where it was";
}

TEST_F(DeskTest, InputForAnotherPictureChangesNothing) {
    target(100, 100, 300, 200);
    host->send("mouse.move", Json{{"x", 20}, {"y", 30}});
    pump(30);
    const std::string token = host->capture_shared.capture_token;

    host->send("mouse.down", Json{{"x", 150}, {"y", 150}, {"captureToken", std::string(64, 'f')}});
    host->send("mouse.down", Json{{"x", 150}, {"y", 150}, {"captureToken", token.substr(1)}});
    host->send("key.down", Json{{"vk", VK_SHIFT}, {"captureToken", std::string(64, 'f')}});
    pump(100);
    EXPECT_TRUE(clicks.empty());
    EXPECT_EQ(x_pointer(), (std::pair<int, int>{20, 30}));
    EXPECT_FALSE(key_is_down(VK_SHIFT));
    EXPECT_EQ(host->capture_shared.capture_token, token) << "a foreign token keeps the picture";

    host->send("mouse.down", Json{{"x", 150}, {"y", 150}, {"expectedDesktop", "uac"}});
    pump(100);
    EXPECT_TRUE(clicks.empty());
    EXPECT_EQ(x_pointer(), (std::pair<int, int>{20, 30}));
    EXPECT_TRUE(host->capture_shared.capture_token.empty()) << "the wrong desktop asks for a new picture";
    host->show_picture(kMonitor);
    host->send("mouse.down", Json{{"x", 150}, {"y", 150}, {"captureToken", token}});
    pump(100);
    EXPECT_TRUE(clicks.empty()) << "the old token stays worthless";
}

TEST_F(DeskTest, TypedKeysArriveAsCharacters) {
    const HWND box = edit(L"");
    host->key(VK_SHIFT, false);
    host->key('H', false);
    host->key('H', true);
    host->key(VK_SHIFT, true);
    for (const int vk : {int{'I'}, VK_SPACE, int{'4'}, int{'2'}, VK_OEM_MINUS}) {
        host->key(vk, false);
        host->key(vk, true);
    }
    host->key(VK_BACK, false);
    host->key(VK_BACK, true);
    pump_until([&] { return text_of(box) == L"Hi 42"; });
    EXPECT_EQ(text_of(box), L"Hi 42");
    EXPECT_FALSE(host->real_keys.is_pressed(VK_SHIFT));
}

TEST_F(DeskTest, HeldKeysAreReleasedOnRequestOnLocalConfirmationAndOnDisconnect) {
    const auto hold_shift_and_control = [&] {
        host->key(VK_SHIFT, false);
        host->key(VK_CONTROL, false);
        pump(30);
        ASSERT_TRUE(key_is_down(VK_SHIFT));
        ASSERT_TRUE(key_is_down(VK_CONTROL));
    };
    hold_shift_and_control();
    dispatch_control(*host, Json{{"kind", "keys.release"}}, host->stamp);
    pump(30);
    EXPECT_FALSE(key_is_down(VK_SHIFT));
    EXPECT_FALSE(key_is_down(VK_CONTROL));

    hold_shift_and_control();
    set_local_confirmation(*host, true, "고객이 원격지원 진단을 확인하고 있습니다.");
    pump(30);
    EXPECT_FALSE(key_is_down(VK_SHIFT));
    EXPECT_FALSE(key_is_down(VK_CONTROL));
    EXPECT_EQ(host->sent_of("screen.file.confirmation").size(), 1u);
    // Paused: neither keys nor the mouse get through.
    host->show_picture(kMonitor);
    host->send("mouse.move", Json{{"x", 333}, {"y", 222}});
    host->key(VK_SHIFT, false);
    pump(30);
    EXPECT_NE(x_pointer(), (std::pair<int, int>{333, 222}));
    EXPECT_FALSE(key_is_down(VK_SHIFT));
    set_local_confirmation(*host, false, "");
    host->show_picture(kMonitor);

    // The network worker's clean-up releases HostApp's own key state.
    auto app = std::make_unique<HostApp>(nullptr, std::nullopt, nullptr);
    app->key_state.inject(VK_SHIFT, 0x2A, false, false);
    pump(30);
    ASSERT_TRUE(key_is_down(VK_SHIFT));
    release_host_keys(*app);
    pump(30);
    EXPECT_FALSE(key_is_down(VK_SHIFT));
}

TEST_F(DeskTest, ClipboardGetReadsWhatTheXSideSet) {
    set_x_clipboard("X 쪽 글 123");
    pump(300);
    host->send("clipboard.get", Json{{"token", "get-1"}});
    ASSERT_EQ(host->sent.size(), 1u);
    EXPECT_EQ(host->sent[0],
              (Json{{"kind", "clipboard.result"}, {"token", "get-1"}, {"ok", true}, {"text", "X 쪽 글 123"}}));
}

TEST_F(DeskTest, ClipboardPasteReachesTheXSideAndTheWindow) {
    const HWND box = edit(L"");
    host->send("clipboard.paste", Json{{"token", "paste-1"}, {"text", "붙여넣기 OK"}});
    pump_until([&] { return !text_of(box).empty(); });
    ASSERT_EQ(host->sent.size(), 1u);
    EXPECT_EQ(host->sent[0], (Json{{"kind", "clipboard.result"}, {"token", "paste-1"}, {"ok", true}}));
    EXPECT_EQ(x_clipboard(), "붙여넣기 OK");
    EXPECT_EQ(text_of(box), L"붙여넣기 OK");
    EXPECT_FALSE(key_is_down(VK_CONTROL));
}

TEST_F(DeskTest, ClipboardCopyReturnsTheSelection) {
    const ForegroundEdit box(L"고른 글 copy");
    host->send("clipboard.copy", Json{{"token", "copy-1"}});
    ASSERT_EQ(host->sent.size(), 1u);
    EXPECT_EQ(host->sent[0],
              (Json{{"kind", "clipboard.result"}, {"token", "copy-1"}, {"ok", true}, {"text", "고른 글 copy"}}));
}

TEST_F(DeskTest, ClipboardPrimitivesNeverWriteUnacceptableText) {
    ASSERT_EQ(set_clipboard_text(owner, "kept"), kClipboardSet);
    EXPECT_EQ(set_clipboard_text(owner, std::string("a\0b", 3)), kClipboardRefused);
    EXPECT_EQ(set_clipboard_text(owner, std::string(65537, 'x')), kClipboardRefused);
    EXPECT_EQ(set_clipboard_text(owner, "\xff\xfe"), kClipboardRefused);
    std::string text;
    ASSERT_TRUE(get_clipboard_text(owner, text));
    EXPECT_EQ(text, "kept");

    ASSERT_EQ(set_clipboard_text(owner, std::string(65536, 'y')), kClipboardSet);
    ASSERT_TRUE(get_clipboard_text(owner, text));
    EXPECT_EQ(text.size(), 65536u);
    ASSERT_EQ(set_clipboard_text(owner, ""), kClipboardSet);
    ASSERT_TRUE(get_clipboard_text(owner, text));
    EXPECT_EQ(text, "");

    // A bitmap only: no text to read.
    ASSERT_TRUE(open_clipboard_retry(owner));
    EmptyClipboard();
    const HDC screen = GetDC(nullptr);
    SetClipboardData(CF_BITMAP, CreateCompatibleBitmap(screen, 4, 4));
    ReleaseDC(nullptr, screen);
    CloseClipboard();
    EXPECT_FALSE(get_clipboard_text(owner, text));
    host->send("clipboard.get", Json{{"token", "bitmap"}});
    EXPECT_EQ(host->sent.back(), (Json{{"kind", "clipboard.result"}, {"token", "bitmap"}, {"ok", false}}));
}

std::string tool_id(int n) {
    std::string id = std::to_string(n);
    return std::string(32 - id.size(), 'T') + id;
}

TEST_F(DeskTest, SupportToolsUnderWine) {
    const auto ask = [&](int id, const char* operation) {
        const std::size_t before = host->sent.size();
        handle_support_tools230(
            *host,
            host->picture_payload("screen.options",
                                  Json{{"supportTools230", Json{{"operation", operation}, {"id", Json(tool_id(id))}}}}),
            host->stamp);
        return host->sent.size() > before ? host->sent.back().get("supportTools230") : Json();
    };
    // Wine has no Microsoft Management Console.
    const Json failed = ask(1, "device_manager");
    EXPECT_EQ(failed.get("status"), Json("launch_failed"));
    EXPECT_EQ(failed.get("ok"), Json(false));
    EXPECT_EQ(failed.get("nativeCode"), Json(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(ask(1, "device_manager").get("status"), Json("duplicate"));
    // Wine's control panel exists.
    EXPECT_EQ(ask(9999, "printers"), (Json{{"id", Json(tool_id(9999))}, {"operation", "printers"}, {"ok", true},
                                           {"status", "started"}, {"sasAvailable", false}, {"nativeCode", 0}}));

    // The declared broker client never connects.
    host->helper = true;
    const Json capabilities = ask(2, "capabilities");
    EXPECT_EQ(capabilities, (Json{{"id", Json(tool_id(2))}, {"operation", "capabilities"}, {"ok", false},
                                  {"status", "helper_unavailable"}, {"sasAvailable", false}, {"nativeCode", 0}}));
    EXPECT_EQ(ask(3, "secure_attention").get("status"), Json("helper_unavailable"));
    EXPECT_TRUE(host->broker_requests.empty());

    for (int id = 4; id <= 255; ++id) ASSERT_EQ(ask(id, "capabilities").get("status"), Json("helper_unavailable"));
    EXPECT_EQ(ask(257, "services").get("status"), Json("limit_reached"));
    EXPECT_EQ(ask(1, "device_manager").get("status"), Json("limit_reached"));
}

TEST_F(DeskTest, OperatorsEndDecisionPressesThePromptsButton) {
    static std::vector<WPARAM>* pressed = nullptr;
    std::vector<WPARAM> buttons;
    pressed = &buttons;
    WNDCLASSW prompt_class{};
    prompt_class.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == TDM_CLICK_BUTTON && pressed) pressed->push_back(wp);
        return DefWindowProcW(w, m, wp, lp);
    };
    prompt_class.hInstance = GetModuleHandleW(nullptr);
    prompt_class.lpszClassName = L"vlnControlDeskPrompt";
    RegisterClassW(&prompt_class);
    const HWND prompt = CreateWindowExW(0, L"vlnControlDeskPrompt", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                        GetModuleHandleW(nullptr), nullptr);
    windows.push_back(prompt);

    auto holder = std::make_unique<HostApp>(nullptr, std::nullopt, nullptr);
    HostApp& app = *holder;
    const std::uint64_t generation = app.connection_gate.begin_generation();
    app.connection_generation = generation;
    app.binding.begin_request("op1", true);
    app.binding.bind_request("op1", "req1");
    app.binding.bind_session("op1", "req1", "ses1");
    app.binding.confirm_session("ses1", "req1");
    app.session_serial = 9;
    app.session_live = true;
    app.capture_state.epoch = 3;
    ASSERT_TRUE(app.capture_state.commit(3, kMonitor));
    app.capture_token = std::string(64, 'c');
    app.capture_desktop = kNormalDesktopFrame;
    app.end_prompt_open = true;
    app.open_prompt_snapshot = EndPromptSnapshot{"req1", "ses1", 9, generation, true};
    app.end_prompt_id = "0123456789abcdef0123456789abcdef";
    app.end_prompt_window = prompt;
    const SessionStamp stamp{"req1", "ses1", 9};
    const auto decision = [&](const char* choice, const char* prompt_id, const std::string& token) {
        Json payload{{"kind", "screen.options"},
                     {"supportEndDecision209", Json{{"decision", choice}, {"promptId", prompt_id},
                                                    {"requestId", "req1"}, {"sessionId", "ses1"}}},
                     {"expectedDesktop", "normal"},
                     {"captureToken", Json(token)}};
        app.apply_support_end_decision(payload, stamp);
    };
    decision("continue", "0123456789abcdef0123456789abcdef", app.capture_token);
    decision("end", "0123456789abcdef0123456789abcdef", app.capture_token);
    decision("end", "ffffffffffffffffffffffffffffffff", app.capture_token);  // another prompt
    decision("end", "0123456789abcdef0123456789abcdef", std::string(64, 'd'));  // another picture
    app.local_confirmation = true;
    decision("end", "0123456789abcdef0123456789abcdef", app.capture_token);
    app.local_confirmation = false;
    app.session_serial = 10;
    decision("end", "0123456789abcdef0123456789abcdef", app.capture_token);
    EXPECT_EQ(buttons, (std::vector<WPARAM>{IDNO, IDYES}));
    pressed = nullptr;
    app.session_live = false;
}

}  // namespace
}  // namespace qor
