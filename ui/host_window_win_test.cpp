// The host's main window and support indicator with the real window thread
// code: controls, layout, colours, the indicator across a session and its
// placement, the end-support prompt answered by the customer and by the
// operator, and the small operations of the main window.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/diagnostics_recorder.h"
#include "foundation/utilities.h"
#include "host/host_app.h"
#include "host/live_session_testing.h"
#include "ui/host_window.h"
#include "ui/host_window_search.h"
#include "ui/main_window_model.h"
#include "ui/window_failure.h"
#include "ui/window_testing.h"

namespace {

using namespace window_testing;

constexpr wchar_t kPromptTitle[] = L"벨노르 원격지원";

class HostWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qor::enable_dpi_awareness();
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
        InitCommonControlsEx(&controls);
        fonts_loaded = load_private_fonts();
    }

    void SetUp() override {
        const std::optional<std::uint32_t> refused = app.create_host_windows(GetModuleHandleW(nullptr));
        ASSERT_FALSE(refused.has_value());
        ASSERT_NE(app.main_window, nullptr);
        ShowWindow(app.main_window, SW_SHOW);
        UpdateWindow(app.main_window);
        pump_for(150);
    }

    void TearDown() override {
        if (app.main_window && IsWindow(app.main_window)) DestroyWindow(app.main_window);
        app.tear_down_host_windows();
        holder.reset();
        MSG m;
        while (PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
    }

    // A registered connection cycle with a live, bound session, as the
    // network worker leaves it after "session.started".
    void start_session() {
        generation = host_testing::bind_live_session(app);
        app.requested_operator_name = L"김상담";
        auto event = std::make_unique<UiEvent>();
        event->kind = static_cast<std::uint32_t>(UiEventKind::session_started);
        event->payload = qor::Json{{"type", "session.started"}, {"sessionId", "ses1"}, {"requestId", "req1"}};
        event->generation = generation;
        event->session_serial = 7;
        ASSERT_TRUE(app.post_event(std::move(event)));
        pump_for(150);
    }

    // Registered under this PC number in a current connection cycle, the
    // copy button enabled.
    void register_pc(const std::string& pc_number) {
        generation = app.connection_gate.begin_generation();
        app.connection_gate.record_register_sent(generation, true);
        app.connection_gate.mark_registered(generation);
        app.registration_generation = generation;
        app.registered = true;
        app.pc_number = pc_number;
        EnableWindow(app.copy_button, TRUE);
    }

    bool main_window_gone() const { return !app.main_window || !IsWindow(app.main_window); }

    // Ends support through the prompt, answered from another thread, and
    // checks that support ended and the host closed.
    void a_end(int answer);

    static inline int fonts_loaded = 0;
    std::unique_ptr<HostApp> holder = std::make_unique<HostApp>(nullptr, std::nullopt, nullptr);
    HostApp& app = *holder;
    std::uint64_t generation = 0;
};

HWND control_of(HostApp& app, const ControlSpec& spec) {
    switch (spec.role) {
    case MainControl::title: return app.title_label;
    case MainControl::security_badge: return app.tls_note_caption;
    case MainControl::intro: return app.intro_label;
    case MainControl::pc_caption: return app.pc_number_caption;
    case MainControl::pc_value: return app.pc_number_label;
    case MainControl::ticket_caption: return app.ticket_caption;
    case MainControl::ticket_value: return app.ticket_label;
    case MainControl::list_heading: return app.operator_list_caption;
    case MainControl::pager_text: return app.result_label;
    case MainControl::consent: return app.consent_label;
    case MainControl::flow_hint: return app.hint_caption;
    case MainControl::status_line: return app.status_label;
    default: return GetDlgItem(app.main_window, spec.id);
    }
}

int font_height(HWND window) {
    LOGFONTW font{};
    HFONT handle = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    return handle && GetObjectW(handle, sizeof font, &font) ? font.lfHeight : 0;
}

POINT client_to_screen(HWND window, int x, int y) {
    POINT p{x, y};
    ClientToScreen(window, &p);
    return p;
}

TEST_F(HostWindowTest, MainWindowHasItsControlsInTheirPlaces) {
    EXPECT_EQ(fonts_loaded, 3) << "the NanumSquare faces beside the test program";
    EXPECT_EQ(class_of(app.main_window), L"vlnNativeHost");
    EXPECT_EQ(text_of(app.main_window), L"벨노르 원격지원 v2.3.9");
    const LONG_PTR style = GetWindowLongPtrW(app.main_window, GWL_STYLE);
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN),
              WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN);
    EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0);
    EXPECT_TRUE(is_own_host_window(app.main_window));

    // The 1280 x 800 screen keeps 96 DPI: the client is the layout itself,
    // centred in the work area.
    ASSERT_EQ(app.dpi, 96u);
    RECT client{};
    GetClientRect(app.main_window, &client);
    EXPECT_EQ(client.right, 920);
    EXPECT_EQ(client.bottom, 684);
    RECT outer{}, work{};
    GetWindowRect(app.main_window, &outer);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_LE(std::abs((outer.left - work.left) - (work.right - outer.right)), 1);
    EXPECT_LE(std::abs((outer.top - work.top) - (work.bottom - outer.bottom)), 1);

    for (const ControlSpec& spec : main_window_controls(false, false)) {
        HWND control = control_of(app, spec);
        ASSERT_NE(control, nullptr) << static_cast<int>(spec.role) << " " << spec.id;
        const wchar_t* expected_class = spec.kind == ControlClass::owner_button ? L"Button"
                                        : spec.kind == ControlClass::edit       ? L"Edit"
                                                                                : L"Static";
        EXPECT_EQ(_wcsicmp(class_of(control).c_str(), expected_class), 0) << spec.id;
        if (spec.kind != ControlClass::edit) {
            EXPECT_EQ(text_of(control), spec.text) << spec.id;
        }
        const RECT r = rect_in(control, app.main_window);
        EXPECT_EQ(r.left, spec.place.left) << spec.id;
        EXPECT_EQ(r.top, spec.place.top) << spec.id;
        EXPECT_EQ(r.right, spec.place.right) << spec.id;
        EXPECT_EQ(r.bottom, spec.place.bottom) << spec.id;
        EXPECT_EQ(IsWindowEnabled(control) != FALSE, !spec.disabled) << spec.id;
        if (spec.kind == ControlClass::owner_button) {
            EXPECT_EQ(GetWindowLongPtrW(control, GWL_STYLE) & BS_TYPEMASK, BS_OWNERDRAW) << spec.id;
        }
        if (spec.hidden) {
            EXPECT_FALSE(IsWindowVisible(control)) << spec.id;
        }
    }
    EXPECT_EQ(SendMessageW(app.search_box, EM_GETLIMITTEXT, 0, 0), 128);
    // Fonts: title 18 pt, the numbers 20 pt, buttons and body 10 pt at 96 DPI.
    EXPECT_EQ(font_height(app.title_label), -24);
    EXPECT_EQ(font_height(app.pc_number_label), -27);
    EXPECT_EQ(font_height(app.copy_button), -13);
    EXPECT_EQ(font_height(app.intro_label), -13);
    LOGFONTW face{};
    GetObjectW(app.ui_fonts.main.get(), sizeof face, &face);
    EXPECT_STREQ(face.lfFaceName, L"나눔스퀘어");

    EXPECT_TRUE(save_screenshot(app.main_window, L"main-window"));
}

TEST_F(HostWindowTest, PaintingShowsTheBackgroundPanelsAndButtons) {
    // What WM_PAINT put on the screen where no control covers the client.
    const POINT accent = client_to_screen(app.main_window, 460, 1);
    const POINT background = client_to_screen(app.main_window, 10, 300);
    const POINT dot = client_to_screen(app.main_window, 47, 599);
    const POINT panel = client_to_screen(app.main_window, 40, 160);
    EXPECT_EQ(screen_pixel(accent.x, accent.y), RGB(35, 105, 220));
    EXPECT_EQ(screen_pixel(background.x, background.y), RGB(242, 246, 252));
    EXPECT_EQ(screen_pixel(dot.x, dot.y), RGB(51, 118, 224));
    EXPECT_EQ(screen_pixel(panel.x, panel.y), RGB(255, 255, 255));
    // Owner-drawn buttons: the enabled report button, the disabled copy button.
    const RECT report = rect_in(app.report_button, nullptr);
    const RECT copy = rect_in(app.copy_button, nullptr);
    EXPECT_EQ(screen_pixel(report.left + 8, report.top + 4), RGB(48, 65, 93));
    EXPECT_EQ(screen_pixel(copy.left + 8, copy.top + 4), RGB(210, 217, 229));

    // A snapshot through WM_PRINTCLIENT paints the same background.
    qor::WindowDc screen(nullptr);
    qor::UniqueDc memory(CreateCompatibleDC(screen.get()));
    qor::UniqueBitmap bitmap(CreateCompatibleBitmap(screen.get(), 920, 684));
    {
        qor::SelectedObject selected(memory.get(), bitmap.get());
        SendMessageW(app.main_window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory.get()), PRF_CLIENT);
        EXPECT_EQ(GetPixel(memory.get(), 460, 1), RGB(35, 105, 220));
        EXPECT_EQ(GetPixel(memory.get(), 10, 300), RGB(242, 246, 252));
        EXPECT_EQ(GetPixel(memory.get(), 47, 599), RGB(51, 118, 224));
        EXPECT_EQ(GetPixel(memory.get(), 40, 160), RGB(255, 255, 255));
    }
}

TEST_F(HostWindowTest, IndicatorShowsForASessionOnTheSharedMonitorAndGoesAway) {
    EXPECT_EQ(class_of(app.support_indicator), L"vlnSupportIndicator");
    EXPECT_EQ(text_of(app.support_indicator), L"벨노르 원격지원 중");
    const LONG_PTR ex = GetWindowLongPtrW(app.support_indicator, GWL_EXSTYLE);
    EXPECT_EQ(ex & (WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST),
              WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
    EXPECT_FALSE(IsWindowVisible(app.support_indicator));

    start_session();
    ASSERT_TRUE(IsWindowVisible(app.support_indicator));
    EXPECT_TRUE(app.indicator_visible);
    // At the top centre of the primary monitor's work area at 96 DPI.
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const IndicatorLayout expected = indicator_layout(PixelRect{work.left, work.top, work.right, work.bottom}, 96);
    RECT bar{};
    GetWindowRect(app.support_indicator, &bar);
    EXPECT_EQ(bar.left, expected.window.left);
    EXPECT_EQ(bar.top, expected.window.top);
    EXPECT_EQ(bar.right - bar.left, 402);
    EXPECT_EQ(bar.bottom - bar.top, 46);
    HWND button = GetDlgItem(app.support_indicator, command_id::indicator_end);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(text_of(button), L"지원 종료");
    const RECT b = rect_in(button, app.support_indicator);
    EXPECT_EQ(b.left, 298);
    EXPECT_EQ(b.top, 7);
    EXPECT_EQ(b.right - b.left, 90);
    EXPECT_EQ(b.bottom - b.top, 30);
    // The dark bar with the teal dot, once painted (a loaded machine paints late).
    const auto bar_at = [&] { return screen_pixel(bar.left + 1 + 4, bar.top + 1 + 4); };
    const auto dot_at = [&] { return screen_pixel(bar.left + 1 + 17, bar.top + 1 + 22); };
    pump_until([&] { return bar_at() == RGB(20, 31, 48) && dot_at() == RGB(33, 209, 187); }, 10000);
    EXPECT_TRUE(save_screenshot(app.support_indicator, L"support-indicator"));
    EXPECT_EQ(bar_at(), RGB(20, 31, 48));
    EXPECT_EQ(dot_at(), RGB(33, 209, 187));

    // Clicks on the bar never activate it; it can be dragged anywhere but
    // over its button.
    EXPECT_EQ(SendMessageW(app.support_indicator, WM_MOUSEACTIVATE, 0, 0), MA_NOACTIVATE);
    RECT on_screen{};
    GetWindowRect(button, &on_screen);
    EXPECT_EQ(SendMessageW(app.support_indicator, WM_NCHITTEST, 0, MAKELPARAM(on_screen.left + 5, on_screen.top + 5)),
              HTCLIENT);
    EXPECT_EQ(SendMessageW(app.support_indicator, WM_NCHITTEST, 0, MAKELPARAM(bar.left + 60, bar.top + 20)), HTCAPTION);

    // Timer 31 blinks the dot while the session runs.
    const bool blink = app.blink;
    SendMessageW(app.main_window, WM_TIMER, timer_id::blink, 0);
    EXPECT_NE(app.blink, blink);

    // The session ends: the bar goes away.
    {
        std::lock_guard lock(app.binding_mutex);
        app.binding.clear();
        app.session_live = false;
    }
    auto ended = std::make_unique<UiEvent>();
    ended->kind = static_cast<std::uint32_t>(UiEventKind::session_ended);
    ended->generation = generation;
    ended->session_serial = app.session_serial.load();
    ASSERT_TRUE(app.post_event(std::move(ended)));
    pump_for(100);
    EXPECT_FALSE(IsWindowVisible(app.support_indicator));
    EXPECT_FALSE(app.indicator_visible);
    EXPECT_FALSE(app.blink);
}

// What the indicator asked of SetWindowDisplayAffinity, and what a stand-in
// Windows of a given age answers.
std::vector<DWORD> affinity_calls;
DWORD accepted_affinity = 0;
BOOL WINAPI recording_affinity(HWND, DWORD affinity) {
    affinity_calls.push_back(affinity);
    return affinity == accepted_affinity;
}

TEST(CaptureExclusion, FallsBackToBlackingOutAndSurvivesARefusal) {
    struct Case {
        DWORD accepted;
        DWORD result;
        std::vector<DWORD> calls;
    };
    const std::vector<Case> cases = {
        {WDA_EXCLUDEFROMCAPTURE, WDA_EXCLUDEFROMCAPTURE, {WDA_EXCLUDEFROMCAPTURE}},
        {WDA_MONITOR, WDA_MONITOR, {WDA_EXCLUDEFROMCAPTURE, WDA_MONITOR}},
        {0xFFFF, WDA_NONE, {WDA_EXCLUDEFROMCAPTURE, WDA_MONITOR}},
    };
    for (const Case& c : cases) {
        affinity_calls.clear();
        accepted_affinity = c.accepted;
        EXPECT_EQ(exclude_from_capture(nullptr, &recording_affinity), c.result);
        EXPECT_EQ(affinity_calls, c.calls);
    }
}

TEST_F(HostWindowTest, IndicatorFollowsTheWorkAreaAndDpiAndKeepsADraggedPlace) {
    PixelRect area{100, 40, 1180, 780};
    int dpi = 144;
    app.overlay_area_hook = [&](bool, int) { return HostWindowThread::OverlayArea{area, dpi}; };
    start_session();
    const IndicatorLayout at144 = indicator_layout(area, 144);
    RECT bar{};
    GetWindowRect(app.support_indicator, &bar);
    EXPECT_EQ(bar.left, at144.window.left);
    EXPECT_EQ(bar.top, at144.window.top);
    EXPECT_EQ(bar.right, at144.window.right);
    EXPECT_EQ(bar.bottom, at144.window.bottom);
    const RECT b = rect_in(GetDlgItem(app.support_indicator, command_id::indicator_end), app.support_indicator);
    EXPECT_EQ(b.left, at144.button.left);
    EXPECT_EQ(b.right, at144.button.right);
    EXPECT_EQ(b.bottom - b.top, at144.button.height());
    LOGFONTW font{};
    GetObjectW(app.indicator_font.get(), sizeof font, &font);
    EXPECT_EQ(font.lfHeight, -20);
    pump_for(100);
    EXPECT_TRUE(save_screenshot(app.support_indicator, L"support-indicator-144dpi"));

    // Dragged towards the bottom right: a re-placement that does not follow
    // the shared monitor keeps it there, clamped into the work area.
    SetWindowPos(app.support_indicator, nullptr, 1000, 760, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(app.support_indicator, WM_DPICHANGED, MAKEWPARAM(144, 144), 0);
    GetWindowRect(app.support_indicator, &bar);
    EXPECT_EQ(bar.left, area.right - at144.window.width());
    EXPECT_EQ(bar.top, area.bottom - at144.window.height());

    // The work area changes (a taskbar moved): placed on the shared monitor
    // again at its DPI.
    area = {0, 0, 1280, 760};
    dpi = 96;
    SendMessageW(app.main_window, WM_SETTINGCHANGE, SPI_SETWORKAREA, 0);
    GetWindowRect(app.support_indicator, &bar);
    const IndicatorLayout at96 = indicator_layout(area, 96);
    EXPECT_EQ(bar.left, at96.window.left);
    EXPECT_EQ(bar.top, at96.window.top);
    EXPECT_EQ(bar.right - bar.left, 402);

    // An empty work area is refused and the bar keeps its place.
    area = {0, 0, 0, 0};
    SendMessageW(app.main_window, WM_HOST_RELAYOUT, 0, 0);
    RECT kept{};
    GetWindowRect(app.support_indicator, &kept);
    EXPECT_TRUE(EqualRect(&kept, &bar));
}

// The operator's or the customer's answer, pressed from another thread while
// the prompt's modal loop runs on the test thread.
enum class Answer { customer_end, operator_end, operator_continue, customer_close };

struct PromptSeen {
    HWND dialog = nullptr;
    RECT place{};
    bool second_prompt = false;
    bool main_window_disabled = false;
};

void answer_prompt(Answer answer, HWND main_window, PromptSeen& seen) {
    seen.dialog = wait_for_own_window(L"#32770", kPromptTitle, 10000);
    if (!seen.dialog) return;
    // Its place is read once the prompt placed it (placing makes it topmost).
    for (const ULONGLONG end = GetTickCount64() + 2000;
         (GetWindowLongW(seen.dialog, GWL_EXSTYLE) & WS_EX_TOPMOST) == 0 && GetTickCount64() < end;) {
        Sleep(10);
    }
    GetWindowRect(seen.dialog, &seen.place);
    seen.main_window_disabled = !IsWindowEnabled(main_window);
    save_screenshot(seen.dialog, L"end-support-prompt");
    // A second press of "원격지원 종료" while the prompt is open does nothing.
    SendMessageW(main_window, WM_COMMAND, MAKEWPARAM(command_id::end_support, BN_CLICKED), 0);
    int prompts = 0;
    for (HWND w = FindWindowExW(nullptr, nullptr, L"#32770", kPromptTitle); w;
         w = FindWindowExW(nullptr, w, L"#32770", kPromptTitle)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == GetCurrentProcessId()) ++prompts;
    }
    seen.second_prompt = prompts > 1;
    switch (answer) {
    case Answer::customer_end:
        if (HWND button = find_child_with_text(seen.dialog, L"지원 종료")) SendMessageW(button, BM_CLICK, 0, 0);
        break;
    case Answer::operator_end: SendMessageW(seen.dialog, TDM_CLICK_BUTTON, IDYES, 0); break;
    case Answer::operator_continue: SendMessageW(seen.dialog, TDM_CLICK_BUTTON, IDNO, 0); break;
    case Answer::customer_close: SendMessageW(seen.dialog, WM_CLOSE, 0, 0); break;
    }
}

void HostWindowTest::a_end(int answer_value) {
    const Answer answer = static_cast<Answer>(answer_value);
    app.overlay_area_hook = [](bool, int) { return HostWindowThread::OverlayArea{{200, 100, 1200, 700}, 96}; };
    start_session();
    const std::uint64_t serial = app.session_serial.load();
    PromptSeen seen;
    {
        Helper helper([&] { answer_prompt(answer, app.main_window, seen); });
        app.confirm_end_support();
    }
    ASSERT_NE(seen.dialog, nullptr);
    EXPECT_FALSE(seen.second_prompt);
    EXPECT_TRUE(seen.main_window_disabled);
    // Centred on the shared monitor's work area, not on the main window.
    EXPECT_LE(std::abs((seen.place.left - 200) - (1200 - seen.place.right)), 1);
    EXPECT_LE(std::abs((seen.place.top - 100) - (700 - seen.place.bottom)), 1);
    // Support ended and the host closed.
    EXPECT_FALSE(app.session_live.load());
    EXPECT_EQ(app.session_serial.load(), serial + 1);
    EXPECT_TRUE(app.binding.operatorId.empty());
    EXPECT_TRUE(app.shutting_down.load());
    EXPECT_TRUE(main_window_gone());
    EXPECT_FALSE(app.end_prompt_open);
    EXPECT_EQ(app.end_prompt_window, nullptr);
}

// Ends support through the prompt and checks that the host closed.
TEST_F(HostWindowTest, EndSupportPromptEndsTheHostOnTheCustomersEnd) {
    a_end(static_cast<int>(Answer::customer_end));
}

TEST_F(HostWindowTest, EndSupportPromptEndsTheHostOnTheOperatorsEnd) {
    a_end(static_cast<int>(Answer::operator_end));
}

TEST_F(HostWindowTest, EndSupportPromptKeepsTheSessionOnContinueOrCancel) {
    start_session();
    const std::uint64_t serial = app.session_serial.load();
    for (Answer answer : {Answer::operator_continue, Answer::customer_close}) {
        PromptSeen seen;
        {
            Helper helper([&] { answer_prompt(answer, app.main_window, seen); });
            SendMessageW(app.main_window, WM_COMMAND, MAKEWPARAM(command_id::end_support, BN_CLICKED), 0);
        }
        ASSERT_NE(seen.dialog, nullptr);
        EXPECT_TRUE(app.session_live.load());
        EXPECT_EQ(app.session_serial.load(), serial);
        EXPECT_FALSE(main_window_gone());
        EXPECT_TRUE(IsWindowEnabled(app.main_window));
        EXPECT_FALSE(app.end_prompt_open);
        EXPECT_TRUE(app.end_prompt_id.empty());
        EXPECT_FALSE(app.open_prompt_snapshot.has_value());
    }
    // The prompt told the operator that it opened and closed again.
    {
        std::lock_guard lock(app.pending_control_mutex);
        ASSERT_TRUE(app.pending_control.has_value());
        EXPECT_EQ(app.pending_control->payload.get("supportEndConfirmation209").get("phase").string_or(""), "closed");
    }
    // A command that is not a click does nothing.
    SendMessageW(app.main_window, WM_COMMAND, MAKEWPARAM(command_id::end_support, BN_SETFOCUS), 0);
    EXPECT_TRUE(app.session_live.load());
}

TEST_F(HostWindowTest, EndPromptOfAnEndedSessionDoesNotEndANewerOne) {
    start_session();
    PromptSeen seen;
    {
        Helper helper([&] {
            seen.dialog = wait_for_own_window(L"#32770", kPromptTitle, 10000);
            if (!seen.dialog) return;
            // Meanwhile the session was replaced by another one.
            app.session_serial.fetch_add(1);
            SendMessageW(seen.dialog, TDM_CLICK_BUTTON, IDYES, 0);
        });
        app.confirm_end_support();
    }
    ASSERT_NE(seen.dialog, nullptr);
    EXPECT_TRUE(app.session_live.load());
    EXPECT_FALSE(main_window_gone());
    EXPECT_FALSE(app.shutting_down.load());
}

TEST_F(HostWindowTest, ClosingTheIndicatorEndsSupportWithoutAPrompt) {
    start_session();
    SendMessageW(app.support_indicator, WM_CLOSE, 0, 0);
    EXPECT_FALSE(app.session_live.load());
    EXPECT_TRUE(main_window_gone());
    EXPECT_EQ(find_own_window(L"#32770", kPromptTitle), nullptr);
}

TEST_F(HostWindowTest, OperatorEndReturnsToTheListAndKeepsTheHost) {
    start_session();
    auto event = std::make_unique<UiEvent>();
    event->kind = static_cast<std::uint32_t>(UiEventKind::support_close211);
    event->payload = qor::Json{{"kind", "screen.options"},
                               {"supportClose211", qor::Json{{"version", 1},
                                                             {"requestId", "req1"},
                                                             {"sessionId", "ses1"},
                                                             {"nonce", std::string(32, 'a')}}}};
    event->generation = generation;
    event->session_serial = 7;
    event->close_stamp = SessionStamp{"req1", "ses1", 7};
    ASSERT_TRUE(app.is_close211_event_current(*event));
    app.on_support_ended(*event);
    EXPECT_FALSE(app.session_live.load());
    EXPECT_FALSE(app.registered.load());
    EXPECT_FALSE(IsWindowVisible(app.support_indicator));
    EXPECT_FALSE(main_window_gone());
    EXPECT_EQ(text_of(app.ticket_label), L"요청 전");
    EXPECT_EQ(text_of(app.status_label), L"원격지원이 종료되었습니다. 상담원 목록을 다시 준비하고 있습니다.");
    EXPECT_EQ(app.ended_support_generation.load(), generation);
    pump_for(150);
    EXPECT_TRUE(save_screenshot(app.main_window, L"main-window-after-operator-end"));
}

TEST_F(HostWindowTest, SystemCloseClearsTheBindingThenClosesTheHost) {
    start_session();
    const std::uint64_t serial = app.session_serial.load();
    SendMessageW(app.main_window, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_FALSE(app.session_live.load());
    EXPECT_GE(app.session_serial.load(), serial + 1);
    EXPECT_TRUE(main_window_gone());
    // Late timers and events of the destroyed host are ignored.
    auto late = std::make_unique<UiEvent>();
    late->kind = static_cast<std::uint32_t>(UiEventKind::status);
    EXPECT_FALSE(app.post_event(std::move(late)));
}

TEST_F(HostWindowTest, CopyPutsTheNumbersOnTheClipboardOnlyWhenRegistered) {
    // Not registered yet: nothing is copied.
    SendMessageW(app.main_window, WM_COMMAND, MAKEWPARAM(command_id::copy, BN_CLICKED), 0);
    EXPECT_EQ(text_of(app.status_label), L"온라인 등록을 마친 뒤 현재 PC번호를 복사할 수 있습니다.");

    register_pc("123-456");
    app.ticket = "0042";

    // Another program holds the clipboard open.
    {
        HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::thread holder_thread([&] {
            if (OpenClipboard(nullptr)) {
                SetEvent(opened);
                WaitForSingleObject(release, 10000);
                CloseClipboard();
            } else {
                SetEvent(opened);
            }
        });
        WaitForSingleObject(opened, 10000);
        SendMessageW(app.main_window, WM_COMMAND, MAKEWPARAM(command_id::copy, BN_CLICKED), 0);
        EXPECT_EQ(text_of(app.status_label), L"복사하지 못했습니다. 다른 프로그램의 복사를 마친 뒤 다시 눌러 주세요.");
        SetEvent(release);
        holder_thread.join();
        CloseHandle(opened);
        CloseHandle(release);
    }

    // No current request: the ticket reads "요청 전".
    SendMessageW(app.main_window, WM_COMMAND, MAKEWPARAM(command_id::copy, BN_CLICKED), 0);
    EXPECT_EQ(text_of(app.status_label), L"현재 PC·접수번호를 복사했습니다.");
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    std::wstring copied = data ? static_cast<const wchar_t*>(GlobalLock(data)) : L"";
    if (data) GlobalUnlock(data);
    CloseClipboard();
    EXPECT_EQ(copied, L"벨노르 원격지원\r\n영구 PC번호: 123-456\r\n이번 접수번호: 요청 전");
}

TEST_F(HostWindowTest, StatusMenuPausesInputAndOpensOneChoice) {
    app.self_test = true;
    int menus = 0;
    std::optional<bool> opened;
    bool paused_during_menu = false;
    app.diagnostics_open_hook = [&](bool reboot) { opened = reboot; };
    struct Case {
        int choice;
        std::optional<bool> expected;
    };
    for (const Case& c : {Case{4101, false}, Case{4102, true}, Case{0, std::nullopt}, Case{999, std::nullopt}}) {
        opened.reset();
        app.diagnostics_menu_hook = [&] {
            ++menus;
            paused_during_menu = app.local_confirmation.load();
            // A second press while the menu is open shows no second menu.
            app.show_status_menu();
            return c.choice;
        };
        const int before = menus;
        SendMessageW(app.main_window, WM_COMMAND, MAKEWPARAM(command_id::error_report, BN_CLICKED), 0);
        EXPECT_EQ(menus, before + 1);
        EXPECT_TRUE(paused_during_menu);
        EXPECT_FALSE(app.local_confirmation.load());
        EXPECT_FALSE(app.status_menu_open);
        EXPECT_EQ(opened, c.expected) << c.choice;
    }
}

// An exception that reaches the main window's procedure, or the status
// menu's own catch, is kept as the run's failure for the report preview; the
// procedure's also shows on the status line.
TEST_F(HostWindowTest, ExceptionsOfTheMainWindowAreRecorded) {
    app.self_test = true;
    register_pc("123-456");
    struct Case {
        const char* name;
        std::function<void()> arm;
        int command;
        std::wstring status;  // on the status line afterwards
    };
    const std::vector<Case> cases = {
        {"copy, in the window procedure",
         [&] { app.clipboard_hook = [](const std::string&) -> bool { throw std::runtime_error("clipboard"); }; },
         command_id::copy, window_failure_text},
        {"status menu",
         [&] { app.diagnostics_menu_hook = []() -> int { throw std::runtime_error("menu"); }; },
         command_id::error_report, L"-"},
    };
    for (const Case& c : cases) {
        std::optional<qor::diagnostics::Recorder> recorder(std::in_place, "host", nullptr);
        app.recorder = &*recorder;
        set_window_text(app.status_label, L"-");
        c.arm();
        SendMessageW(app.main_window, WM_COMMAND, MAKEWPARAM(c.command, BN_CLICKED), 0);
        const std::optional<qor::Json> report = recorder->prepare_report();
        ASSERT_TRUE(report) << c.name << ": nothing recorded";
        EXPECT_EQ(report->get("code").string_or(""), "worker_failed") << c.name;
        EXPECT_EQ(text_of(app.status_label), c.status) << c.name;
        EXPECT_TRUE(IsWindow(app.main_window)) << c.name;
        app.recorder = nullptr;
    }
}

// An end-support prompt that fails to show, or an end that throws, is kept
// as the run's failure for the report preview and told on the status line;
// the prompt state is restored either way.
TEST_F(HostWindowTest, FailuresOfTheEndSupportPromptAreRecordedAndShown) {
    app.self_test = true;
    const struct {
        const char* name;
        std::function<int(const TASKDIALOGCONFIG&, const HostWindowThread::OverlayArea&)> prompt;
        std::function<void()> close;
        bool session_goes_on;
    } cases[] = {
        {"the prompt fails", [](auto&, auto&) -> int { throw std::runtime_error("prompt"); }, nullptr, true},
        {"ending support throws", [](auto&, auto&) { return IDYES; }, [] { throw std::runtime_error("end"); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_session();
        std::optional<qor::diagnostics::Recorder> recorder(std::in_place, "host", nullptr);
        app.recorder = &*recorder;
        set_window_text(app.status_label, L"-");
        app.task_dialog_hook = c.prompt;
        app.close_hook = c.close;
        app.confirm_end_support();
        const std::optional<qor::Json> report = recorder->prepare_report();
        ASSERT_TRUE(report) << "nothing recorded";
        EXPECT_EQ(report->get("code").string_or(""), "worker_failed");
        EXPECT_EQ(text_of(app.status_label), window_failure_text);
        EXPECT_EQ(app.session_live.load(), c.session_goes_on);
        EXPECT_FALSE(app.end_prompt_open);
        EXPECT_TRUE(IsWindowEnabled(app.main_window));
        EXPECT_TRUE(IsWindow(app.main_window));
        app.recorder = nullptr;
    }
    app.task_dialog_hook = nullptr;
    app.close_hook = nullptr;
}

// A shell drop of one file onto the main window.
HDROP make_drop(const std::wstring& path) {
    const SIZE_T bytes = sizeof(DROPFILES) + (path.size() + 2) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GHND, bytes);
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), path.c_str(), path.size() * sizeof(wchar_t));
    GlobalUnlock(memory);
    return static_cast<HDROP>(memory);
}

TEST_F(HostWindowTest, DroppedFilesWithoutALiveTransferAreRefused) {
    EXPECT_EQ(GetWindowLongPtrW(app.main_window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES, WS_EX_ACCEPTFILES);
    SendMessageW(app.main_window, WM_DROPFILES, reinterpret_cast<WPARAM>(make_drop(test_folder() + L"\\a.txt")), 0);
    EXPECT_EQ(text_of(app.status_label), L"현재 지원 연결에서는 파일을 놓아 보낼 수 없습니다.");
    start_session();
    SendMessageW(app.main_window, WM_DROPFILES, reinterpret_cast<WPARAM>(make_drop(test_folder() + L"\\a.txt")), 0);
    EXPECT_EQ(text_of(app.status_label), L"현재 지원 연결에서는 파일을 놓아 보낼 수 없습니다.");
    EXPECT_FALSE(app.file_drop_allowed(false));
}

// Closes the next message box of this process and reports its text.
std::wstring close_message_box(const wchar_t* title, int button) {
    HWND box = wait_for_own_window(L"#32770", title, 10000);
    if (!box) return L"(none)";
    std::wstring text;
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (_wcsicmp(class_of(child).c_str(), L"Static") == 0 && text_of(child).size() > text.size()) {
            text = text_of(child);
        }
    }
    save_screenshot(box, button == IDCANCEL ? L"setup-question" : L"setup-missing");
    SendMessageW(box, WM_COMMAND, button, 0);
    return text;
}

TEST_F(HostWindowTest, SetupLauncherExplainsAMissingSetupAndCanBeDeclined) {
    const std::filesystem::path setup = std::filesystem::path(test_folder()) / L"VLN-Setup.exe";
    std::filesystem::remove(setup);
    std::wstring shown;
    {
        Helper helper([&] { shown = close_message_box(L"벨노르", IDOK); });
        SendMessageW(app.main_window, WM_COMMAND, MAKEWPARAM(command_id::admin_setup, BN_CLICKED), 0);
    }
    EXPECT_EQ(shown, L"전체 ZIP을 풀어 VLN-Setup.exe를 함께 두고 실행해 주세요.");

    std::ofstream(setup) << "not a program";
    {
        Helper helper([&] { shown = close_message_box(L"벨노르", IDCANCEL); });
        SendMessageW(app.main_window, WM_COMMAND, MAKEWPARAM(command_id::admin_setup, BN_CLICKED), 0);
    }
    std::filesystem::remove(setup);
    EXPECT_NE(shown.find(L"계속하시겠습니까?"), std::wstring::npos);
    pump_for(100);
    EXPECT_FALSE(main_window_gone());
    EXPECT_FALSE(app.shutting_down.load());

    // Never while a session runs.
    start_session();
    SendMessageW(app.main_window, WM_COMMAND, MAKEWPARAM(command_id::admin_setup, BN_CLICKED), 0);
    EXPECT_EQ(find_own_window(L"#32770", L"벨노르"), nullptr);
}

TEST_F(HostWindowTest, OnlyTheRealHostClassCountsAsAHostWindow) {
    WNDCLASSEXW fixture{};
    fixture.cbSize = sizeof fixture;
    fixture.lpfnWndProc = DefWindowProcW;
    fixture.hInstance = GetModuleHandleW(nullptr);
    fixture.lpszClassName = main_window_fixture_class;
    RegisterClassExW(&fixture);
    HWND other = CreateWindowExW(0, main_window_fixture_class, L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 fixture.hInstance, nullptr);
    EXPECT_FALSE(is_own_host_window(other));
    EXPECT_EQ(bring_host_window_forward(other, false, false), 1);
    EXPECT_EQ(bring_host_window_forward(app.main_window, false, true), 0);
    DestroyWindow(other);
    EXPECT_TRUE(is_own_host_window(app.main_window));
    EXPECT_FALSE(is_own_host_window(nullptr));

    // A minimised host is restored, not only activated.
    ShowWindow(app.main_window, SW_MINIMIZE);
    const int shown = bring_host_window_forward(app.main_window, false, false);
    EXPECT_TRUE(shown == 2 || shown == 3) << shown;
    EXPECT_FALSE(IsIconic(app.main_window));
}

}  // namespace

