/*
 * Checks how mouse, key, clipboard and keys.release payloads pass or fail the input gate, using a
 * fake host and platform in place of the system. A test shows a picture, sends payloads through
 * dispatch_control with the host's stamp, then reads what was recorded: mouse strings in the
 * platform, key events in the sink, requests to the broker. The picture's geometry and the
 * platform's monitor rectangles must agree, or the gate refuses the event and the capture is
 * reset. Time is the platform's now_ms, moved by hand, so the age of the kept facts is exact. The
 * first tests call the pure helpers directly, without a host.
 */
#include "screen/input_gate.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "screen/control_dispatch.h"
#include "screen/control_dispatch_testing.h"
#include "screen/input_gate_facts.h"
#include "screen/screen_geometry.h"

namespace qor {
namespace {

using testing::FakeControlHost;
using testing::FakeControlPlatform;
using testing::SentKey;

// Index, left, top, width, height. A ScreenRect holds left, top, right, bottom instead, so the
// same monitor is {1920, 0, 3840, 1080} in the platform's list.
constexpr ScreenGeometry kSecondMonitor{1, 1920, 0, 1920, 1080};

// Starts each test with the second monitor selected and its picture already shown, so that a plain
// send() passes the gate. A left edge of 1920 makes a missing monitor offset visible in the
// recorded coordinates.
class InputGateTest : public ::testing::Test {
protected:
    InputGateTest() {
        // The second rectangle must describe kSecondMonitor exactly; a difference in one edge
        // would count as a moved monitor and every send would be refused.
        host.platform_.monitor_rects = {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}};
        host.selected = 1;
        host.show_picture(kSecondMonitor);
    }
    // Builds the payload at the moment of sending, so a test that shows a new picture can go on
    // calling send() without handling tokens itself.
    void send(std::string_view kind, Json extra = Json(Json::Members{})) {
        dispatch_control(host, host.picture_payload(kind, std::move(extra)), host.stamp);
    }
    FakeControlHost host;
};

// The arguments are value, fallback, lowest, highest. Numbers such as 3e9 and 1e12 do not fit an
// int, so they must be clamped before the conversion; fractions are cut toward zero, -119.9 giving
// -119. A string, null or a boolean counts as no number and gives the fallback, so true is 0 here
// and not 1.
TEST(ClampedInt, ClampsTheNumberItselfBySign) {
    struct Case {
        Json value;
        int expected;
    } cases[] = {
        {Json(5000), 1200},       {Json(-5000), -1200},    {Json(1e12), 1200},  {Json(-1e12), -1200},
        {Json(3e9), 1200},        {Json(119.9), 119},      {Json(-119.9), -119}, {Json(-0.5), 0},
        {Json("120"), 0},         {Json(nullptr), 0},      {Json(true), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(clamped_int(c.value, 0, -1200, 1200), c.expected) << c.value.dump();
    EXPECT_EQ(clamped_int(Json(), 1, 0, 2), 1) << "the fallback when absent";
    EXPECT_EQ(clamped_int(Json(), 10, 5, 20), 10);
    // The fallback 0 lies below the range 5 to 20 and comes back as 5, so a caller gets a value in
    // range even when the field is absent.
    EXPECT_EQ(clamped_int(Json(), 0, 5, 20), 5) << "the fallback is clamped too";
}

// Index 15 becomes the last monitor and -3 the first, while an empty list gives a default
// geometry. The second monitor lies left of the primary: its width is 0 - (-1280) = 1280, so
// negative edges must survive the conversion from edges to sizes.
TEST(MonitorGeometry, ClampsTheIndexToTheList) {
    const std::vector<ScreenRect> monitors{{0, 0, 1920, 1080}, {-1280, 0, 0, 1024}};
    EXPECT_EQ(monitor_geometry_in(monitors, 1), (ScreenGeometry{1, -1280, 0, 1280, 1024}));
    EXPECT_EQ(monitor_geometry_in(monitors, 15), (ScreenGeometry{1, -1280, 0, 1280, 1024}));
    EXPECT_EQ(monitor_geometry_in(monitors, -3), (ScreenGeometry{0, 0, 0, 1920, 1080}));
    EXPECT_EQ(monitor_geometry_in({}, 0), ScreenGeometry{});
}

// Begins with facts that pass and spoils one condition in each case, so a condition dropped from
// the gate shows up under its own name.
TEST(ScreenInputAllowed, EveryConditionIsNeeded) {
    const std::string token(64, 'b');
    CaptureState state;
    state.epoch = 4;
    // The commit names the state's own epoch, 4, and records the geometry that the facts below
    // must match.
    ASSERT_TRUE(state.commit(4, {0, 0, 0, 800, 600}));
    const InputGateFacts good{.binding_current = true,
                              .payload_epoch = 4,
                              .capture_epoch = 4,
                              .session_live = true,
                              .shutting_down = false,
                              .capture_desktop = kNormalDesktopFrame,
                              .input_desktop_default = true,
                              .expected_desktop = "normal",
                              .payload_token = token,
                              .capture_token = token,
                              .capture_state = &state,
                              .geometry = {0, 0, 0, 800, 600}};
    // Without this the refusals below would prove nothing: facts that fail for some other reason
    // would satisfy each of them.
    ASSERT_TRUE(screen_input_allowed(good));
    // One character short of the 64 the gate expects.
    const std::string short_token(63, 'b');
    const std::string other_token(64, 'c');
    struct Case {
        const char* name;
        std::function<void(InputGateFacts&)> change;
    };
    // In "token one short" both tokens get the same 63 characters, so they still match and only
    // the length can cause the refusal. "other token" has the right length and differs in content.
    // "monitor moved" shifts the left edge by a single pixel, which is enough to differ from the
    // committed geometry.
    const Case cases[] = {
        {"stale binding", [](InputGateFacts& f) { f.binding_current = false; }},
        {"old epoch", [](InputGateFacts& f) { f.payload_epoch = 3; }},
        {"session over", [](InputGateFacts& f) { f.session_live = false; }},
        {"shutting down", [](InputGateFacts& f) { f.shutting_down = true; }},
        {"no frame delivered", [](InputGateFacts& f) { f.capture_desktop = kNoDeliveredFrame; }},
        {"secure desktop", [](InputGateFacts& f) { f.capture_desktop = kSecureDesktopFrame; }},
        {"not on Default", [](InputGateFacts& f) { f.input_desktop_default = false; }},
        {"expects uac", [](InputGateFacts& f) { f.expected_desktop = "uac"; }},
        {"token one short", [&](InputGateFacts& f) { f.payload_token = f.capture_token = short_token; }},
        {"other token", [&](InputGateFacts& f) { f.payload_token = other_token; }},
        {"monitor moved", [](InputGateFacts& f) { f.geometry.left = 1; }},
    };
    for (const Case& c : cases) {
        // A new copy for each case, so that one change does not carry over into the next.
        InputGateFacts facts = good;
        c.change(facts);
        EXPECT_FALSE(screen_input_allowed(facts)) << c.name;
    }
}

// Coordinates are relative to the picture: they are clamped to 0..1919 and 0..1079, then moved by
// the monitor's left edge. So x -5 gives 1920, 1e10 gives 1919 + 1920 = 3839, and 10 gives 1930. A
// button event places the cursor first, which is why three of them leave six entries. Both
// "middle" and a missing button are applied as left.
TEST_F(InputGateTest, MouseLandsInMonitorPixelsClampedToTheMonitor) {
    send("mouse.move", Json{{"x", -5}, {"y", 100000}});
    send("mouse.move", Json{{"x", 1e10}, {"y", 4e9}});
    send("mouse.down", Json{{"x", 10}, {"y", 20}, {"button", "middle"}});
    send("mouse.up", Json{{"x", 10}, {"y", 20}, {"button", "right"}});
    send("mouse.down", Json{{"x", 10}, {"y", 20}});
    EXPECT_EQ(host.platform_.mouse,
              (std::vector<std::string>{"move 1920,1079", "move 3839,1079", "move 1930,20", "left_down",
                                        "move 1930,20", "right_up", "move 1930,20", "left_down"}));
}

// Ten notches of 120 make the limit of 1200 either way; 5000 and 1e12 are cut to it and -240
// passes unchanged. The x and y of the first event are ignored, so the fake's cursor stays unset.
TEST_F(InputGateTest, WheelScrollsWithinTenNotchesAndLeavesTheCursor) {
    send("mouse.wheel", Json{{"x", 5}, {"y", 5}, {"delta", 5000}});
    send("mouse.wheel", Json{{"delta", 1e12}});
    send("mouse.wheel", Json{{"delta", -240}});
    EXPECT_EQ(host.platform_.mouse, (std::vector<std::string>{"wheel 1200", "wheel 1200", "wheel -240"}));
    EXPECT_FALSE(host.platform_.cursor.has_value());
}

// Seven events go in and four come out: the virtual keys 300, 0 and 3e9 lie outside 1..255 and are
// dropped. Scan 0x153 is cut to its low byte 0x53, and the extended flag travels separately.
TEST_F(InputGateTest, KeysAreInjectedAndRemembered) {
    send("key.down", Json{{"vk", 0x41}});
    send("key.down", Json{{"vk", 0x15}, {"scan", 0x72}, {"extended", true}});
    send("key.down", Json{{"vk", 0x2E}, {"scan", 0x153}, {"extended", true}});
    send("key.up", Json{{"vk", 0x41}, {"scan", 0x1E}});
    send("key.down", Json{{"vk", 300}});
    send("key.down", Json{{"vk", 0}});
    send("key.down", Json{{"vk", 3e9}});
    EXPECT_EQ(host.sink.sent, (std::vector<SentKey>{{0x41, 0x41, 0},  // scan from the platform, low 8 bits
                                                    {0x15, 0, 0},     // Hangul: no scan code, no extended flag
                                                    {0x2E, 0x53, kKeyFlagExtended},
                                                    {0x41, 0x1E, kKeyFlagUp}}));
    EXPECT_TRUE(host.keys.is_pressed(0x15));
    // Remembered as extended although the event was sent without the flag.
    EXPECT_TRUE(host.keys.is_extended(0x15));
    EXPECT_FALSE(host.keys.is_pressed(0x41));
}

// These payloads are written out by hand, each with one field missing or wrong. The "old token"
// has the full 64 characters, so it is refused for its content and not for its length.
TEST_F(InputGateTest, StaleOrForeignPayloadsChangeNothing) {
    // Read before the payloads are sent, so the check at the end counts only resets that they
    // caused.
    const int resets = host.capture_resets;
    const std::string token = host.capture_shared.capture_token;
    struct Case {
        const char* name;
        Json payload;
    } cases[] = {
        {"token one short", Json{{"kind", "mouse.move"}, {"expectedDesktop", "normal"}, {"captureToken", token.substr(1)}}},
        {"old token", Json{{"kind", "mouse.move"}, {"expectedDesktop", "normal"}, {"captureToken", std::string(64, 'a')}}},
        {"no token", Json{{"kind", "key.down"}, {"vk", 65}, {"expectedDesktop", "normal"}}},
        {"no desktop", Json{{"kind", "key.down"}, {"vk", 65}, {"captureToken", token}}},
    };
    for (const Case& c : cases) dispatch_control(host, c.payload, host.stamp);
    EXPECT_TRUE(host.platform_.mouse.empty());
    EXPECT_TRUE(host.sink.sent.empty());
    EXPECT_EQ(host.capture_resets, resets) << "a plain refusal keeps the picture";
}

// Here the token is the current one but the desktop or the monitor no longer fits the picture.
// Unlike a stale payload, this resets the capture: the epoch rises by one and the token is
// emptied, so further events on the old picture are refused as well.
TEST_F(InputGateTest, PictureMismatchOnTheLocalPathAsksForANewPicture) {
    struct Case {
        const char* name;
        void (*setup)(FakeControlHost&);
        const char* desktop;
    } cases[] = {
        {"uac against a normal picture", [](FakeControlHost&) {}, "uac"},
        {"monitor moved", [](FakeControlHost& h) { h.platform_.monitor_rects[1].left = 1900; }, "normal"},
        {"secure input desktop", [](FakeControlHost& h) { h.platform_.desktop_default = false; }, "normal"},
        {"secure picture without broker",
         [](FakeControlHost& h) { h.capture_shared.capture_desktop = kSecureDesktopFrame; }, "uac"},
    };
    for (const Case& c : cases) {
        // A new host for each case, since the reset that a case causes takes away the picture the
        // next one would need. The setup runs after the picture is shown, so the change comes
        // between picture and event.
        FakeControlHost h;
        h.platform_.monitor_rects = {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}};
        h.selected = 1;
        h.show_picture(kSecondMonitor);
        c.setup(h);
        const std::uint64_t epoch = h.capture_shared.capture_state.epoch;
        dispatch_control(h, h.picture_payload("mouse.move", Json{{"expectedDesktop", c.desktop}}), h.stamp);
        EXPECT_TRUE(h.platform_.mouse.empty()) << c.name;
        EXPECT_EQ(h.capture_shared.capture_state.epoch, epoch + 1) << c.name;
        EXPECT_TRUE(h.capture_shared.capture_token.empty()) << c.name;
    }
}

// Covers both ways kept facts end: by age and by a new capture epoch. Mouse and key events share
// one set of facts, so the counts cover both kinds.
TEST_F(InputGateTest, SystemFactsAreLookedUpOnceAShortWhileForEachCapture) {
    FakeControlPlatform& p = host.platform_;
    // Sends 50 moves and 50 key events, alternating down and up of one key, with the clock
    // standing still.
    const auto burst = [&] {
        for (int i = 0; i < 50; ++i) {
            send("mouse.move", Json{{"x", i}, {"y", 1}});
            send(i % 2 ? "key.up" : "key.down", Json{{"vk", 0x87}});
        }
    };
    burst();
    EXPECT_EQ(p.mouse.size(), 50u);
    EXPECT_EQ(host.sink.sent.size(), 50u);
    EXPECT_EQ(p.monitor_lookups, 1);
    EXPECT_EQ(p.desktop_lookups, 1);

    // The facts are now 99 ms old and still answer; one more millisecond makes them 100 ms old,
    // which no longer counts as fresh.
    p.now_ms += kInputFactsMaxAgeMs - 1;
    send("mouse.move");
    EXPECT_EQ(p.monitor_lookups, 1) << "still young";
    p.now_ms += 1;
    send("mouse.move");
    EXPECT_EQ(p.monitor_lookups, 2);
    EXPECT_EQ(p.desktop_lookups, 2);

    // A capture started again: its first event meets fresh facts, and the
    // rest of its burst the kept ones.
    {
        // The reset expects its caller to hold the host's mutex; the block gives it back before
        // the next picture and burst.
        std::lock_guard lock(host.mutex);
        host.reset_screen_capture_locked();
    }
    host.show_picture(kSecondMonitor);
    ASSERT_GE(host.capture_shared.capture_state.epoch, 1u);
    burst();
    // 50 moves from the first burst, two single ones and 50 more. The clock has not moved since
    // the second lookup, so the third comes from the new capture and not from age.
    EXPECT_EQ(p.mouse.size(), 102u);
    EXPECT_EQ(host.sink.sent.size(), 100u);
    EXPECT_EQ(p.monitor_lookups, 3);
    EXPECT_EQ(p.desktop_lookups, 3);
}

// The epoch stays the same here, so the new capture token alone must make the kept facts stale.
TEST_F(InputGateTest, ANewPictureOfAChangedMonitorMeetsFreshFacts) {
    FakeControlPlatform& p = host.platform_;
    send("mouse.move", Json{{"x", 1}, {"y", 1}});
    EXPECT_EQ(p.monitor_lookups, 1);

    // The sender's next round finds the monitor's new size and announces a
    // new picture of it under the same epoch, within the facts' short while.
    const std::uint64_t epoch = host.capture_shared.capture_state.epoch;
    // Right edge 3200 less left edge 1920 gives the width 1280 of the picture shown next. With the
    // old facts, 1920 wide, the event would seem to be for a moved monitor and would reset the
    // capture.
    p.monitor_rects[1] = {1920, 0, 3200, 1024};
    host.show_picture({1, 1920, 0, 1280, 1024});
    ASSERT_EQ(host.capture_shared.capture_state.epoch, epoch);
    send("mouse.move", Json{{"x", 5000}, {"y", 5000}});
    // 5000 is clamped to the new size: 1920 + 1279 = 3199 and 1023.
    EXPECT_EQ(p.mouse, (std::vector<std::string>{"move 1921,1", "move 3199,1023"}));
    EXPECT_EQ(host.capture_resets, 0) << "the new picture stands";
    EXPECT_EQ(p.monitor_lookups, 2);

    // A monitor that moves before the sender's round sees it: the picture
    // the operator was shown answers until the kept facts are old.
    p.monitor_rects[1] = {1900, 0, 3180, 1024};
    // The kept facts still say 1920, so x 1 lands on 1921 although the monitor now starts at 1900.
    send("mouse.move", Json{{"x", 1}, {"y", 1}});
    EXPECT_EQ(p.mouse.back(), "move 1921,1");
    // The facts are now too old. The new lookup finds 1900 against the picture's 1920, so the move
    // is dropped, the count stays at three and the capture is reset.
    p.now_ms += kInputFactsMaxAgeMs;
    send("mouse.move", Json{{"x", 2}, {"y", 2}});
    EXPECT_EQ(p.mouse.size(), 3u);
    EXPECT_EQ(host.capture_resets, 1);
    EXPECT_TRUE(host.capture_shared.capture_token.empty());
}

// The release payload carries neither a token nor a desktop and is still obeyed, so held keys can
// be lifted when the picture they were pressed on is gone.
TEST_F(InputGateTest, KeysReleaseLetsGoLocallyAndAtTheBroker) {
    send("key.down", Json{{"vk", 0x10}});
    host.sink.sent.clear();
    dispatch_control(host, Json{{"kind", "keys.release"}}, host.stamp);
    EXPECT_EQ(host.sink.sent, (std::vector<SentKey>{{0x10, 0, kKeyFlagUp}}));
    EXPECT_TRUE(host.broker_requests.empty()) << "no broker in use";

    // With a helper and a secure picture the release is also passed to the broker, and the desktop
    // it names, "uac", follows from that picture.
    host.helper = true;
    host.capture_shared.capture_desktop = kSecureDesktopFrame;
    dispatch_control(host, Json{{"kind", "keys.release"}}, host.stamp);
    ASSERT_EQ(host.broker_requests.size(), 1u);
    EXPECT_EQ(host.broker_requests[0], (Json{{"type", "input"},
                                             {"payload", Json{{"kind", "keys.release"}}},
                                             {"monitorIndex", 1},
                                             {"expectedDesktop", "uac"}}));
    EXPECT_TRUE(host.sent.empty());
}

TEST_F(InputGateTest, ShortcutNeedsTheGateAnOrdinaryForegroundAndALocalHost) {
    // Built once and used for each call below. This works only because the refusals in between
    // leave the picture and its token in place.
    const Json payload = host.picture_payload("clipboard.copy", Json{{"token", "t"}});
    // Holds the host's mutex for the whole call, and reads the current epoch under it.
    const auto shortcut = [&] {
        std::lock_guard lock(host.mutex);
        return send_key_shortcut(host, kVkC, payload, host.capture_shared.capture_state.epoch, host.stamp);
    };
    EXPECT_TRUE(shortcut());
    // No key was held, so the four events are Ctrl down, C down, C up and Ctrl up. The same count
    // after the two refusals shows that they sent nothing.
    EXPECT_EQ(host.sink.sent.size(), 4u);

    host.platform_.elevated_foreground = true;
    EXPECT_FALSE(shortcut());
    host.platform_.elevated_foreground = false;
    host.platform_.expected_image = true;
    EXPECT_FALSE(shortcut()) << "an installed host injects only through the broker";
    EXPECT_EQ(host.sink.sent.size(), 4u);

    // With a helper and a running broker the same call now succeeds as a single request, which
    // carries the monitor's bounds for the broker's side. No reply is queued, and the fake treats
    // that as accepted.
    host.helper = true;
    host.broker_up = true;
    EXPECT_TRUE(shortcut());
    ASSERT_EQ(host.broker_requests.size(), 1u);
    EXPECT_EQ(host.broker_requests[0],
              (Json{{"type", "input"},
                    {"monitorIndex", 1},
                    {"expectedDesktop", "normal"},
                    {"expectedBounds", Json{{"left", 1920}, {"top", 0}, {"width", 1920}, {"height", 1080}}},
                    {"payload", Json{{"kind", "key.shortcut"}, {"vk", 67}}}}));
    // A refusal by the broker must come back as false to the caller.
    host.broker_replies.push_back(Json{{"ok", false}, {"reason", "input_rejected"}, {"win32Error", 5}});
    EXPECT_FALSE(shortcut());
    EXPECT_TRUE(host.statuses.empty()) << "shortcut refusals are not reported";
}

}  // namespace
}  // namespace qor
