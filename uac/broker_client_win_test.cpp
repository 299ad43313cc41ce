#include "uac/broker_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "uac/broker_client_testing.h"
#include "uac/broker_protocol.h"
#include "uac/installation.h"
#include "uac/scripted_broker_testing.h"
#include "uac/trust_facts_testing.h"

namespace qor::uac {
namespace {

using testing::reply_frame;
using testing::ScriptedAnswer;
using testing::ScriptedBroker;

const Json kCapture{{"type", "capture"}, {"monitorIndex", 0}, {"width", 1280}, {"height", 720}, {"quality", 0.8}};

Json input_request() {
    return Json{{"type", "input"},
                {"monitorIndex", 0},
                {"expectedDesktop", "uac"},
                {"payload", Json{{"kind", "mouse.move"}, {"x", 10}, {"y", 20}}}};
}

std::string reason_of(const Json& reply) { return reply.get("reason").string_or("?"); }
double error_of(const Json& reply) { return reply.get("win32Error").number_or(-1); }

// A client already connected to a scripted broker.
struct Linked {
    explicit Linked(ScriptedBroker::Script script) : broker(std::move(script)) {
        BrokerClientTesting::adopt_pipe(client, broker.take_client());
    }
    testing::TestTrustFacts facts;
    BrokerClient client{facts.facts};
    ScriptedBroker broker;
};

TEST(BrokerClient, RefusesWithoutAPipe) {
    testing::TestTrustFacts facts;
    BrokerClient client(facts.facts);
    const Json reply = client.request(kCapture);
    EXPECT_EQ(reason_of(reply), "ipc_disconnected");
    EXPECT_EQ(error_of(reply), 233);
    EXPECT_EQ(reply.get("desktop").string_or(""), "blocked");
    EXPECT_FALSE(client.is_connected());
}

TEST(BrokerClient, ConnectRefusesWithTheRealFacts) {
    // Under Wine this program is no installed host image: the real checks
    // refuse before any pipe is opened.
    BrokerClient client;
    const ULONGLONG started = GetTickCount64();
    EXPECT_FALSE(client.connect());
    EXPECT_LT(GetTickCount64() - started, 2000u);
    EXPECT_FALSE(is_expected_host_image());
}

TEST(BrokerClient, CaptureAndInputRepliesAreNormalised) {
    const std::string jpeg(kMaxFrameBytes - 200, 'A');  // the reply frame is then just under 8 MiB
    Linked link([&](const Json& request) {
        if (request.get("type").string_or("") == "capture") {
            return reply_frame(Json{{"ok", true}, {"desktop", "uac"}, {"jpegBase64", jpeg}, {"frameWidth", 1280}});
        }
        return reply_frame(Json{{"ok", false}, {"desktop", "blocked"}, {"reason", "mystery"}, {"win32Error", -1},
                                {"message", "거절"}});
    });
    const Json capture = link.client.request(kCapture);
    EXPECT_TRUE(capture.get("ok").bool_or(false));
    EXPECT_EQ(reason_of(capture), "ok");
    EXPECT_EQ(error_of(capture), 0);
    EXPECT_EQ(capture.get("jpegBase64").string_or("").size(), jpeg.size());
    const Json input = link.client.request(input_request());
    EXPECT_EQ(reason_of(input), "worker_failed");
    EXPECT_EQ(error_of(input), 0);
    EXPECT_EQ(input.get("message").string_or(""), "거절");
    EXPECT_TRUE(link.client.is_connected());
    const std::vector<Json> seen = link.broker.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], kCapture);
    EXPECT_EQ(seen[1], input_request());
}

TEST(BrokerClient, OversizedOrInvalidRequestsNeverReachThePipe) {
    Linked link([](const Json&) { return reply_frame(Json{{"ok", true}, {"desktop", "normal"}}); });
    Json big = input_request();
    big["payload"] = Json{{"kind", "keys.release"}};
    big["expectedDesktop"] = Json(std::string(4100, 'x'));
    EXPECT_EQ(reason_of(link.client.request(big)), "invalid_request");
    EXPECT_EQ(reason_of(link.client.request(Json{{"type", "capture"}})), "invalid_request");
    EXPECT_EQ(error_of(link.client.request(Json{{"type", "capture"}})), 13);
    EXPECT_TRUE(link.broker.requests().empty());
    EXPECT_EQ(reason_of(link.client.request(kCapture)), "ok");
    EXPECT_EQ(link.broker.requests().size(), 1u);
}

TEST(BrokerClient, MalformedRepliesCloseThePipe) {
    struct Case {
        ScriptedAnswer answer;
        const char* reason;
        double error;
    } cases[] = {
        {{ScriptedAnswer::Kind::frame, "not json"}, "ipc_malformed", 13},
        {{ScriptedAnswer::Kind::frame, R"({"ok":"yes","desktop":"normal"})"}, "ipc_malformed", 13},
        {{ScriptedAnswer::Kind::frame, R"({"ok":true,"desktop":"secure"})"}, "ipc_malformed", 13},
        {{ScriptedAnswer::Kind::raw, std::string("\0\0\0\0", 4)}, "ipc_read_failed", 13},
        {{ScriptedAnswer::Kind::close, ""}, "ipc_read_failed", 109},
    };
    for (const Case& c : cases) {
        Linked link([&](const Json&) { return c.answer; });
        const Json reply = link.client.request(kCapture);
        EXPECT_EQ(reason_of(reply), c.reason) << c.answer.bytes;
        EXPECT_EQ(error_of(reply), c.error) << c.answer.bytes;
        EXPECT_FALSE(link.client.is_connected());
        // Disconnected but armed: the next request says so.
        EXPECT_EQ(reason_of(link.client.request(kCapture)), "ipc_disconnected");
    }
}

TEST(BrokerClient, CloseEndsAWaitingRequestAtOnce) {
    Linked link([](const Json&) { return ScriptedAnswer{ScriptedAnswer::Kind::hang, ""}; });
    Json reply;
    const ULONGLONG started = GetTickCount64();
    std::thread requester([&] { reply = link.client.request(kCapture); });
    while (link.broker.requests().empty()) Sleep(1);
    link.client.close();
    requester.join();
    EXPECT_EQ(reason_of(reply), "ipc_read_failed");
    EXPECT_EQ(error_of(reply), 995);
    EXPECT_LT(GetTickCount64() - started, 3000u);
    EXPECT_TRUE(link.client.stop_requested());
    EXPECT_EQ(reason_of(link.client.request(kCapture)), "ipc_disconnected");
    link.broker.stop();
}

// While a capture waits behind a stream of input, the broker sees at most
// four input requests before the capture.
TEST(BrokerClient, CaptureWaitsBehindAtMostFourInputs) {
    const UniqueKernelHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    bool first = true;
    Linked link([&](const Json&) {
        if (std::exchange(first, false)) WaitForSingleObject(release.get(), 10000);
        return reply_frame(Json{{"ok", true}, {"desktop", "uac"}});
    });
    std::vector<std::thread> threads;
    threads.emplace_back([&] { link.client.request(input_request()); });  // holds the pipe
    while (link.broker.requests().empty()) Sleep(1);
    const auto line_up = [&](const Json& request, BrokerTurns::Kind kind, std::size_t count) {
        threads.emplace_back([&link, request] { link.client.request(request); });
        while (BrokerClientTesting::waiting(link.client, kind) != count) Sleep(1);
    };
    for (int i = 1; i <= 6; ++i) {
        Json request = input_request();
        request["payload"] = Json{{"kind", "mouse.move"}, {"x", i}, {"y", 0}};
        line_up(request, BrokerTurns::Kind::normal, static_cast<std::size_t>(i));
    }
    line_up(kCapture, BrokerTurns::Kind::capture, 1);
    SetEvent(release.get());
    for (std::thread& t : threads) t.join();
    std::string order;
    for (const Json& request : link.broker.requests()) {
        order += request.get("type").string_or("") == "capture"
                     ? "C"
                     : std::to_string(request.get("payload").get("x").int_or(0));
    }
    EXPECT_EQ(order, "101234C56");  // the held one first (x 10)
}

TEST(BrokerClient, ResetRearmsUnlessShutDown) {
    testing::TestTrustFacts facts;
    BrokerClient client(facts.facts);
    client.close();
    EXPECT_TRUE(client.stop_requested());
    EXPECT_TRUE(client.reset());
    EXPECT_FALSE(client.stop_requested());
    client.shut_down();
    EXPECT_FALSE(client.reset());
    EXPECT_TRUE(client.stop_requested());
    EXPECT_FALSE(client.connect());
}

}  // namespace
}  // namespace qor::uac
