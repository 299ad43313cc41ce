// The resume service's serving after the exchange, against a real pipe and
// real threads: a client the check refuses is not served, a connection that
// ends by an exception is recorded and the next one is served; the notice
// thread failing, not starting, or being joined after the loop threw never
// ends the process nor waits for the host.
#include "reboot/resume_serving.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <system_error>

#include "foundation/unique_handle.h"
#include "reboot/pipe_client_testing.h"
#include "reboot/resume_pipes.h"

namespace qor::host::reboot {
namespace {

using namespace std::chrono_literals;

using testing::connect_when_served;
using testing::own_sid;

// One connection after another: a client the check refuses is dropped
// unserved, a connection that throws is recorded, and the next one is served.
TEST(ResumeServing, EachConnectionIsCheckedAndOneThatThrowsEndsOnlyItself) {
    const UniqueKernelHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const std::wstring name = L"\\\\.\\pipe\\VLNRebootServingTest-" + std::to_wstring(GetCurrentProcessId());
    // Counted on the loop's thread, read here between connections.
    std::atomic<int> checked{0};
    std::atomic<int> served{0};
    std::atomic<int> failed{0};
    // The first client is not the started host.
    BrokerConnections connections{name, own_sid(), stop.get(), GetCurrentProcess(),
                                  [&](HANDLE) { return ++checked > 1; },
                                  [&](HANDLE pipe) {
                                      if (++served == 1) throw std::runtime_error("a worker result that is no JSON");
                                      std::uint8_t request = 0;
                                      if (transfer_exact(pipe, &request, 1, false, stop.get(), nullptr, 5000)) {
                                          std::uint8_t reply = request + 1;
                                          transfer_exact(pipe, &reply, 1, true, stop.get(), nullptr, 5000);
                                          // Like the real broker protocol, serve until the client
                                          // closes: a disconnect straight after the write would
                                          // throw the unread reply away.
                                          transfer_exact(pipe, &request, 1, false, stop.get(), nullptr, 5000);
                                      }
                                      SetEvent(stop.get());
                                  },
                                  [&] { ++failed; }};
    std::promise<void> ended;
    qor::WorkerThread service([&] {
        serve_broker_connections(connections);
        ended.set_value();
    });

    std::uint8_t byte = 0;
    DWORD moved = 0;
    const UniqueKernelHandle refused = connect_when_served(name);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(ReadFile(refused.get(), &byte, 1, &moved, nullptr)) << "the refused client is dropped";
    EXPECT_EQ(served, 0) << "and not served";

    const UniqueKernelHandle first = connect_when_served(name);
    ASSERT_TRUE(first);
    EXPECT_FALSE(ReadFile(first.get(), &byte, 1, &moved, nullptr)) << "the failed connection is dropped";

    UniqueKernelHandle second = connect_when_served(name);
    ASSERT_TRUE(second);
    byte = 41;
    ASSERT_TRUE(WriteFile(second.get(), &byte, 1, &moved, nullptr));
    ASSERT_TRUE(ReadFile(second.get(), &byte, 1, &moved, nullptr));
    EXPECT_EQ(byte, 42);
    second.reset();
    ASSERT_EQ(ended.get_future().wait_for(10s), std::future_status::ready) << "the stop event ends the loop";
    EXPECT_EQ(checked, 3);
    EXPECT_EQ(served, 2);
    EXPECT_EQ(failed, 1);
}

// Runs serve_beside_notices on a thread of its own and tells whether it
// returned in time; a join left waiting is released by the stop event.
struct Beside {
    UniqueKernelHandle stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    int notices_failed = 0;
    bool loop_ran = false;
    bool loop_error_passed_on = false;
    bool result = true;

    bool run(std::function<void()> notices, std::function<void()> loop, NoticeThreadStart start) {
        std::promise<void> ended;
        std::future<void> done = ended.get_future();
        qor::WorkerThread runner([&] {
            try {
                result = serve_beside_notices(
                    stop.get(), notices,
                    [&] {
                        loop_ran = true;
                        loop();
                    },
                    [&] { ++notices_failed; }, start);
            } catch (const std::runtime_error&) {
                loop_error_passed_on = true;
            }
            ended.set_value();
        });
        const bool in_time = done.wait_for(10s) == std::future_status::ready;
        SetEvent(stop.get());
        return in_time;
    }
    bool stop_set() const { return WaitForSingleObject(stop.get(), 0) == WAIT_OBJECT_0; }
};

TEST(ResumeServing, ANoticeThreadThatCannotStartLeadsToTheStopWithoutTheLoop) {
    Beside beside;
    ASSERT_TRUE(beside.run([] {}, [] {}, [](std::function<void()>) -> qor::WorkerThread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }));
    EXPECT_FALSE(beside.result);
    EXPECT_FALSE(beside.loop_ran);
    EXPECT_EQ(beside.notices_failed, 1);
    EXPECT_TRUE(beside.stop_set());
}

TEST(ResumeServing, ALoopThatThrowsStopsTheNoticeThreadBeforeTheJoin) {
    Beside beside;
    const HANDLE stop = beside.stop.get();
    // The notice thread, like the real one, ends only at the stop event.
    EXPECT_TRUE(beside.run([stop] { WaitForSingleObject(stop, INFINITE); },
                           [] { throw std::runtime_error("the loop failed"); }, start_notice_thread))
        << "the join waited for the host's end";
    EXPECT_TRUE(beside.loop_error_passed_on) << "the service's own stop deals with it";
    EXPECT_EQ(beside.notices_failed, 0);
}

TEST(ResumeServing, ANoticeThreadThatThrowsIsRecordedAndStopsTheLoop) {
    Beside beside;
    const HANDLE stop = beside.stop.get();
    bool stopped_by_notices = false;
    ASSERT_TRUE(beside.run([] { throw std::runtime_error("a notice failed"); },
                           [&] { stopped_by_notices = WaitForSingleObject(stop, 10000) == WAIT_OBJECT_0; },
                           start_notice_thread));
    EXPECT_TRUE(beside.result);
    EXPECT_TRUE(stopped_by_notices);
    EXPECT_EQ(beside.notices_failed, 1);
}

}  // namespace
}  // namespace qor::host::reboot
