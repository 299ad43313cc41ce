// The chat outbox against a recording connection that can hold a send at
// the door: order, the 16-item bound, the envelope check, and that nothing
// of a detached attachment is written.
#include "ui/chat_outbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/session_codecs.h"

namespace qor::chat211 {
namespace {

using namespace std::chrono_literals;

// Records what was written. With `hold` set, each send waits before asking
// its predicate until release() is called, like a writer blocked behind an
// earlier line of the same connection.
class RecordingConnection {
public:
    // Counts the send as entered before it can block, so a test can wait until the worker is
    // inside. The message is recorded only after the predicate has answered, and written_ and
    // returned_ change under one lock: once wait_returned(n) succeeds, written() already shows the
    // outcome of those n sends.
    bool send_if(const Json& message, const std::function<bool()>& allow) {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !hold_ || released_ > 0; });
        if (hold_) --released_;
        // The predicate runs without mutex_, after the hold is over, so a lease killed while the
        // send was held is seen as dead here.
        lock.unlock();
        const bool allowed = allow && allow();
        lock.lock();
        if (allowed) written_.push_back(message.dump());
        ++returned_;
        changed_.notify_all();
        return allowed;
    }

    void hold() {
        std::lock_guard lock(mutex_);
        hold_ = true;
    }
    // Adds permits, and each held send uses up one. Unused permits stay: release(3) with one send
    // waiting lets the next two through without a stop.
    void release(int sends = 1) {
        std::lock_guard lock(mutex_);
        released_ += sends;
        changed_.notify_all();
    }
    // The waits give up after 5 s and return false, so a stuck worker fails the assertion instead
    // of hanging in this call.
    bool wait_entered(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return entered_ >= count; });
    }
    // Sends that have come back, written or refused by their predicate.
    bool wait_returned(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return returned_ >= count; });
    }
    bool wait_written(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return written_.size() >= count; });
    }
    std::vector<std::string> written() {
        std::lock_guard lock(mutex_);
        return written_;
    }
    int entered() {
        std::lock_guard lock(mutex_);
        return entered_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> written_;
    int entered_ = 0;
    int returned_ = 0;
    int released_ = 0;
    bool hold_ = false;
};

using Outbox = BasicOutbox<RecordingConnection>;

// The buffer holds 32 digits and the terminator. id_of(10) is 31 zeros followed by "a", which fits
// the lower-case hex form that message ids need.
std::string id_of(unsigned n) {
    char buffer[33];
    std::snprintf(buffer, sizeof buffer, "%032x", n);
    return buffer;
}

// The session goes into both the envelope and its payload, so the two agree unless a test changes
// one afterwards. The number sets both id and text, which lets a test tell envelopes apart by
// their dump.
Json envelope(unsigned n, std::string session = "ses-1", bool host_form = true) {
    const Message m{op_text, "req-1", session, id_of(n), "텍스트 " + std::to_string(n)};
    return Json{{"type", "relay"},
                {"channel", "control"},
                {"sessionId", session},
                {"payload", build_chat211_payload(m, !host_form)}};
}

TEST(ChatEnvelopeTest, OnlyChatEnvelopesOfTheirOwnSession) {
    struct Case {
        const char* name;
        Json envelope;
        bool accepted;
    };
    // Works on its own copy and adds the key or replaces its value, so a row can spoil a single
    // member of a good envelope.
    auto with = [](Json e, const char* key, Json value) {
        e[key] = std::move(value);
        return e;
    };
    const Json ack_payload = build_chat211_payload(Message{op_ack, "req-1", "ses-1", id_of(1), {}}, false);
    // The 128- and 129-character rows stand on either side of the length limit. The row with a
    // blank has it in payload and envelope alike, so it is not refused for a mismatch between the
    // two.
    const std::vector<Case> cases = {
        {"host text", envelope(1), true},
        {"operator form", envelope(1, "ses-1", false), true},
        {"host ack", Json{{"type", "relay"}, {"channel", "control"}, {"sessionId", "ses-1"}, {"payload", ack_payload}},
         true},
        {"128-character session", envelope(1, std::string(128, 's')), true},
        {"dots and underscores", envelope(1, "a.b_c-D9"), true},
        {"fifth member", with(envelope(1), "extra", 1), false},
        {"other channel", with(envelope(1), "channel", "screen"), false},
        {"other type", with(envelope(1), "type", "chat"), false},
        {"129-character session", envelope(1, std::string(129, 's')), false},
        {"blank in session", with(envelope(1, "ses 1"), "sessionId", "ses 1"), false},
        {"payload of another session", with(envelope(1), "sessionId", "ses-2"), false},
        {"session id not a string", with(envelope(1), "sessionId", 5), false},
        {"no payload", with(envelope(1), "payload", nullptr), false},
        {"not a chat payload", with(envelope(1), "payload", Json{{"kind", "screen.options.applied"}}), false},
        {"not an object", Json("relay"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(check_chat_envelope(c.envelope), c.accepted) << c.name;
}

TEST(ChatOutboxTest, SendsInOrderOnlyWhileAttached) {
    auto connection = std::make_shared<RecordingConnection>();
    Outbox outbox;
    EXPECT_FALSE(outbox.post(envelope(1))) << "nothing attached";
    outbox.attach(connection);
    EXPECT_FALSE(outbox.post(Json{{"type", "relay"}})) << "malformed";
    for (unsigned i = 1; i <= 5; ++i) ASSERT_TRUE(outbox.post(envelope(i)));
    // post() only queues; the worker writes later, so the test has to wait before it reads the
    // result.
    ASSERT_TRUE(connection->wait_written(5));
    const std::vector<std::string> written = connection->written();
    ASSERT_EQ(written.size(), 5u);
    for (unsigned i = 1; i <= 5; ++i) EXPECT_EQ(written[i - 1], envelope(i).dump());
    outbox.detach();
    EXPECT_FALSE(outbox.post(envelope(6))) << "detached";
}

TEST(ChatOutboxTest, HoldsAtMostSixteen) {
    auto connection = std::make_shared<RecordingConnection>();
    connection->hold();
    Outbox outbox;
    outbox.attach(connection);
    ASSERT_TRUE(outbox.post(envelope(0)));
    // Without this wait item 0 could still be in the queue and take one of the 16 places, and the
    // last post of the loop would be refused.
    ASSERT_TRUE(connection->wait_entered(1));  // the worker holds item 0
    for (unsigned i = 1; i <= 16; ++i) EXPECT_TRUE(outbox.post(envelope(i))) << i;
    EXPECT_FALSE(outbox.post(envelope(17))) << "a 17th while 16 wait";
    EXPECT_EQ(outbox.queued(), 16u);
    // One permit for item 0, which has already left the queue, and 16 for the items still waiting.
    connection->release(17);
    ASSERT_TRUE(connection->wait_written(17));
    EXPECT_EQ(connection->written().back(), envelope(16).dump());
}

TEST(ChatOutboxTest, DetachDropsWhatWaitsAndTheSendAtTheDoor) {
    auto connection = std::make_shared<RecordingConnection>();
    connection->hold();
    Outbox outbox;
    outbox.attach(connection);
    ASSERT_TRUE(outbox.post(envelope(1)));
    ASSERT_TRUE(connection->wait_entered(1));  // taken, not yet past its predicate
    ASSERT_TRUE(outbox.post(envelope(2)));
    ASSERT_TRUE(outbox.post(envelope(3)));
    outbox.detach();
    EXPECT_EQ(outbox.queued(), 0u);
    // Item 1 needs one permit. The other two would let items 2 and 3 through if they had stayed
    // queued, so the checks below do not pass merely because the door was shut.
    connection->release(3);
    ASSERT_TRUE(connection->wait_returned(1)) << "the send at the door came back";
    EXPECT_TRUE(connection->written().empty());
    EXPECT_EQ(connection->entered(), 1) << "queued items of the old lease never reach the connection";

    // A new attachment to the same connection starts a new lease.
    outbox.attach(connection);
    // detach() cleared the stored connection, so attaching the same one again is a real change and
    // makes a live lease. The dead lease of item 1 has no effect on item 4.
    ASSERT_TRUE(outbox.post(envelope(4)));
    connection->release();
    ASSERT_TRUE(connection->wait_written(1));
    EXPECT_EQ(connection->written()[0], envelope(4).dump());
}

TEST(ChatOutboxTest, SameConnectionKeepsTheQueueAnotherEndsIt) {
    auto first = std::make_shared<RecordingConnection>();
    auto second = std::make_shared<RecordingConnection>();
    first->hold();
    Outbox outbox;
    outbox.attach(first);
    ASSERT_TRUE(outbox.post(envelope(1)));
    ASSERT_TRUE(first->wait_entered(1));
    ASSERT_TRUE(outbox.post(envelope(2)));
    // The pointer equals the stored one, so attach() returns before it touches the lease, and item
    // 2 keeps waiting.
    outbox.attach(first);
    EXPECT_EQ(outbox.queued(), 1u);
    first->release();
    ASSERT_TRUE(first->wait_written(1)) << "the lease survived the repeated attach";
    ASSERT_TRUE(first->wait_entered(2));  // item 2 is held now
    ASSERT_TRUE(outbox.post(envelope(3)));
    // At this point item 2 is held inside the first connection and item 3 is queued. The move
    // clears item 3 from the queue and kills the lease that item 2 will ask.
    outbox.attach(second);
    EXPECT_EQ(outbox.queued(), 0u);
    // The outbox has a single worker, and it is still inside the first connection's send. Until
    // that send comes back, item 4 cannot reach the second connection.
    first->release(2);
    ASSERT_TRUE(outbox.post(envelope(4)));
    ASSERT_TRUE(second->wait_written(1));
    ASSERT_TRUE(first->wait_returned(2)) << "the old attachment's held send came back";
    EXPECT_EQ(first->written().size(), 1u) << "nothing of the old attachment after the move";
    EXPECT_EQ(second->written(), std::vector<std::string>{envelope(4).dump()});
}

TEST(ChatOutboxTest, DestructionEndsAWaitingWorkerAtOnce) {
    auto connection = std::make_shared<RecordingConnection>();
    // The optional lets the test choose the moment of destruction and time it.
    std::optional<Outbox> outbox(std::in_place);
    outbox->attach(connection);
    ASSERT_TRUE(outbox->post(envelope(1)));
    ASSERT_TRUE(connection->wait_returned(1));  // the worker goes back to waiting for the next
    const auto start = std::chrono::steady_clock::now();
    // The destructor joins the worker before it returns, so the measured time covers both the
    // wake-up and the end of the thread.
    outbox.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

}  // namespace
}  // namespace qor::chat211
