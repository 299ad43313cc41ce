#include "screen/clipboard_request.h"

#include <gtest/gtest.h>

#include "screen/control_dispatch.h"
#include "screen/control_dispatch_testing.h"

namespace qor {
namespace {

using testing::FakeControlHost;
using testing::SentKey;

class ClipboardTest : public ::testing::Test {
protected:
    ClipboardTest() {
        host.show_picture({0, 0, 0, 1920, 1080});
        // The foreground program copies its selection on Ctrl+C.
        host.sink.on_key = [this](const SentKey& key) {
            if (key.vk == kVkC && key.flags == 0 && copies_selection) {
                host.platform_.clipboard = selection;
                ++host.platform_.sequence;
            }
        };
    }
    Json request(std::string_view kind, Json extra = Json(Json::Members{})) {
        if (!extra.contains("token")) extra["token"] = Json("tok-1");
        return host.picture_payload(kind, std::move(extra));
    }
    // The one answer of one request.
    Json ask(std::string_view kind, Json extra = Json(Json::Members{})) {
        const std::size_t before = host.sent.size();
        dispatch_control(host, request(kind, std::move(extra)), host.stamp);
        EXPECT_EQ(host.sent.size(), before + 1);
        return host.sent.size() == before + 1 ? host.sent.back() : Json();
    }
    void later() { host.platform_.now_ms += 1000; }

    FakeControlHost host;
    bool copies_selection = true;
    std::string selection = "복사한 글";
};

Json result(const char* token, bool ok) { return Json{{"kind", "clipboard.result"}, {"token", token}, {"ok", ok}}; }

TEST_F(ClipboardTest, GetReturnsTheClipboardText) {
    host.platform_.clipboard = "서버 주소 10.0.0.1";
    Json expected = result("tok-1", true);
    expected["text"] = Json("서버 주소 10.0.0.1");
    EXPECT_EQ(ask("clipboard.get"), expected);

    later();
    host.platform_.clipboard = std::string();
    expected["text"] = Json("");
    EXPECT_EQ(ask("clipboard.get"), expected) << "an empty text clipboard is a text";

    later();
    host.platform_.clipboard.reset();  // a bitmap only
    EXPECT_EQ(ask("clipboard.get"), result("tok-1", false));
    EXPECT_EQ(host.platform_.clipboard_reads, 2 + 5);
}

TEST_F(ClipboardTest, ContentionIsAbsorbedByTheRetries) {
    host.platform_.clipboard = "x";
    host.platform_.clipboard_busy_reads = 4;
    EXPECT_EQ(ask("clipboard.get").get("ok"), Json(true));
    EXPECT_EQ(host.platform_.slept_ms, 4 * 20);
}

TEST_F(ClipboardTest, TokenRules) {
    struct Case {
        const char* name;
        Json token;
    } unanswered[] = {
        {"65 bytes", Json(std::string(65, 't'))},
        {"empty", Json("")},
        {"a number", Json(7)},
    };
    for (const Case& c : unanswered) {
        dispatch_control(host, request("clipboard.copy", Json{{"token", c.token}}), host.stamp);
        dispatch_control(host, request("clipboard.get", Json{{"token", c.token}}), host.stamp);
        EXPECT_TRUE(host.sent.empty()) << c.name;
    }
    EXPECT_EQ(ask("clipboard.get", Json{{"token", std::string(64, 't')}}).get("token"), Json(std::string(64, 't')));
}

TEST_F(ClipboardTest, RequestsAtLeast200MsApart) {
    EXPECT_EQ(ask("clipboard.get").get("ok"), Json(true));
    host.platform_.now_ms += 100;
    EXPECT_EQ(ask("clipboard.get", Json{{"token", "tok-2"}}), result("tok-2", false));
    EXPECT_EQ(host.platform_.clipboard_reads, 1) << "answered at once";
    host.platform_.now_ms += 100;
    EXPECT_EQ(ask("clipboard.get").get("ok"), Json(true));
}

TEST_F(ClipboardTest, RefusedByTheGateIsAnsweredFalse) {
    Json stale = request("clipboard.get");
    stale["captureToken"] = Json(std::string(64, 'q'));
    dispatch_control(host, stale, host.stamp);
    EXPECT_EQ(host.sent, std::vector<Json>{result("tok-1", false)});
    EXPECT_EQ(host.platform_.clipboard_reads, 0);

    // Not answered at all for a foreign binding.
    host.bound = false;
    dispatch_control(host, request("clipboard.get"), host.stamp);
    EXPECT_EQ(host.sent.size(), 1u);
}

TEST_F(ClipboardTest, PastePutsTheTextThereAndPressesCtrlV) {
    EXPECT_EQ(ask("clipboard.paste", Json{{"text", "붙여 넣을 글"}}), result("tok-1", true));
    EXPECT_EQ(host.platform_.clipboard, std::optional<std::string>("붙여 넣을 글"));
    EXPECT_EQ(host.sink.sent, (std::vector<SentKey>{{kVkControl, 0, 0}, {kVkV, 0, 0}, {kVkV, 0, kKeyFlagUp},
                                                    {kVkControl, 0, kKeyFlagUp}}));
}

TEST_F(ClipboardTest, PasteRefusals) {
    host.platform_.clipboard = "before";
    EXPECT_EQ(ask("clipboard.paste", Json{{"text", 42}}), result("tok-1", false));
    EXPECT_EQ(host.platform_.clipboard, std::optional<std::string>("before"));
    EXPECT_EQ(host.platform_.paste_attempts, 0);

    later();
    EXPECT_EQ(ask("clipboard.paste", Json{{"text", std::string(65537, 'x')}}), result("tok-1", false));
    EXPECT_EQ(host.platform_.paste_attempts, 5);

    later();
    EXPECT_EQ(ask("clipboard.paste", Json{{"text", std::string("a\0b", 3)}}), result("tok-1", false));
    EXPECT_EQ(host.platform_.clipboard, std::optional<std::string>("before"));

    later();
    host.platform_.elevated_foreground = true;
    EXPECT_EQ(ask("clipboard.paste", Json{{"text", "x"}}), result("tok-1", false));
    EXPECT_EQ(host.platform_.paste_attempts, 10) << "an elevated foreground stops before writing";
    EXPECT_TRUE(host.sink.sent.empty());
}

TEST_F(ClipboardTest, CopyReturnsWhatCtrlCPutThere) {
    Json expected = result("tok-1", true);
    expected["text"] = Json("복사한 글");
    EXPECT_EQ(ask("clipboard.copy"), expected);
    EXPECT_EQ(host.platform_.slept_ms, 50);
}

TEST_F(ClipboardTest, CopyWithNothingReactingGivesUpAfter30Checks) {
    copies_selection = false;
    EXPECT_EQ(ask("clipboard.copy"), result("tok-1", false));
    EXPECT_EQ(host.platform_.slept_ms, 30 * 50);
    EXPECT_EQ(host.platform_.clipboard_reads, 0);
}

TEST_F(ClipboardTest, APictureChangeDuringTheWaitEndsTheRequest) {
    copies_selection = false;
    int sleeps = 0;
    host.platform_.on_sleep = [&] {
        if (++sleeps == 3) {
            std::lock_guard lock(host.mutex);
            host.reset_screen_capture_locked();
        }
    };
    EXPECT_EQ(ask("clipboard.copy"), result("tok-1", false));
    EXPECT_EQ(host.platform_.slept_ms, 3 * 50);
}

TEST_F(ClipboardTest, NoAnswerOnceTheSessionEnded) {
    host.sink.on_key = [this](const SentKey&) { host.live = false; };
    dispatch_control(host, request("clipboard.paste", Json{{"text", "x"}}), host.stamp);
    EXPECT_TRUE(host.sent.empty());
}

}  // namespace
}  // namespace qor
