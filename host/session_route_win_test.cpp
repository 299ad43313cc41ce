// The session route on the window thread and the send paths' refusals, on a
// HostApp with a real main window and no server.
#include <gtest/gtest.h>

#include "foundation/json_checks.h"
#include "host/host_app.h"
#include "host/live_session_testing.h"

namespace {

using qor::Json;
using qor::direct::Path;

class SessionRouteTest : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &HostApp::window_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"vlnSessionRouteTest";
        RegisterClassW(&wc);
        app.main_window = CreateWindowExW(0, L"vlnSessionRouteTest", L"", WS_OVERLAPPED, 0, 0, 100, 100, nullptr,
                                          nullptr, wc.hInstance, &app);
        ASSERT_NE(app.main_window, nullptr);
        app.status_label = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 50, 20, app.main_window, nullptr,
                                           wc.hInstance, nullptr);
        generation = host_testing::bind_live_session(app);
        app.file_session_id = "ses1";
        app.direct_generation = 4;
        app.route = Path::negotiating;
        // Path reports go to the hook instead of the server.
        app.self_test = true;
        app.path_report_hook = [this](const Json& report) { reports.push_back(report); };
    }

    void TearDown() override {
        holder.reset();
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
    }

    UiEvent path_event(int path, std::int32_t value = 0, std::uint64_t direct_generation = 4,
                       const char* session = "ses1") {
        UiEvent e;
        e.kind = static_cast<std::uint32_t>(UiEventKind::direct_path);
        e.payload = Json{{"path", path},
                         {"generation", static_cast<unsigned long long>(direct_generation)},
                         {"boundSession", session}};
        e.value = value;
        return e;
    }

    std::wstring status_text() {
        wchar_t text[256] = {};
        GetWindowTextW(app.status_label, text, 256);
        return text;
    }

    std::unique_ptr<HostApp> holder = std::make_unique<HostApp>(nullptr, std::nullopt, nullptr);
    HostApp& app = *holder;
    std::uint64_t generation = 0;
    std::vector<Json> reports;
};

TEST_F(SessionRouteTest, ClosedPathIsTakenAsRelayAndRelayIsFinal) {
    UiEvent closed = path_event(3);
    EXPECT_TRUE(app.on_direct_event(closed));
    EXPECT_EQ(app.route.load(), Path::relay);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].dump(), R"({"kind":"p2p.path","path":"relay"})");
    EXPECT_EQ(status_text(), L"서버 중계 · 파일 전송은 새 서버가 필요합니다");
    EXPECT_TRUE(app.monitor_list_pending.load());

    UiEvent direct = path_event(1);
    EXPECT_TRUE(app.on_direct_event(direct));
    EXPECT_EQ(app.route.load(), Path::relay);
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(SessionRouteTest, OperatorOriginMayOnlyChooseTheRelayAndIsNotToldBack) {
    UiEvent to_direct = path_event(1, 1);
    app.on_direct_event(to_direct);
    EXPECT_EQ(app.route.load(), Path::negotiating);
    UiEvent to_relay = path_event(2, 1);
    app.file_relay_enabled = true;
    app.on_direct_event(to_relay);
    EXPECT_EQ(app.route.load(), Path::relay);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(status_text(), L"서버 중계 · 파일 전송 최대 256 KiB/s");
}

TEST_F(SessionRouteTest, StaleOrForeignEventsChangeNothing) {
    struct Case {
        const char* name;
        UiEvent event;
    };
    std::vector<Case> cases;
    cases.push_back({"older direct generation", path_event(1, 0, 3)});
    cases.push_back({"other session", path_event(1, 0, 4, "ses2")});
    UiEvent no_generation = path_event(1);
    no_generation.payload.make_object().erase("generation");
    cases.push_back({"no generation", no_generation});
    for (Case& c : cases) {
        EXPECT_TRUE(app.on_direct_event(c.event)) << c.name;
        EXPECT_EQ(app.route.load(), Path::negotiating) << c.name;
    }
    app.session_live = false;
    UiEvent live_gone = path_event(1);
    app.on_direct_event(live_gone);
    EXPECT_EQ(app.route.load(), Path::negotiating);
    EXPECT_TRUE(reports.empty());

    // Kinds outside the direct path are not this handler's.
    UiEvent status;
    status.kind = static_cast<std::uint32_t>(UiEventKind::status);
    EXPECT_FALSE(app.on_direct_event(status));
}

TEST_F(SessionRouteTest, DirectRouteAnnouncesTheMonitorsAgain) {
    UiEvent direct = path_event(1);
    app.on_direct_event(direct);
    EXPECT_EQ(app.route.load(), Path::direct);
    EXPECT_EQ(status_text(), L"직접 연결 · 파일 전송 가능");
    EXPECT_TRUE(app.monitor_list_pending.exchange(false));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].get("path").string_or(""), "direct");
}

// A session that ran on the relay alone, without a peer or a recovery,
// leaves nothing to the next one: the operator's screen modes and the file
// messages that waited for it are gone when the next session starts.
TEST_F(SessionRouteTest, ANextSessionKeepsNothingOfARelayOnlySession) {
    app.self_test = false;
    app.route = Path::relay;
    app.perf208_enabled = true;
    app.clarity210_enabled = true;
    app.pending_file_messages.push_back(Json{{"kind", "file.offer"}, {"session", "ses1"}});
    const std::uint64_t before = app.direct_generation.load();
    app.start_direct(Json{{"type", "session.started"}, {"sessionId", "ses2"}, {"requestId", "req1"}}, generation);
    EXPECT_FALSE(app.perf208_enabled.load());
    EXPECT_FALSE(app.clarity210_enabled.load());
    EXPECT_TRUE(app.pending_file_messages.empty());
    EXPECT_EQ(app.direct_generation.load(), before + 1);
    EXPECT_EQ(app.route.load(), Path::relay);
    EXPECT_EQ(app.file_session_id, "ses2");
    EXPECT_EQ(app.current_peer(), nullptr);
}

TEST_F(SessionRouteTest, MediaSendsAreRefusedBeforeAnyRoute) {
    const Json frame{{"kind", "screen.frame"}};
    // No transport exists here, so a pass shows only as reaching the route.
    for (const Path path : {Path::negotiating, Path::closed, Path::relay, Path::direct}) {
        app.route = path;
        EXPECT_FALSE(app.send_media("screen", frame));
    }
    app.route = Path::relay;
    EXPECT_FALSE(app.send_media("file", frame));
    EXPECT_FALSE(app.send_media("control", Json{{"kind", "file.offer"}}));
    // Signalling while no session is bound is dropped without a report.
    app.binding.clear();
    EXPECT_NO_THROW(app.send_control(Json{{"kind", "p2p.path"}, {"path", "relay"}}));
    EXPECT_NO_THROW(app.send_monitor_list());
}

TEST_F(SessionRouteTest, EndConfirmationIsQueuedOnlyForAValidOpenPrompt) {
    app.self_test = false;
    app.end_prompt_open = true;
    app.open_prompt_snapshot = EndPromptSnapshot{"req1", "ses1", 7, generation};
    struct Case {
        std::string prompt;
        bool queued;
    };
    for (const Case& c : {Case{std::string(31, 'a'), false}, Case{std::string(32, 'A'), false},
                          Case{std::string(32, 'a'), true}}) {
        app.pending_control.reset();
        app.end_prompt_id = c.prompt;
        app.queue_end_confirmation209("open");
        ASSERT_EQ(app.pending_control.has_value(), c.queued) << c.prompt;
        if (c.queued) {
            EXPECT_EQ(app.pending_control->session_serial, 7u);
            EXPECT_EQ(app.pending_control->generation, generation);
        }
    }
    // A prompt of a session that has ended queues nothing.
    app.pending_control.reset();
    app.session_serial = 8;
    app.queue_end_confirmation209("closed");
    EXPECT_FALSE(app.pending_control.has_value());
}

TEST_F(SessionRouteTest, ScreenWorkerStartsOnlyForABoundLiveSession) {
    app.self_test = false;
    app.binding.clear();
    app.start_screen_worker();
    EXPECT_FALSE(app.screen_thread.joinable());
    EXPECT_TRUE(app.workers_stop.load());
}

TEST_F(SessionRouteTest, CancelWithoutAConnectionStillEndsTheGeneration) {
    app.self_test = false;
    {
        std::lock_guard lock(app.registration_mutex);
        app.registration_generation = generation;
    }
    app.registered = true;
    app.cancel_support();
    EXPECT_FALSE(app.connection_gate.is_current(generation));
    EXPECT_FALSE(app.session_live.load());
    EXPECT_FALSE(app.registered.load());
    EXPECT_TRUE(app.binding.operatorId.empty());
    EXPECT_FALSE(app.request_state().can_request);
}

}  // namespace
