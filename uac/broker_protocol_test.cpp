#include "uac/broker_protocol.h"

#include <gtest/gtest.h>

#include "uac/broker_reasons.h"

namespace qor::uac {
namespace {

TEST(HelperReasons, ClosedListWithKoreanLabels) {
    EXPECT_EQ(normalize_helper_reason("session_locked"), "session_locked");
    EXPECT_EQ(normalize_helper_reason("monitor_unavailable"), "monitor_unavailable");
    EXPECT_EQ(normalize_helper_reason("Session_Locked"), "worker_failed");
    EXPECT_EQ(normalize_helper_reason(""), "worker_failed");
    EXPECT_EQ(normalize_helper_reason("nonsense"), "worker_failed");
    EXPECT_EQ(helper_reason_text("ok"), "정상");
    EXPECT_EQ(helper_reason_text("expected_desktop_mismatch"), "새 원격 화면 수신 필요");
    EXPECT_EQ(helper_reason_text("nonsense"), "보조서비스 처리 실패");
}

TEST(BrokerFrame, LengthIsLittleEndianAndBoundedPerReader) {
    EXPECT_EQ(encode_frame_length(0x00800000), (std::array<std::uint8_t, 4>{0, 0, 0x80, 0}));
    EXPECT_EQ(decode_frame_length({0x01, 0x10, 0, 0}), 0x1001u);
    EXPECT_EQ(decode_frame_length(encode_frame_length(0xDEADBEEF)), 0xDEADBEEFu);
    EXPECT_FALSE(frame_length_ok(0, kMaxRequestBytes));
    EXPECT_TRUE(frame_length_ok(1, kMaxRequestBytes));
    EXPECT_TRUE(frame_length_ok(4096, kMaxRequestBytes));
    EXPECT_FALSE(frame_length_ok(4097, kMaxRequestBytes));
    EXPECT_TRUE(frame_length_ok(8388608, kMaxFrameBytes));
    EXPECT_FALSE(frame_length_ok(8388609, kMaxFrameBytes));
}

TEST(BrokerProtocol, PipeNamesAndEnvelopeIds) {
    EXPECT_EQ(broker_pipe_name_for(L""), L"\\\\.\\pipe\\VLNDesktopBrokerV1");
    EXPECT_EQ(broker_pipe_name_for(L"0123456789abcdef0123456789abcdef"),
              L"\\\\.\\pipe\\VLNDesktopBrokerPortableV1-0123456789abcdef0123456789abcdef");
    EXPECT_EQ(next_envelope_id(0), 1u);
    EXPECT_EQ(next_envelope_id(2147483645), 2147483646u);
    EXPECT_EQ(next_envelope_id(2147483646), 1u);
}

const char* kId = "abcdefghijABCDEFGHIJ0123456789xy";

struct RequestCase {
    const char* text;
    bool valid;
};

TEST(BrokerProtocol, RequestValidationTable) {
    const std::string id = kId;
    const std::string bounds = R"("expectedBounds":{"left":-1920,"top":0,"width":1920,"height":1080})";
    const std::string send = R"({"type":"secure.attention230","operation":"send","id":")" + id +
                             R"(","monitorIndex":0,"expectedDesktop":"normal",)" + bounds + "}";
    const std::string status = R"({"type":"secure.attention230","operation":"status","id":")" + id + R"("})";
    const std::vector<std::pair<std::string, bool>> cases = {
        // capture
        {R"({"type":"capture","monitorIndex":0,"width":1280,"height":720,"quality":0.35})", true},
        {R"({"type":"capture","monitorIndex":15,"width":3840,"height":2160,"quality":1,"rdpPointer":true})", true},
        {R"({"type":"capture","monitorIndex":0,"width":320,"height":200,"quality":1.0})", true},
        {R"({"type":"capture","monitorIndex":0,"width":1280,"height":720,"quality":0.349})", false},
        {R"({"type":"capture","monitorIndex":0,"width":1280,"height":720,"quality":1.01})", false},
        {R"({"type":"capture","monitorIndex":0,"width":319,"height":720,"quality":0.5})", false},
        {R"({"type":"capture","monitorIndex":0,"width":3841,"height":720,"quality":0.5})", false},
        {R"({"type":"capture","monitorIndex":0,"width":1280.5,"height":720,"quality":0.5})", false},
        {R"({"type":"capture","monitorIndex":16,"width":1280,"height":720,"quality":0.5})", false},
        {R"({"type":"capture","monitorIndex":0,"width":1280,"height":199,"quality":0.5})", false},
        {R"({"type":"capture","monitorIndex":0,"width":1280,"height":720,"quality":"0.5"})", false},
        {R"({"type":"capture","monitorIndex":0,"width":1280,"height":720,"quality":0.5,"rdpPointer":1})", false},
        {R"({"type":"capture","monitorIndex":0,"width":1280,"height":720,"quality":0.5,"extra":1})", false},
        {R"({"type":"capture","width":1280,"height":720,"quality":0.5})", false},
        // input kinds
        {R"({"type":"input","monitorIndex":0,"payload":{"kind":"keys.release"}})", true},
        {R"({"type":"input","monitorIndex":0,"payload":{"kind":"keys.release"},"expectedDesktop":"uac"})", true},
        {R"({"type":"input","monitorIndex":0,"payload":{"kind":"keys.release"},"expectedDesktop":"blocked"})", false},
        {R"({"type":"input","monitorIndex":0,"payload":{"kind":"keys.release","x":1}})", false},
        {R"({"type":"input","monitorIndex":0,"payload":{"kind":"key.shortcut","vk":67},"expectedDesktop":"normal",)" +
             bounds + "}",
         true},
        {R"({"type":"input","monitorIndex":0,"payload":{"kind":"key.shortcut","vk":86},"expectedDesktop":"normal",)" +
             bounds + "}",
         true},
        {R"({"type":"input","monitorIndex":0,"payload":{"kind":"key.shortcut","vk":68},"expectedDesktop":"normal",)" +
             bounds + "}",
         false},
        {R"({"type":"input","monitorIndex":0,"payload":{"kind":"key.shortcut","vk":67},"expectedDesktop":"normal"})",
         false},
        {R"({"type":"input","monitorIndex":0,"payload":{"kind":"key.shortcut","vk":67},"expectedDesktop":"uac",)" +
             bounds + "}",
         false},
        {R"({"type":"input","monitorIndex":1,"payload":{"kind":"key.down","vk":65,"scan":30,"extended":false},"expectedDesktop":"uac"})",
         true},
        {R"({"type":"input","monitorIndex":1,"payload":{"kind":"key.up","vk":255,"scan":511,"extended":true},"expectedDesktop":"normal"})",
         true},
        {R"({"type":"input","monitorIndex":1,"payload":{"kind":"key.down","vk":0,"scan":30,"extended":false},"expectedDesktop":"uac"})",
         false},
        {R"({"type":"input","monitorIndex":1,"payload":{"kind":"key.down","vk":65,"scan":512,"extended":false},"expectedDesktop":"uac"})",
         false},
        {R"({"type":"input","monitorIndex":1,"payload":{"kind":"key.down","vk":65,"scan":30},"expectedDesktop":"uac"})",
         false},
        {R"({"type":"input","monitorIndex":1,"payload":{"kind":"key.down","vk":65,"scan":30,"extended":false}})", false},
        {R"({"type":"input","monitorIndex":0,"payload":{"kind":"mouse.move","x":-65535,"y":65535},"expectedDesktop":"uac"})",
         true},
        {R"({"type":"input","monitorIndex":0,"payload":{"kind":"mouse.move","x":1,"y":2,"button":"left"},"expectedDesktop":"uac"})",
         true},
        {R"({"type":"input","monitorIndex":0,"payload":{"kind":"mouse.move","x":1,"y":65536},"expectedDesktop":"uac"})",
         false},
        {R"({"type":"input","monitorIndex":0,"payload":{"kind":"mouse.down","x":1,"y":2},"expectedDesktop":"uac"})",
         false},
        {R"({"type":"input","monitorIndex":0,"payload":{"kind":"mouse.up","x":1,"y":2,"button":"middle"},"expectedDesktop":"uac",)" +
             bounds + "}",
         true},
        {R"({"type":"input","monitorIndex":0,"payload":{"kind":"mouse.down","x":1,"y":2,"button":"back"},"expectedDesktop":"uac"})",
         false},
        {R"({"type":"input","monitorIndex":0,"payload":{"kind":"mouse.move","x":1,"y":2,"z":3},"expectedDesktop":"uac"})",
         false},
        {R"({"type":"input","monitorIndex":0,"payload":{"kind":"mouse.wheel","delta":-12000},"expectedDesktop":"normal"})",
         true},
        {R"({"type":"input","monitorIndex":0,"payload":{"kind":"mouse.wheel","delta":12001},"expectedDesktop":"normal"})",
         false},
        {R"({"type":"input","monitorIndex":0,"payload":{"kind":"text","text":"a"},"expectedDesktop":"normal"})", false},
        {R"({"type":"input","monitorIndex":0,"payload":{"kind":"keys.release"},"expectedBounds":{"left":0,"top":0,"width":0,"height":1}})",
         false},
        {R"({"type":"input","monitorIndex":0,"payload":{"kind":"keys.release"},"captureToken":"x"})", false},
        {R"({"type":"input","monitorIndex":0,"payload":"keys.release"})", false},
        // secure attention
        {status, true},
        {send, true},
        {R"({"type":"secure.attention230","operation":"status","id":")" + id + R"(","monitorIndex":0})", false},
        {R"({"type":"secure.attention230","operation":"status","id":")" + id.substr(1) + R"("})", false},
        {R"({"type":"secure.attention230","operation":"status","id":")" + id + R"(a"})", false},
        {R"({"type":"secure.attention230","operation":"status","id":"abcdefghij-BCDEFGHIJ0123456789xy"})", false},
        {R"({"type":"secure.attention230","operation":"send","id":")" + id +
             R"(","monitorIndex":0,"expectedDesktop":"uac",)" + bounds + "}",
         false},
        {R"({"type":"secure.attention230","operation":"send","id":")" + id + R"(","monitorIndex":0,"expectedDesktop":"normal"})",
         false},
        {R"({"type":"secure.attention230","operation":"cancel","id":")" + id + R"("})", false},
        // anything else
        {R"({"type":"shutdown"})", false},
        {R"({"type":1})", false},
        {R"(["capture"])", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(validate_request(Json::parse(text)), valid) << text;
}

TEST(BrokerProtocol, FailureRepliesCarryTableCodes) {
    const Json reply = make_failure_response("연결 실패", "ipc_read_failed", 995);
    EXPECT_EQ(reply.dump(),
              R"({"desktop":"blocked","handled":false,"message":"연결 실패","ok":false,"reason":"ipc_read_failed","win32Error":995})");
    EXPECT_EQ(make_failure_response("x", "IPC_READ_FAILED", 1).get("reason").string_or(""), "worker_failed");
    Failure slot;
    EXPECT_FALSE(set_failure(&slot, "session_locked", 0));
    EXPECT_EQ(slot.reason, "session_locked");
    EXPECT_FALSE(set_failure(&slot, "not-a-reason", 7));
    EXPECT_EQ(slot.reason, "worker_failed");
    EXPECT_EQ(slot.win32_error, 7u);
    EXPECT_FALSE(set_failure(nullptr, "ok", 0));
    EXPECT_EQ(make_failure_response("m", slot).get("win32Error").number_or(0), 7);
}

TEST(BrokerProtocol, HostNormalisesReplies) {
    struct Case {
        const char* reply;
        const char* normalised;  // nullptr: malformed
    } cases[] = {
        {R"({"ok":true,"desktop":"uac"})", R"({"desktop":"uac","ok":true,"reason":"ok","win32Error":0})"},
        {R"({"ok":false,"desktop":"blocked","reason":"mystery","win32Error":-1})",
         R"({"desktop":"blocked","ok":false,"reason":"worker_failed","win32Error":0})"},
        {R"({"ok":false,"desktop":"blocked","reason":"","win32Error":5.5})",
         R"({"desktop":"blocked","ok":false,"reason":"worker_failed","win32Error":0})"},
        {R"({"ok":false,"desktop":"normal","reason":"input_rejected","win32Error":4294967295,"message":"m"})",
         R"({"desktop":"normal","message":"m","ok":false,"reason":"input_rejected","win32Error":4294967295})"},
        {R"({"ok":true,"desktop":"normal","win32Error":4294967296,"jpegBase64":"AA=="})",
         R"({"desktop":"normal","jpegBase64":"AA==","ok":true,"reason":"ok","win32Error":0})"},
        {R"({"ok":"yes","desktop":"normal"})", nullptr},
        {R"({"ok":true,"desktop":"secure"})", nullptr},
        {R"({"ok":true})", nullptr},
        {R"([true])", nullptr},
    };
    for (const Case& c : cases) {
        Json reply = Json::parse(c.reply);
        const bool ok = normalize_broker_reply(reply);
        EXPECT_EQ(ok, c.normalised != nullptr) << c.reply;
        if (ok && c.normalised) {
            EXPECT_EQ(reply.dump(), c.normalised);
        }
    }
    EXPECT_TRUE(is_broker_greeting(broker_greeting()));
    EXPECT_EQ(broker_greeting().dump(), R"({"desktop":"normal","ok":true,"type":"connected"})");
    EXPECT_FALSE(is_broker_greeting(Json::parse(R"({"ok":false,"type":"connected"})")));
    EXPECT_FALSE(is_broker_greeting(Json::parse(R"({"ok":true,"type":"hello"})")));
}

}  // namespace
}  // namespace qor::uac
