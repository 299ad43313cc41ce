// Posting and the UI thread's currency checks, with a real main window whose
// procedure is the host's.
#include <gtest/gtest.h>

#include "foundation/session_codecs.h"
#include "host/host_app.h"
#include "host/live_session_testing.h"

namespace {

class UiEventTest : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &HostApp::window_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"vlnUiEventTest";
        RegisterClassW(&wc);
        app.main_window = CreateWindowExW(0, L"vlnUiEventTest", L"", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                                          wc.hInstance, &app);
        ASSERT_NE(app.main_window, nullptr);
        app.status_label = CreateWindowExW(0, L"STATIC", L"before", WS_CHILD, 0, 0, 50, 20, app.main_window, nullptr,
                                           wc.hInstance, nullptr);
        generation = host_testing::bind_live_session(app);
    }

    // Hands every queued event to the window procedure; returns how many.
    int pump() {
        int handled = 0;
        MSG m;
        while (PeekMessageW(&m, app.main_window, WM_HOST_UI_EVENT, WM_HOST_UI_EVENT, PM_REMOVE)) {
            DispatchMessageW(&m);
            ++handled;
        }
        return handled;
    }

    std::wstring status_text() {
        wchar_t text[256] = {};
        GetWindowTextW(app.status_label, text, 256);
        return text;
    }

    SessionStamp stamp() const { return {"req1", "ses1", 7}; }

    qor::Json chat_payload(int n) const {
        qor::chat211::Message m;
        m.operation = qor::chat211::op_text;
        m.requestId = "req1";
        m.sessionId = "ses1";
        m.id = std::string(32, static_cast<char>('a' + n % 6));
        m.text = "hi";
        return qor::build_chat211_payload(m, true);
    }

    void TearDown() override {
        holder.reset();
        // Destroying the main window ended "its" message loop.
        MSG m;
        while (PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
    }

    std::unique_ptr<HostApp> holder = std::make_unique<HostApp>(nullptr, std::nullopt, nullptr);
    HostApp& app = *holder;
    std::uint64_t generation = 0;
};

TEST_F(UiEventTest, ChatEventsWaitSixteenAtATime) {
    ASSERT_FALSE(chat_payload(0).is_null());
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(app.post_chat211_event(chat_payload(i), stamp())) << i;
    EXPECT_FALSE(app.post_chat211_event(chat_payload(16), stamp()));
    EXPECT_EQ(app.queued_chat_events.load(), 16u);
    MSG m;
    ASSERT_TRUE(PeekMessageW(&m, app.main_window, WM_HOST_UI_EVENT, WM_HOST_UI_EVENT, PM_REMOVE));
    DispatchMessageW(&m);
    EXPECT_TRUE(app.post_chat211_event(chat_payload(17), stamp()));
    EXPECT_EQ(pump(), 16);
    EXPECT_EQ(app.queued_chat_events.load(), 0u);

    // A stale stamp or a payload of another session is not admitted.
    EXPECT_FALSE(app.post_chat211_event(chat_payload(1), SessionStamp{"req1", "ses1", 6}));
    EXPECT_FALSE(app.post_chat211_event(qor::Json{{"kind", "screen.options"}}, stamp()));
}

TEST_F(UiEventTest, OneOperatorCloseAtATime) {
    const qor::Json close = qor::build_support_close211("req1", "ses1", std::string(32, 'c'));
    EXPECT_TRUE(app.post_support_close211_event(close, stamp()));
    EXPECT_FALSE(app.post_support_close211_event(close, stamp()));
    MSG m;
    ASSERT_TRUE(PeekMessageW(&m, app.main_window, WM_HOST_UI_EVENT, WM_HOST_UI_EVENT, PM_REMOVE));
    auto* event = reinterpret_cast<UiEvent*>(m.lParam);
    EXPECT_TRUE(app.is_close211_event_current(*event));
    // After one binding clear it is still the operator's close of this session.
    app.clear_support_binding();
    app.session_live = false;
    EXPECT_TRUE(app.is_close211_event_current(*event));
    app.session_serial.fetch_add(1);
    EXPECT_FALSE(app.is_close211_event_current(*event));
    DispatchMessageW(&m);
    EXPECT_FALSE(app.pending_close211.load());
}

TEST_F(UiEventTest, StaleEventsLeaveTheWindowAlone) {
    // Generation 0 is never checked; an older generation is dropped.
    app.post_text_event(UiEventKind::status, L"zero", L"", 0);
    pump();
    EXPECT_EQ(status_text(), L"zero");
    app.post_text_event(UiEventKind::status, L"current", L"", generation);
    pump();
    EXPECT_EQ(status_text(), L"current");
    app.connection_gate.end_generation(generation);
    app.post_text_event(UiEventKind::status, L"stale", L"", generation);
    pump();
    EXPECT_EQ(status_text(), L"current");
    app.post_text_event(UiEventKind::status, L"zero again", L"", 0);
    pump();
    EXPECT_EQ(status_text(), L"zero again");

    // A session end posted before a new request began (serial moved) is dropped.
    app.session_live = false;
    app.post_text_event(UiEventKind::session_ended, L"ended", L"", 0);
    app.session_serial.fetch_add(1);
    pump();
    EXPECT_EQ(status_text(), L"zero again");
    app.post_text_event(UiEventKind::session_ended, L"ended", L"", 0);
    pump();
    EXPECT_EQ(status_text(), L"ended");
    EXPECT_EQ(app.route.load(), qor::direct::Path::closed);  // the session's transports were reset
}

// A session's end, also one that came as the end of its request, brings
// back the window that the session's start minimized, and only that one.
TEST_F(UiEventTest, TheWindowTheSessionMinimizedComesBackAtItsEnd) {
    const struct {
        const char* name;
        UiEventKind kind;
        bool minimized_by_session;
        bool restored;
    } cases[] = {
        {"session ended", UiEventKind::session_ended, true, true},
        {"request ended", UiEventKind::request_ended, true, true},
        {"request ended, minimized by the customer", UiEventKind::request_ended, false, false},
    };
    app.session_live = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShowWindow(app.main_window, SW_MINIMIZE);
        ASSERT_TRUE(IsIconic(app.main_window));
        app.minimized_for_session = c.minimized_by_session;
        app.post_text_event(c.kind, L"ended", L"", 0);
        EXPECT_EQ(pump(), 1);
        EXPECT_EQ(IsIconic(app.main_window) == FALSE, c.restored);
        EXPECT_FALSE(app.minimized_for_session);
    }
}

TEST_F(UiEventTest, SessionStartOnTheRelay) {
    qor::Json started{{"type", "session.started"}, {"sessionId", "ses1"}, {"requestId", "req1"},
                      {"directTransport", true}, {"directRetryVersion", 1}};
    app.post_json_event(UiEventKind::session_started, started, generation, 0);
    pump();
    EXPECT_EQ(status_text(), L"서버 중계 · 파일 전송은 새 서버가 필요합니다");
    EXPECT_EQ(app.route.load(), qor::direct::Path::relay);
    EXPECT_TRUE(app.minimized_for_session);

    // Another session's start changes nothing.
    set_window_text(app.status_label, L"kept");
    started["sessionId"] = qor::Json("other");
    app.post_json_event(UiEventKind::session_started, started, generation, 0);
    pump();
    EXPECT_EQ(status_text(), L"kept");
}

TEST_F(UiEventTest, NothingIsPostedAfterShutDownBegan) {
    app.request_shutdown();
    app.post_text_event(UiEventKind::status, L"late", L"", 0);
    EXPECT_FALSE(app.post_chat211_event(chat_payload(0), stamp()));
    EXPECT_FALSE(app.post_bound_event(UiEventKind::direct_path, qor::Json{{"path", 2}}, 1, 0, "ses1", 0));
    EXPECT_EQ(pump(), 0);
    EXPECT_EQ(app.queued_chat_events.load(), 0u);
}

// State events posted while their message still waits, with nothing posted
// after it, ride in that message, which applies the newest.
TEST_F(UiEventTest, StateEventsJoinTheirWaitingMessage) {
    app.post_text_event(UiEventKind::status, L"first", L"", 0);
    app.post_text_event(UiEventKind::status, L"second", L"", 0);
    app.post_text_event(UiEventKind::status, L"third", L"", 0);
    EXPECT_EQ(pump(), 1);
    EXPECT_EQ(status_text(), L"third");
}

// The window ends as if every event had been applied in turn, also around
// events that write the status line outside the waiting state run: a
// recovery's report, and an operator list the window refuses.
TEST_F(UiEventTest, EventsThatWriteTheStatusLineKeepTheirTurn) {
    auto binding = std::make_shared<RecoveryBinding223>();
    binding->main_window = app.main_window;
    binding->posted_events = &app.ui_events_posted;
    app.post_text_event(UiEventKind::status, L"first", L"", 0);
    ASSERT_TRUE(post_recovery_event(binding, UiEventKind::direct_path, qor::Json{{"path", 2}}, 1));
    app.post_text_event(UiEventKind::status, L"after the recovery's report", L"", 0);
    // Up to and with the report, the later status is not applied.
    MSG m;
    bool report_seen = false;
    while (!report_seen && PeekMessageW(&m, app.main_window, WM_HOST_UI_EVENT, WM_HOST_UI_EVENT, PM_REMOVE)) {
        report_seen = reinterpret_cast<const UiEvent*>(m.lParam)->recovery_binding != nullptr;
        DispatchMessageW(&m);
    }
    ASSERT_TRUE(report_seen);
    EXPECT_NE(status_text(), L"after the recovery's report");
    pump();
    EXPECT_EQ(status_text(), L"after the recovery's report");

    // No request binds the list now. An accepted list does not take the
    // place of a refused one waiting before it: the refusal's text stays.
    app.clear_support_binding();
    app.session_live = false;
    app.post_operator_list(qor::Json{{"operators", "not a list"}}, 0);
    app.post_operator_list(qor::Json{{"operators", qor::Json(qor::Json::Elements{})}}, 0);
    pump();
    EXPECT_EQ(status_text(), L"상담원 목록 정보를 확인하지 못했습니다. 새로고침해 주세요.");
}

TEST_F(UiEventTest, DirectDataSlotsAreGivenBack) {
    app.queued_direct_data_events = 1;
    EXPECT_TRUE(app.post_bound_event(UiEventKind::direct_data, qor::Json{{"channel", "control"}}, 3, 0, "ses1", 0));
    EXPECT_EQ(pump(), 1);
    EXPECT_EQ(app.queued_direct_data_events.load(), 0u);

    auto binding = std::make_shared<RecoveryBinding223>();
    binding->main_window = app.main_window;
    binding->posted_events = &app.ui_events_posted;
    binding->undelivered_data_events = 2;
    binding->active = false;
    // Inactive binding: nothing is posted and the caller's slot comes back.
    EXPECT_FALSE(post_recovery_event(binding, UiEventKind::direct_data, qor::Json{{"channel", "control"}}, 1));
    EXPECT_EQ(binding->undelivered_data_events.load(), 1u);
    binding->active = true;
    EXPECT_TRUE(post_recovery_event(binding, UiEventKind::direct_data, qor::Json{{"channel", "control"}}, 1));
    EXPECT_EQ(pump(), 1);
    EXPECT_EQ(binding->undelivered_data_events.load(), 0u);
}

}  // namespace
