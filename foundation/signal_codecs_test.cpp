#include "foundation/signal_codecs.h"

#include <gtest/gtest.h>

#include <string>

namespace qor {
namespace {

using direct::retry223::Attempt;

Json J(std::string_view text) { return Json::parse(text); }

const std::string hex32 = "0123456789abcdef0123456789abcdef";
const std::string base_line = "candidate:1 1 udp 1 192.0.2.1 9 typ host";

TEST(IceCandidate, GrammarTable) {
    struct Case {
        std::string line;
        bool expected;
    };
    const Case cases[] = {
        {base_line, true},
        {"candidate:abc+/_-Z 1 UDP 4294967295 ::1 65535 typ srflx", true},
        {"candidate:1 1 udp 2122260223 fe80::1:2:3 50000 typ prflx raddr 0.0.0.0 rport 0", true},
        {base_line + " generation 0 ufrag abcd", true},
        {base_line + " generation 0 ufrag abcd network-id 65535 network-cost 9999", true},
        {base_line + " generation 00007", true},
        {"candidate:1  1   udp 1 192.0.2.1 9 typ host", true},
        // Transport, component and type.
        {"candidate:1 1 TCP 1 192.0.2.1 9 typ host", false},
        {"candidate:1 1 Udp 1 192.0.2.1 9 typ host", false},
        {"candidate:1 2 udp 1 192.0.2.1 9 typ host", false},
        {"candidate:1 1 udp 1 192.0.2.1 9 typ relay", false},
        {"candidate:1 1 udp 1 192.0.2.1 9 type host", false},
        // Foundation, priority and port.
        {"candidate:a.b 1 udp 1 192.0.2.1 9 typ host", false},
        {"candidate:" + std::string(64, 'f') + " 1 udp 1 192.0.2.1 9 typ host", true},
        {"candidate:" + std::string(65, 'f') + " 1 udp 1 192.0.2.1 9 typ host", false},
        {"candidate:1 1 udp 0 192.0.2.1 9 typ host", false},
        {"candidate:1 1 udp 4294967296 192.0.2.1 9 typ host", false},
        {"candidate:1 1 udp 1 192.0.2.1 0 typ host", false},
        {"candidate:1 1 udp 1 192.0.2.1 65536 typ host", false},
        {"candidate:1 1 udp 1 192.0.2.1 -9 typ host", false},
        // Addresses: numeric literals only.
        {"candidate:1 1 udp 1 0123abcd-1234.local 9 typ host", false},
        {"candidate:1 1 udp 1 example.com 9 typ host", false},
        {"candidate:1 1 udp 1 deadbeef 9 typ host", false},
        {"candidate:1 1 udp 1 " + std::string(45, ':') + " 9 typ host", true},
        {"candidate:1 1 udp 1 " + std::string(46, ':') + " 9 typ host", false},
        {base_line + " raddr host.local rport 9", false},
        // Extension pairs.
        {base_line + " generation 0 generation 1", false},
        {base_line + " ufrag abc", false},
        {base_line + " ufrag " + std::string(256, 'u'), true},
        {base_line + " ufrag " + std::string(257, 'u'), false},
        {base_line + " ufrag ab.d", false},
        {base_line + " network-cost 10000", false},
        {base_line + " rport 65536", false},
        {base_line + " generation 65536", false},
        {base_line + " network-id 123456789012345678901", false},
        {base_line + " tcptype active", false},
        {base_line + " generation", false},
        {base_line + " a b c d e f g h i j k l", false},
        // Framing of the line itself.
        {"candidate:1 1 udp 1 192.0.2.1 9 typ", false},
        {"Candidate:1 1 udp 1 192.0.2.1 9 typ host", false},
        {"a=candidate:1 1 udp 1 192.0.2.1 9 typ host", false},
        {"candidate:", false},
        {"candidate:1\t1 udp 1 192.0.2.1 9 typ host", false},
        {base_line + "\r", false},
        {base_line + " ufrag abc\xC3\xA9", false},
        {std::string("candidate:1 1 udp 1 192.0.2.1 9 typ host\0", 41), false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_valid_ice_candidate(c.line), c.expected) << c.line;

    // The line length limit counts the whole line, prefix included.
    std::string at_limit = base_line + " ufrag ";
    at_limit += std::string(1024 - at_limit.size(), 'u');
    ASSERT_EQ(at_limit.size(), 1024u);
    EXPECT_FALSE(is_valid_ice_candidate(at_limit));  // ufrag of 983 bytes is over 256
    std::string padded = base_line + std::string(1024 - base_line.size(), ' ');
    EXPECT_TRUE(is_valid_ice_candidate(padded));
    EXPECT_FALSE(is_valid_ice_candidate(padded + " "));
}

TEST(RetryAttempt, ParseAttemptTable) {
    struct Case {
        Json attempt;
        Json nonce;
        bool expected;
    };
    const Case cases[] = {
        {Json(1), Json(hex32), true},
        {Json(4294967295.0), Json(hex32), true},
        {J("7e0"), Json(hex32), true},
        {Json(0), Json(hex32), false},
        {Json(-1), Json(hex32), false},
        {Json(4294967296.0), Json(hex32), false},
        {Json(1.5), Json(hex32), false},
        {Json("1"), Json(hex32), false},
        {Json(true), Json(hex32), false},
        {Json(1), Json(hex32.substr(1)), false},
        {Json(1), Json(hex32 + "0"), false},
        {Json(1), Json("0123456789ABCDEF0123456789abcdef"), false},
        {Json(1), Json(), false},
    };
    for (const Case& c : cases) {
        Attempt out{99, "stale"};
        EXPECT_EQ(parse_attempt(c.attempt, c.nonce, out), c.expected) << c.attempt.dump() << c.nonce.dump();
        if (c.expected) {
            EXPECT_EQ(out.number, static_cast<std::uint32_t>(c.attempt.number_or(0)));
            EXPECT_EQ(out.nonce, hex32);
            EXPECT_TRUE(out.valid());
        } else {
            EXPECT_EQ(out, Attempt{}) << "a refused tag must leave the output empty";
        }
    }
}

TEST(RetryAttempt, Matching) {
    const Attempt a{3, hex32};
    EXPECT_TRUE(a.matches(Attempt{3, hex32}));
    EXPECT_FALSE(a.matches(Attempt{4, hex32}));
    EXPECT_FALSE(a.matches(Attempt{3, std::string(32, 'a')}));
    EXPECT_FALSE(Attempt{}.matches(Attempt{}));
    EXPECT_FALSE((Attempt{0, hex32}.valid()));
}

std::string retry(std::string action, std::string extra = "", std::string version = "1") {
    return R"({"kind":"p2p.retry","action":")" + action + R"(","retryVersion":)" + version +
           R"(,"attempt":2,"attemptNonce":")" + hex32 + "\"" + extra + "}";
}

TEST(RetrySignal, ParseTable) {
    struct Case {
        std::string payload;
        bool expected;
    };
    const Case cases[] = {
        {retry("begin"), true},
        {retry("ready"), true},
        {retry("relay"), true},
        {retry("disable"), true},
        {retry("start"), true},
        {retry("commit"), true},
        {retry("abort"), false},
        {retry("Begin"), false},
        {retry("begin", R"(,"x":1)"), false},
        {retry("begin", "", "2"), false},
        {retry("begin", "", "\"1\""), false},
        {R"({"kind":"p2p.retry","action":"begin","retryVersion":1,"attempt":2,"nonce":")" + hex32 + "\"}", false},
        {R"({"kind":"p2p.retry","action":"begin","retryVersion":1,"attempt":0,"attemptNonce":")" + hex32 + "\"}",
         false},
        {R"({"kind":"p2p.signal","action":"begin","retryVersion":1,"attempt":2,"attemptNonce":")" + hex32 + "\"}",
         false},
        {R"({"kind":"p2p.retry","action":1,"retryVersion":1,"attempt":2,"attemptNonce":")" + hex32 + "\"}", false},
        {"[]", false},
    };
    for (const Case& c : cases) {
        RetrySignal out{"stale", Attempt{9, hex32}};
        EXPECT_EQ(parse_retry_signal(J(c.payload), out), c.expected) << c.payload;
        if (c.expected) {
            EXPECT_EQ(out.attempt, (Attempt{2, hex32}));
            EXPECT_EQ(out.action, J(c.payload).get("action").string_or(""));
        } else {
            EXPECT_EQ(out, RetrySignal{}) << c.payload;
        }
    }
}

// Stands in for the direct path's own check of a tagged signal: accepts a
// payload that carries "ok": true.
bool fake_split(const Json& message, Attempt& attempt, Json& signal) {
    attempt = Attempt{};
    signal = Json();
    return message.get("ok").bool_or(false);
}

TEST(RetrySignal, SignalQueueAdmission) {
    EXPECT_TRUE(is_recovery_signal(J(retry("begin")), fake_split));
    EXPECT_TRUE(is_recovery_signal(J(retry("ready")), fake_split));
    EXPECT_TRUE(is_recovery_signal(J(retry("relay")), fake_split));
    EXPECT_TRUE(is_recovery_signal(J(retry("disable")), fake_split));
    EXPECT_FALSE(is_recovery_signal(J(retry("start")), fake_split));
    EXPECT_FALSE(is_recovery_signal(J(retry("commit")), fake_split));
    EXPECT_FALSE(is_recovery_signal(J(retry("begin", R"(,"x":1)")), fake_split));

    // A "p2p.signal" is decided by the splitter alone, even one that would
    // also read as a retry payload.
    EXPECT_TRUE(is_recovery_signal(J(R"({"kind":"p2p.signal","ok":true})"), fake_split));
    EXPECT_FALSE(is_recovery_signal(J(R"({"kind":"p2p.signal","ok":false})"), fake_split));
    EXPECT_FALSE(is_recovery_signal(J(R"({"kind":"p2p.signal","ok":true})"), nullptr));
    EXPECT_FALSE(is_recovery_signal(J(R"({"kind":"p2p.path","path":"relay"})"), fake_split));
    EXPECT_FALSE(is_recovery_signal(J("null"), fake_split));
}

}  // namespace
}  // namespace qor
