#include "foundation/session_codecs.h"

#include <gtest/gtest.h>

#include <string>

namespace qor {
namespace {

Json J(std::string_view text) { return Json::parse(text); }

const std::string hex32 = "0123456789abcdef0123456789abcdef";
const std::string hex64 = hex32 + hex32;

chat211::Message text_message(std::string text) {
    return chat211::Message{chat211::op_text, "req-1.a_B", "sess-1", hex32, std::move(text)};
}

// n copies of a UTF-8 sequence.
std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

TEST(Chat211, MessageValidity) {
    struct Case {
        const char* what;
        chat211::Message message;
        bool expected;
    };
    chat211::Message hello{chat211::op_hello, "r", "s", hex32, ""};
    auto with = [](chat211::Message m, auto change) {
        change(m);
        return m;
    };
    const Case cases[] = {
        {"hello", hello, true},
        {"ack", with(hello, [](auto& m) { m.operation = chat211::op_ack; }), true},
        {"ready", with(hello, [](auto& m) { m.operation = chat211::op_ready; }), true},
        {"hello with text", with(hello, [](auto& m) { m.text = "x"; }), false},
        {"operation 4", with(hello, [](auto& m) { m.operation = 4; }), false},
        {"request id with colon", with(hello, [](auto& m) { m.requestId = "a:b"; }), false},
        {"empty session id", with(hello, [](auto& m) { m.sessionId = ""; }), false},
        {"128-byte id", with(hello, [](auto& m) { m.requestId = std::string(128, 'a'); }), true},
        {"129-byte id", with(hello, [](auto& m) { m.requestId = std::string(129, 'a'); }), false},
        {"upper-case message id", with(hello, [](auto& m) { m.id[0] = 'A'; }), false},
        {"short message id", with(hello, [](auto& m) { m.id.pop_back(); }), false},
        {"text", text_message("안녕하세요"), true},
        {"empty text", text_message(""), false},
        {"1000 four-byte points", text_message(repeat("\xF0\x9F\x98\x80", 1000)), true},
        {"1000 points in 3000 bytes", text_message(repeat("\xEA\xB0\x80", 1000)), true},
        {"1001 points", text_message(repeat("\xEA\xB0\x80", 1001)), false},
        {"1001 ascii", text_message(std::string(1001, 'a')), false},
        {"tab lf cr", text_message("a\tb\nc\rd"), true},
        {"bell", text_message("a\x07"), false},
        {"nul", text_message(std::string("a\0b", 3)), false},
        {"delete", text_message("a\x7F"), false},
        {"U+0085", text_message("\xC2\x85"), true},
        {"overlong C0 80", text_message("\xC0\x80"), false},
        {"overlong E0 80 80", text_message("\xE0\x80\x80"), false},
        {"overlong F0 80 80 80", text_message("\xF0\x80\x80\x80"), false},
        {"surrogate ED A0 80", text_message("\xED\xA0\x80"), false},
        {"above U+10FFFF", text_message("\xF4\x90\x80\x80"), false},
        {"U+10FFFF", text_message("\xF4\x8F\xBF\xBF"), true},
        {"F5 lead", text_message("\xF5\x80\x80\x80"), false},
        {"cut short", text_message("a\xEA\xB0"), false},
        {"lone continuation", text_message("\x80"), false},
        {"bad continuation", text_message("\xEA\x41\x80"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_valid_chat211_message(c.message), c.expected) << c.what;

}

TEST(Chat211, BuildAndParseRoundTrip) {
    const chat211::Message messages[] = {
        text_message("줄\n바꿈"),
        {chat211::op_hello, "r", "s", hex32, ""},
        {chat211::op_ready, "r", "s", hex32, ""},
        {chat211::op_ack, "r", "s", hex32, ""},
    };
    for (const auto& message : messages) {
        for (const bool operator_side : {false, true}) {
            const Json payload = build_chat211_payload(message, operator_side);
            ASSERT_TRUE(payload.is_object());
            EXPECT_EQ(payload.get("kind").string_or(""),
                      operator_side ? "screen.options" : "screen.options.applied");
            EXPECT_EQ(parse_chat211_payload(payload, operator_side), message) << payload.dump();
            // The kind is part of the direction: a payload never parses as the
            // other side's.
            EXPECT_FALSE(parse_chat211_payload(payload, !operator_side).has_value());
        }
    }
    EXPECT_EQ(build_chat211_payload(text_message(""), false).dump(), "null");
    EXPECT_EQ(build_chat211_payload({chat211::op_hello, "r", "s", hex32, "x"}, false).dump(), "null");
    EXPECT_EQ(build_chat211_payload(text_message("hi"), false).dump(),
              R"({"chat211":{"id":")" + hex32 +
                  R"(","operation":"text","requestId":"req-1.a_B","sessionId":"sess-1","text":"hi","version":1},)"
                  R"("kind":"screen.options.applied"})");
}

TEST(Chat211, ParseRefusesShapes) {
    const std::string id = "\"id\":\"" + hex32 + "\"";
    struct Case {
        std::string payload;
        bool expected;
    };
    auto chat = [&](const std::string& inner, const std::string& extra = "") {
        return R"({"kind":"screen.options","chat211":{)" + inner + "}" + extra + "}";
    };
    const std::string base = R"("version":1,"requestId":"r","sessionId":"s",)" + id;
    const Case cases[] = {
        {chat(base + R"(,"operation":"text","text":"hi")"), true},
        {chat(base + R"(,"operation":"hello")"), true},
        {chat(R"("version":1.0,"requestId":"r","sessionId":"s",)" + id + R"(,"operation":"ack")"), true},
        {chat(base + R"(,"operation":"text")"), false},
        {chat(base + R"(,"operation":"hello","text":"")"), false},
        {chat(base + R"(,"operation":"text","text":"hi")", R"(,"x":1)"), false},
        {chat(base + R"(,"operation":"text","text":"hi","x":1)"), false},
        {chat(base + R"(,"operation":"hello","x":1)"), false},
        {chat(base + R"(,"operation":"text","text":1)"), false},
        {chat(base + R"(,"operation":"Hello")"), false},
        {chat(base + R"(,"operation":"bye")"), false},
        {chat(R"("version":2,"requestId":"r","sessionId":"s",)" + id + R"(,"operation":"ack")"), false},
        {chat(R"("version":"1","requestId":"r","sessionId":"s",)" + id + R"(,"operation":"ack")"), false},
        {chat(R"("version":1,"requestId":"a:b","sessionId":"s",)" + id + R"(,"operation":"ack")"), false},
        {chat(R"("version":1,"requestId":1,"sessionId":"s",)" + id + R"(,"operation":"ack")"), false},
        {chat(R"("requestId":"r","sessionId":"s",)" + id + R"(,"operation":"ack","v":1)"), false},
        {R"({"kind":"screen.options","chat211":[]})", false},
        {R"({"kind":"screen.options.applied","chat211":{)" + base + R"(,"operation":"ack"}})", false},
        {"[]", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_chat211_payload(J(c.payload), true).has_value(), c.expected) << c.payload;
    }
}

TEST(SupportClose211, ParseTable) {
    auto close = [](std::string request_id, std::string nonce, std::string extra = "") {
        return R"({"kind":"screen.options","supportClose211":{"version":1,"requestId":")" + request_id +
               R"(","sessionId":"s","nonce":")" + nonce + "\"" + extra + "}}";
    };
    struct Case {
        std::string payload;
        bool expected;
    };
    const Case cases[] = {
        {close("r", hex32), true},
        {close("a:b!~", hex32), true},
        {close(std::string(128, 'x'), hex32), true},
        {close(std::string(129, 'x'), hex32), false},
        {close("a b", hex32), false},
        {close("", hex32), false},
        {close("r", "0123456789ABCDEF0123456789abcdef"), false},
        {close("r", hex32 + "0"), false},
        {close("r", hex32, R"(,"x":1)"), false},
        {R"({"kind":"screen.options","supportClose211":{"version":2,"requestId":"r","sessionId":"s","nonce":")" +
             hex32 + "\"}}",
         false},
        {R"({"kind":"screen.options.applied","supportClose211":{"version":1,"requestId":"r","sessionId":"s","nonce":")" +
             hex32 + "\"}}",
         false},
        {R"({"kind":"screen.options","x":0,"supportClose211":{"version":1,"requestId":"r","sessionId":"s","nonce":")" +
             hex32 + "\"}}",
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_support_close211(J(c.payload)).has_value(), c.expected) << c.payload;
    }

    const SupportClose211 expected{"req:1", "sess", hex32};
    EXPECT_EQ(parse_support_close211(build_support_close211("req:1", "sess", hex32)), expected);
}

TEST(EndSupport209, ConfirmationIsCopiedUnchanged) {
    EXPECT_EQ(build_end_confirmation209("open", "p", "r:1", "s").dump(),
              R"({"kind":"screen.options.applied","supportEndConfirmation209":)"
              R"({"phase":"open","promptId":"p","requestId":"r:1","sessionId":"s"}})");
}

TEST(EndSupport209, DecisionTable) {
    auto decision = [](std::string choice, std::string prompt, std::string desktop, std::string token,
                       std::string inner_extra = "", std::string outer_extra = "") {
        return R"({"kind":"screen.options","supportEndDecision209":{"decision":")" + choice +
               R"(","promptId":")" + prompt + R"(","requestId":"req_1","sessionId":"sess-1")" + inner_extra +
               R"(},"expectedDesktop":")" + desktop + R"(","captureToken":")" + token + "\"" + outer_extra + "}";
    };
    struct Case {
        std::string payload;
        bool expected;
    };
    const Case cases[] = {
        {decision("end", hex32, "normal", hex64), true},
        {decision("continue", hex32, "normal", hex64), true},
        {decision("End", hex32, "normal", hex64), false},
        {decision("stop", hex32, "normal", hex64), false},
        {decision("end", hex32, "uac", hex64), false},
        {decision("end", hex32, "normal", "A" + hex64.substr(1)), false},
        {decision("end", hex32, "normal", hex64.substr(1)), false},
        {decision("end", hex32.substr(1), "normal", hex64), false},
        {decision("end", hex32, "normal", hex64, R"(,"x":1)"), false},
        {decision("end", hex32, "normal", hex64, "", R"(,"x":1)"), false},
        {R"({"kind":"screen.options","supportEndDecision209":{"decision":"end","promptId":")" + hex32 +
             R"(","requestId":"a.b","sessionId":"s"},"expectedDesktop":"normal","captureToken":")" + hex64 + "\"}",
         false},
        {R"({"kind":"screen.options","supportEndDecision209":{"decision":"end","promptId":")" + hex32 +
             R"(","requestId":"r","sessionId":"s"},"captureToken":")" + hex64 + R"(","x":"normal"})",
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_end_decision209(J(c.payload)).has_value(), c.expected) << c.payload;
    }
    const EndDecision209 expected{"continue", hex32, "req_1", "sess-1", hex64};
    EXPECT_EQ(parse_end_decision209(J(decision("continue", hex32, "normal", hex64))), expected);
}

TEST(SessionStarted, FreshSessionTable) {
    auto started = [](std::string members) {
        return R"({"type":"session.started","sessionId":")" + hex32 + "\"" + members + "}";
    };
    struct Case {
        std::string message;
        bool expected;
    };
    const Case cases[] = {
        {started(R"(,"fileControlVersion":1)"), true},
        {started(R"(,"fileControlVersion":1.0)"), true},
        {started(R"(,"fileControlVersion":"1")"), false},
        {started(R"(,"fileControlVersion":2)"), false},
        {started(""), false},
        {started(R"(,"fileControlVersion":1,"rebootId":null)"), true},
        {started(R"(,"fileControlVersion":1,"rebootId":"")"), true},
        {started(R"(,"fileControlVersion":1,"rebootId":7)"), true},
        {started(R"(,"fileControlVersion":1,"rebootId":"x")"), false},
        {started(R"(,"fileControlVersion":1,"previousSessionId":"x")"), false},
        {R"({"type":"session.started","fileControlVersion":1,"sessionId":")" + hex32.substr(1) + "\"}", false},
        {R"({"type":"session.started","fileControlVersion":1,"sessionId":"0123456789ABCDEF0123456789abcdef"})",
         false},
        {R"({"type":"session.ended","fileControlVersion":1,"sessionId":")" + hex32 + "\"}", false},
        {"null", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_fresh_session_started(J(c.message)), c.expected) << c.message;
}

}  // namespace
}  // namespace qor
