#include <gtest/gtest.h>

#include <atomic>

#include "foundation/unique_handle.h"
#include "host/host_app.h"

namespace {

constexpr UINT kPing = WM_APP + 77;
constexpr UINT kNestedJoin = WM_APP + 78;

std::atomic<int> pings{0};
qor::WorkerThread* nested_target = nullptr;
PumpingJoinResult nested_result{};

LRESULT CALLBACK test_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kPing) {
        ++pings;
        return 42;
    }
    if (message == kNestedJoin) {
        nested_result = join_pumping_messages(*nested_target, GetCurrentThreadId());
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

HWND make_test_window() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = test_window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"vlnPumpingJoinTest";
    RegisterClassW(&wc);
    return CreateWindowExW(0, L"vlnPumpingJoinTest", L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                           wc.hInstance, nullptr);
}

TEST(PumpingJoin, ServesASendMessageFromTheWorkerItJoins) {
    HWND window = make_test_window();
    ASSERT_NE(window, nullptr);
    pings = 0;
    PostMessageW(window, WM_USER + 5, 0, 0);  // a posted message must stay queued
    std::atomic<LRESULT> answer{0};
    // Sent before or after the join began, the message is served by it.
    qor::WorkerThread worker([&] {
        answer = SendMessageW(window, kPing, 0, 0);  // blocks until the UI thread serves it
    });
    const PumpingJoinResult r = join_pumping_messages(worker, GetCurrentThreadId());
    EXPECT_EQ(r.kind, 0);
    EXPECT_GE(r.rounds, 1u);
    EXPECT_EQ(answer.load(), 42);
    EXPECT_EQ(pings.load(), 1);
    MSG m;
    EXPECT_TRUE(PeekMessageW(&m, window, WM_USER + 5, WM_USER + 5, PM_REMOVE));
    DestroyWindow(window);
}

TEST(PumpingJoin, RefusalKinds) {
    qor::WorkerThread empty;
    EXPECT_EQ(join_pumping_messages(empty, GetCurrentThreadId()).kind, 1);

    // A thread stays joinable until it is joined, whether it still runs or not.
    qor::WorkerThread finished([] {});
    PumpingJoinResult wrong_owner = join_pumping_messages(finished, 0);
    EXPECT_EQ(wrong_owner.kind, 2);
    EXPECT_EQ(wrong_owner.error, 1444u);
    EXPECT_EQ(join_pumping_messages(finished, GetCurrentThreadId() + 1).kind, 2);

    // A thread that tries to join itself.
    PumpingJoinResult self_join{};
    qor::WorkerThread* self_slot = nullptr;
    std::atomic<bool> go{false};
    qor::WorkerThread selfish([&] {
        while (!go) Sleep(1);
        self_join = join_pumping_messages(*self_slot, GetCurrentThreadId());
    });
    self_slot = &selfish;
    go = true;
    selfish.join();
    EXPECT_EQ(self_join.kind, 3);
    EXPECT_EQ(self_join.error, 1131u);

    // A pumping join started from a sent-message handler during another one.
    // The inner thread runs until the nested join has been refused.
    HWND window = make_test_window();
    qor::UniqueKernelHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(release.valid());
    qor::WorkerThread inner([&release] { WaitForSingleObject(release.get(), INFINITE); });
    nested_target = &inner;
    qor::WorkerThread outer([&] { SendMessageW(window, kNestedJoin, 0, 0); });
    EXPECT_EQ(join_pumping_messages(outer, GetCurrentThreadId()).kind, 0);
    EXPECT_EQ(nested_result.kind, 4);
    EXPECT_EQ(nested_result.error, 1131u);
    SetEvent(release.get());
    inner.join();
    DestroyWindow(window);
}

TEST(PumpingJoin, HostAppDestructionServesAWorkerBlockedInSendMessage) {
    HWND window = make_test_window();
    pings = 0;
    {
        HostApp app(nullptr, std::nullopt, nullptr);
        app.network_thread = qor::WorkerThread([window](qor::StopToken stop) {
            while (!stop.stop_requested()) Sleep(5);
            SendMessageW(window, kPing, 0, 0);  // during shut-down
        });
        // Joining a worker from the worker itself returns at once.
        std::atomic<bool> returned{false};
        std::atomic<bool> assigned{false};
        app.screen_thread = qor::WorkerThread([&app, &returned, &assigned] {
            while (!assigned) Sleep(1);
            app.join_worker(app.screen_thread);
            returned = true;
        });
        assigned = true;
        app.screen_thread.join();
        EXPECT_TRUE(returned);
    }
    EXPECT_EQ(pings.load(), 1);
    DestroyWindow(window);
}

}  // namespace
