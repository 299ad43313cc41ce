// Answers to the operator's offers when the route cannot take them at once:
// a burst of offers through the paced relay queue, which holds 16 messages,
// still gets one answer per offer; what waits is bounded and ends with its
// session or its route.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files/relay_queue.h"
#include "files/transfer_engine.h"
#include "files/transfer_engine_testing.h"

namespace qor::direct::files {
namespace {

using qor::Json;
using namespace engine_testing;

// The engine with its receiving ports: every offer it admits gets a
// temporary file in memory.
struct OfferHarness : Harness {
    Disk disk;
    OfferHarness() {
        engine.set_receive_ports(memory_receive_ports(disk));
    }
    void offers(int count, int first = 1) {
        for (int n = first; n < first + count; ++n) {
            from_peer(Json{{"kind", "file.offer"}, {"id", file_id(n)}, {"name", "offer-" + std::to_string(n) + ".bin"},
                           {"size", 1024}, {"flowVersion", 1}});
        }
    }
    // Offer id -> the kinds of the answers it got, in order.
    std::map<std::string, std::vector<std::string>> answers() const {
        std::map<std::string, std::vector<std::string>> out;
        for (const auto& [m, direct] : sent) out[m.get("id").string_or("")].push_back(m.get("kind").string_or(""));
        return out;
    }
};

// The relay queue's worker clock, moved by the test; the worker's reads are
// counted so that each step is seen before the next.
struct StepClock {
    std::atomic<std::uint64_t> now{1000};
    std::atomic<std::uint64_t> reads{0};
    transport226::TickSource source() {
        return [this] {
            ++reads;
            return now.load();
        };
    }
    // Moves the clock in 20 ms steps until the queue has sent everything.
    bool drain(const transport226::RelayQueue& queue) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (queue.pending_bytes() != 0) {
            const std::uint64_t seen = reads.load();
            now += 20;
            while (reads.load() == seen && queue.pending_bytes() != 0) {
                if (std::chrono::steady_clock::now() > give_up) return false;
                std::this_thread::yield();
            }
        }
        return true;
    }
};

// What the relay queue's worker handed to the server connection.
struct Wire {
    std::mutex mutex;
    std::vector<Json> payloads;
    transport226::RelaySend send() {
        return [this](const Json& envelope, const std::function<bool()>& still_wanted) {
            std::lock_guard lock(mutex);
            if (still_wanted()) payloads.push_back(envelope.get("payload"));
            return true;
        };
    }
    std::map<std::string, std::vector<std::string>> answers() {
        std::lock_guard lock(mutex);
        std::map<std::string, std::vector<std::string>> out;
        for (const Json& m : payloads) out[m.get("id").string_or("")].push_back(m.get("kind").string_or(""));
        return out;
    }
};

TEST(OfferAnswers, EveryOfferOfABurstGetsOneAnswerThroughTheRelayQueue) {
    constexpr int kOffers = 50;  // and one late offer
    StepClock clock;
    Wire wire;
    auto failed = std::make_shared<std::atomic<bool>>(false);
    transport226::RelayQueue queue(clock.source());
    ASSERT_TRUE(queue.acquire(kSession, 7, wire.send(), failed));

    OfferHarness h;
    h.carrier = [&](const Json& m, bool direct) { return !direct && queue.enqueue(m); };
    // The whole burst arrives before the worker's bucket holds a byte: the
    // queue takes its 16 messages and refuses the rest.
    h.offers(kOffers);
    EXPECT_EQ(h.disk.opened, 1);
    EXPECT_LT(h.sent.size(), static_cast<std::size_t>(kOffers));
    // The queue drains, and one more offer comes before the next pump step:
    // its answer goes behind those still waiting.
    ASSERT_TRUE(clock.drain(queue));
    h.offers(1, kOffers + 1);

    // Time passes in pump steps; the bucket refills and the queue drains.
    for (int step = 0; step < 100 && wire.answers().size() < kOffers + 1; ++step) {
        h.engine.pump();
        ASSERT_TRUE(clock.drain(queue));
    }

    const auto answered = wire.answers();
    EXPECT_EQ(answered.size(), static_cast<std::size_t>(kOffers + 1));
    EXPECT_EQ(answered.at(h.file_id(1)), std::vector<std::string>{"file.accept"});
    for (int n = 2; n <= kOffers + 1; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(answered.contains(h.file_id(n)));
        EXPECT_EQ(answered.at(h.file_id(n)), std::vector<std::string>{"file.cancel"});
    }
    // In the order the offers came.
    std::vector<std::string> order;
    {
        std::lock_guard lock(wire.mutex);
        for (const Json& m : wire.payloads) order.push_back(m.get("id").string_or(""));
    }
    std::vector<std::string> offered;
    for (int n = 1; n <= kOffers + 1; ++n) offered.push_back(h.file_id(n));
    EXPECT_EQ(order, offered);
    // Refusals are no failed sends: the session's relay lease stays.
    EXPECT_FALSE(failed->load());
    EXPECT_NE(h.engine.incoming(), nullptr);
}

// While the route takes nothing, answers wait; what happens to them next.
TEST(OfferAnswers, WaitingAnswersAreBoundedAndEndWithTheirSessionOrRoute) {
    constexpr std::size_t kBound = TransferEngine::max_waiting_answers;
    struct Case {
        const char* what;
        bool direct;  // the route the offers come on
        std::function<void(OfferHarness&)> meanwhile;
        std::size_t cancels;  // file.cancel sent once the route takes messages again
    };
    const std::vector<Case> cases = {
        {"a flood keeps only the bound", false, [](OfferHarness&) {}, kBound},
        {"a new session drops them", false,
         [](OfferHarness& h) { h.engine.set_route("11111111111111111111111111111111", true, false, false); }, 0},
        {"the route lost drops them", false,
         [](OfferHarness& h) {
             h.engine.set_route(kSession, false, false, false);
             h.engine.set_route(kSession, true, false, false);
         },
         0},
        {"relayed ones outlive a change to direct", false,
         [](OfferHarness& h) { h.engine.set_route(kSession, true, true, false); }, kBound},
        {"direct ones wait for the direct route", true, [](OfferHarness&) {}, kBound},
        {"direct ones end with the direct route", true,
         [](OfferHarness& h) { h.engine.set_route(kSession, true, false, false); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OfferHarness h;
        h.peer_direct = c.direct;
        h.engine.set_route(kSession, true, c.direct, false);
        h.accept_sends = false;
        h.offers(static_cast<int>(kBound) + 100);
        c.meanwhile(h);
        h.accept_sends = true;
        h.engine.pump();
        h.engine.pump();
        std::size_t cancels = 0;
        for (const auto& [id, kinds] : h.answers()) {
            for (const std::string& kind : kinds) cancels += kind == "file.cancel";
            EXPECT_LE(kinds.size(), 1u) << id;
        }
        EXPECT_EQ(cancels, c.cancels);
        for (const auto& [m, direct] : h.sent) {
            if (m.get("kind").string_or("") != "file.cancel") continue;
            EXPECT_EQ(m.get("session").string_or(""), h.engine.session());
            EXPECT_EQ(direct, c.direct);
        }
    }
}

// Every kind of answer to an offer waits for the route the same way, and
// goes once.
TEST(OfferAnswers, EveryKindOfAnswerWaitsForTheRoute) {
    const Json file_offer{{"kind", "file.offer"}, {"id", kPeerId}, {"name", "a.txt"}, {"size", 3}};
    Json entry_offer = file_offer;
    entry_offer["folderVersion"] = Json(1);
    const Json folder_offer{{"kind", "folder.offer"}, {"id", kPeerId},      {"name", "Photos"},
                            {"manifestBytes", 100}, {"sha256", std::string(64, 'a')}, {"folderVersion", 1}};
    struct Case {
        const char* what;
        std::function<void(OfferHarness&)> setup;
        Json offer;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"not ready", [](OfferHarness& h) { h.route_ok = false; }, file_offer, "receiver_not_ready"},
        {"no safe target", [](OfferHarness& h) { h.disk.refuse = true; }, file_offer, ""},
        {"folder entry out of turn", [](OfferHarness&) {}, entry_offer, "folder_entry_invalid"},
        {"folder not taken", [](OfferHarness& h) { h.engine.set_folder_transfer(true); }, folder_offer, "folder_busy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OfferHarness h;
        c.setup(h);
        h.accept_sends = false;
        h.from_peer(c.offer);
        EXPECT_TRUE(h.sent.empty());
        h.accept_sends = true;
        h.engine.pump();
        h.engine.pump();
        const std::vector<Json> cancels = h.kinds("file.cancel");
        ASSERT_EQ(cancels.size(), 1u);
        EXPECT_EQ(cancels[0].get("id").string_or(""), kPeerId);
        EXPECT_EQ(cancels[0].get("reason").string_or(""), c.reason);
    }
}

}  // namespace
}  // namespace qor::direct::files
