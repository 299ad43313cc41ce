#include "files/file_status_reporter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "files/file_cancel.h"
#include "files/file_status.h"

namespace qor::direct::files::status227 {
namespace {

using Clock = std::chrono::steady_clock;
const std::string kSession = "0123456789abcdef0123456789abcdef";

// What the server connection received, with the time of each send.
struct Wire {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<qor::Json, Clock::time_point>> sent;
    bool fail = false;

    Reporter::Send send() {
        return [this](const qor::Json& message, const std::function<bool()>& still_wanted) {
            std::lock_guard lock(mutex);
            if (fail || !still_wanted()) return false;
            sent.emplace_back(message, Clock::now());
            changed.notify_all();
            return true;
        };
    }
    bool wait_for_count(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return sent.size() >= count; });
    }
};

qor::Json report(std::uint32_t sequence) { return make_file_status(kSession, sequence, {}); }

qor::Json result(char command) {
    return make_file_cancel_result({kSession, std::string(32, 'a'), std::string(32, command)}, "cancelled");
}

TEST(FileStatusReporter, OneReportPerSecondNewestWins) {
    Wire wire;
    Reporter reporter;
    ASSERT_TRUE(reporter.acquire(kSession, 1, wire.send()));
    ASSERT_TRUE(reporter.submit(report(1)));
    ASSERT_TRUE(wire.wait_for_count(1));
    ASSERT_TRUE(reporter.submit(report(2)));
    ASSERT_TRUE(reporter.submit(report(3)));  // replaces 2 while it waits
    ASSERT_TRUE(reporter.enqueue_result(result('b')));
    ASSERT_TRUE(wire.wait_for_count(3));
    std::lock_guard lock(wire.mutex);
    ASSERT_EQ(wire.sent.size(), 3u);
    EXPECT_EQ(wire.sent[1].first.get("type").string_or(""), "file.cancel.result");  // results are not paced
    EXPECT_EQ(wire.sent[2].first.get("sequence").number_or(0), 3.0);
    EXPECT_GE(wire.sent[2].second - wire.sent[0].second, std::chrono::milliseconds(990));
}

TEST(FileStatusReporter, RefusalsAndAFailedSend) {
    Wire wire;
    Reporter reporter;
    EXPECT_FALSE(reporter.submit(report(1)));  // no lease
    EXPECT_FALSE(reporter.acquire("ABC", 1, wire.send()));
    EXPECT_FALSE(reporter.acquire(kSession, 0, wire.send()));
    ASSERT_TRUE(reporter.acquire(kSession, 1, wire.send()));
    EXPECT_FALSE(reporter.submit(make_file_status("1123456789abcdef0123456789abcdef", 1, {})));
    qor::Json bad = report(1);
    bad["extra"] = 1;
    EXPECT_FALSE(reporter.submit(bad));
    EXPECT_FALSE(reporter.enqueue_result(result('g')));  // not an id: no result message
    qor::Json other = result('c');
    other["sessionId"] = "1123456789abcdef0123456789abcdef";
    EXPECT_FALSE(reporter.enqueue_result(other));

    {
        std::lock_guard lock(wire.mutex);
        wire.fail = true;
    }
    ASSERT_TRUE(reporter.submit(report(1)));
    // The failed send ends the lease: every later call is refused.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (reporter.submit(report(2)) && Clock::now() < deadline) std::this_thread::yield();
    EXPECT_FALSE(reporter.submit(report(3)));
    EXPECT_FALSE(reporter.enqueue_result(result('b')));
    ASSERT_TRUE(reporter.acquire(kSession, 2, wire.send()));  // the next session reports again
    reporter.stop();
    EXPECT_FALSE(reporter.acquire(kSession, 3, wire.send()));
}

}  // namespace
}  // namespace qor::direct::files::status227
