#include "direct/direct_health.h"

#include <gtest/gtest.h>

#include <string>

#include "direct/wan_message.h"

namespace qor::direct {
namespace {

const std::string nonce = "0123456789abcdef0123456789abcdef";

TEST(WanMessage, WrittenWithSortedKeysAndAnIntegerVersion) {
    EXPECT_EQ(make_wan_message(WanKind::ping, nonce, 18446744073709551615ull),
              R"({"kind":"p2p.wan","nonce":"0123456789abcdef0123456789abcdef","sequence":"18446744073709551615",)"
              R"("type":"ping","version":2})");
    EXPECT_EQ(make_wan_message(WanKind::malformed, nonce, 1), "");
    EXPECT_EQ(make_wan_message(WanKind::echo, nonce, 0), "");
    EXPECT_EQ(make_wan_message(WanKind::frame, "0123456789ABCDEF0123456789abcdef", 1), "");
    for (WanKind k : {WanKind::ping, WanKind::echo, WanKind::frame}) {
        const WanMessage m = parse_wan_message(make_wan_message(k, nonce, 42));
        EXPECT_EQ(m.kind, k);
        EXPECT_EQ(m.nonce, nonce);
        EXPECT_EQ(m.sequence, 42u);
    }
}

TEST(WanMessage, ReadingTable) {
    const std::string n = "\"nonce\":\"" + nonce + "\"";
    auto wan = [&](const std::string& members) { return "{\"kind\":\"p2p.wan\"," + members + "}"; };
    struct Case {
        std::string text;
        WanKind kind;
    };
    const Case cases[] = {
        {"hello", WanKind::not_wan},
        {R"({"kind":"chat","text":"x"})", WanKind::not_wan},
        {R"({"kind":7})", WanKind::not_wan},
        {wan("\"version\":2,\"type\":\"ping\"," + n + ",\"sequence\":\"" + std::string(470, '1') + "\""),
         WanKind::not_wan},  // above 512 bytes
        {wan("\"version\":2.0,\"type\":\"echo\"," + n + ",\"sequence\":\"1\""), WanKind::echo},
        {wan("\"version\":2,\"type\":\"frame\"," + n + ",\"sequence\":\"18446744073709551615\""), WanKind::frame},
        {wan("\"version\":2,\"type\":\"ping\"," + n + ",\"sequence\":\"0\""), WanKind::malformed},
        {wan("\"version\":2,\"type\":\"ping\"," + n + ",\"sequence\":\"007\""), WanKind::malformed},
        {wan("\"version\":2,\"type\":\"ping\"," + n + ",\"sequence\":\"18446744073709551616\""), WanKind::malformed},
        {wan("\"version\":2,\"type\":\"ping\"," + n + ",\"sequence\":5"), WanKind::malformed},
        {wan("\"version\":2,\"type\":\"ping\"," + n + ",\"sequence\":\"1a\""), WanKind::malformed},
        {wan("\"version\":\"2\",\"type\":\"ping\"," + n + ",\"sequence\":\"1\""), WanKind::malformed},
        {wan("\"version\":3,\"type\":\"ping\"," + n + ",\"sequence\":\"1\""), WanKind::malformed},
        {wan("\"version\":2,\"type\":\"pong\"," + n + ",\"sequence\":\"1\""), WanKind::malformed},
        {wan("\"version\":2,\"type\":\"ping\",\"nonce\":\"0123456789ABCDEF0123456789abcdef\",\"sequence\":\"1\""),
         WanKind::malformed},
        {wan("\"version\":2,\"type\":\"ping\",\"nonce\":\"0123456789abcdef0123456789abcde\",\"sequence\":\"1\""),
         WanKind::malformed},
        {wan("\"version\":2,\"type\":\"ping\"," + n + ",\"sequence\":\"1\",\"extra\":1"), WanKind::malformed},
        {wan("\"version\":2," + n + ",\"sequence\":\"1\""), WanKind::malformed},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_wan_message(c.text).kind, c.kind) << c.text;
}

TEST(DirectHealth, PingsEvery2000MsAndTimesOutAt8000) {
    DirectHealth h;
    const std::uint64_t T = 50000;
    h.start(T);
    EXPECT_FALSE(h.healthy(T));
    EXPECT_EQ(h.step(T, false).ping, 1u);
    EXPECT_EQ(h.step(T + 10, false).ping, 0u);
    EXPECT_EQ(h.step(T + 1999, false).ping, 0u);
    EXPECT_EQ(h.step(T + 2000, false).ping, 2u);
    EXPECT_EQ(h.step(T + 4005, false).ping, 3u);
    EXPECT_FALSE(h.step(T + 7999, false).timed_out);
    EXPECT_TRUE(h.step(T + 8000, false).timed_out);
}

TEST(DirectHealth, EchoesWithinTheirWindowRefreshIt) {
    DirectHealth h;
    h.start(0);
    h.step(0, false);                        // ping 1
    h.step(2000, false);                     // ping 2
    EXPECT_FALSE(h.accept_echo(3, 2500));    // never sent
    EXPECT_FALSE(h.accept_echo(2, 10000));   // 8000 ms after ping 2
    EXPECT_TRUE(h.accept_echo(2, 9999));     // 7999 ms after ping 2
    EXPECT_TRUE(h.healthy(9999));
    EXPECT_FALSE(h.accept_echo(2, 9999));    // the slot is free again
    EXPECT_FALSE(h.healthy(17999 + 1));
    EXPECT_FALSE(h.healthy(9000));           // clock went backwards
}

TEST(DirectHealth, AReusedSlotCannotBeAnsweredAndStallsStopPings) {
    DirectHealth h;
    h.start(0);
    EXPECT_EQ(h.step(0, false).ping, 1u);
    EXPECT_TRUE(h.accept_echo(1, 100));
    for (std::uint64_t k = 1; k < 5; ++k) EXPECT_EQ(h.step(k * 2000, false).ping, k + 1);  // 5 took 1's slot
    EXPECT_FALSE(h.accept_echo(1, 8050));
    EXPECT_TRUE(h.accept_echo(5, 8050));
    EXPECT_EQ(h.step(10050, true).ping, 0u);
    EXPECT_EQ(h.step(10050, false).ping, 6u);
}

TEST(DirectHealth, AtMost128MessagesPerWindow) {
    DirectHealth h;
    for (int k = 0; k < 128; ++k) EXPECT_TRUE(h.count_message(5000));
    EXPECT_FALSE(h.count_message(5999));
    EXPECT_TRUE(h.count_message(6000));
}

}  // namespace
}  // namespace qor::direct
