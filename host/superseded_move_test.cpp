#include "host/superseded_move.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace qor::host {
namespace {

Json payload(int x, const char* token = "t-1", const char* desktop = "normal") {
    return Json{{"kind", "mouse.move"}, {"x", x}, {"y", 5}, {"expectedDesktop", desktop}, {"captureToken", token}};
}

Json with(Json body, const char* key, Json value) {
    body[key] = std::move(value);
    return body;
}

Json relay(Json body, const char* session = "s-1", const char* channel = "control") {
    return Json{{"type", "relay"}, {"channel", channel}, {"sessionId", session}, {"payload", std::move(body)}};
}

Json key(int vk, bool up) {
    return relay(Json{{"kind", up ? "key.up" : "key.down"}, {"vk", vk}, {"expectedDesktop", "normal"},
                      {"captureToken", "t-1"}});
}

constexpr MoveInjection kLocal = MoveInjection::local;
constexpr MoveInjection kBroker = MoveInjection::broker;

TEST(SupersededMove, OnlyAMoveAppliedAsAMoveGivesWayToOneOfTheSameSessionAndPicture) {
    const Json chat = with(payload(2), "chat211", Json::Members{});
    const Json close = with(payload(2), "supportClose211", Json::Members{});
    const Json counted = with(payload(2), "n", 17);
    const Json click = with(payload(2), "kind", "mouse.down");
    const struct {
        const char* name;
        Json older, newer;
        bool local, broker;
    } cases[] = {
        {"a move after a move", relay(payload(1)), relay(payload(2)), true, true},
        {"the same place again", relay(payload(1)), relay(payload(1)), true, true},
        {"a click after a move", relay(payload(1)), relay(click), false, false},
        {"a move after a click", relay(click), relay(payload(2)), false, false},
        {"another session", relay(payload(1)), relay(payload(2), "s-2"), false, false},
        {"another picture", relay(payload(1)), relay(payload(2, "t-2")), false, false},
        {"another desktop", relay(payload(1)), relay(payload(2, "t-1", "uac")), false, false},
        {"a chat rides on the older", relay(with(payload(1), "chat211", Json::Members{})), relay(payload(2)), false,
         false},
        // The chat and close routing takes the newer: it may never move.
        {"a chat rides on the newer", relay(payload(1)), relay(chat), false, false},
        {"a close rides on the newer", relay(payload(1)), relay(close), false, false},
        // This desktop ignores the member; the broker refuses such a move.
        {"the newer carries an ignored member", relay(payload(1)), relay(counted), true, false},
        {"the older carries an ignored member", relay(with(payload(1), "n", 16)), relay(payload(2)), true, false},
        {"the newer's position is no integer", relay(payload(1)), relay(with(payload(2), "x", 2.5)), true, false},
        {"the newer's position is out of the broker's range", relay(payload(1)),
         relay(with(payload(2), "y", 70000)), true, false},
        {"the newer's x is just past the broker's range", relay(payload(1)), relay(payload(65536)), true, false},
        {"the newer's x is just below the broker's range", relay(payload(1)), relay(payload(-65536)), true, false},
        {"the newer's x is on the broker's bound", relay(payload(1)), relay(payload(65535)), true, true},
        {"the newer's x is on the broker's lower bound", relay(payload(1)), relay(payload(-65535)), true, true},
        {"the newer's y is just past the broker's range", relay(payload(1)), relay(with(payload(2), "y", 65536)),
         true, false},
        {"the newer's y is on the broker's bound", relay(payload(1)), relay(with(payload(2), "y", -65535)), true,
         true},
        {"not the control channel", relay(payload(1), "s-1", "screen"), relay(payload(2)), false, false},
        {"no relay", Json{{"type", "ping"}}, relay(payload(2)), false, false},
        {"a ping after a move", relay(payload(1)), Json{{"type", "ping"}}, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(move_superseded_by(c.older, c.newer, kLocal), c.local) << c.name << " (this desktop)";
        EXPECT_EQ(move_superseded_by(c.older, c.newer, kBroker), c.broker) << c.name << " (broker)";
    }
}

TEST(SupersededMove, ARunIsMovesOfOneSessionThatNothingRoutesElsewhere) {
    const Json first = relay(payload(1));
    const struct {
        const char* name;
        Json line;
        bool continues;
    } cases[] = {
        {"a move of its picture", relay(payload(2)), true},
        {"a forged token", relay(payload(2, "forged")), true},
        {"a forged token with an ignored member", relay(with(payload(2, "forged"), "n", 3)), true},
        {"no token at all", relay(Json{{"kind", "mouse.move"}, {"x", 1}, {"y", 1}, {"expectedDesktop", "normal"}}),
         true},
        {"its picture on the other desktop", relay(payload(2, "t-1", "uac")), true},
        {"a chat", relay(with(payload(2, "forged"), "chat211", Json::Members{})), false},
        {"a close", relay(with(payload(2), "supportClose211", Json::Members{})), false},
        {"a click", relay(with(payload(2), "kind", "mouse.down")), false},
        {"another session", relay(payload(2), "s-2"), false},
        {"a key", key(0x87, false), false},
        {"a ping", Json{{"type", "ping"}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(continues_move_run(first, c.line), c.continues) << c.name;
    EXPECT_FALSE(continues_move_run(relay(with(payload(1), "chat211", Json::Members{})), relay(payload(2))))
        << "a chat starts no run";
}

TEST(SupersededMove, WithinARunAMoveGivesWayToTheNextOfItsPicture) {
    const Json forged = relay(payload(99, "forged"));
    const std::vector<Json> run{relay(payload(1)),         forged,
                                relay(payload(2)),         relay(payload(3, "t-1", "uac")),
                                relay(payload(4)),         relay(with(payload(5), "n", 5)),
                                forged,                    relay(Json{{"kind", "mouse.move"}, {"x", 6}})};
    const bool local[] = {true, true, false, false, true, false, false, false};
    const bool broker[] = {true, true, false, false, false, false, false, false};
    for (std::size_t i = 0; i < run.size(); ++i) {
        EXPECT_EQ(superseded_in_run(run, i, kLocal), local[i]) << i << " (this desktop)";
        EXPECT_EQ(superseded_in_run(run, i, kBroker), broker[i]) << i << " (broker)";
    }
}

// The lines a connection has already read, as the network worker reads
// them: one line, then the rule over those waiting behind it, again.
struct Lines {
    std::deque<Json> waiting;
    bool fail_after_waiting = false;
    std::vector<std::string> handled;

    bool run(Json first, MoveInjection injection = kLocal) {
        const auto receive = [&](Json& out) {
            if (waiting.empty()) return false;
            out = std::move(waiting.front());
            waiting.pop_front();
            return true;
        };
        for (;;) {
            if (!handle_unless_superseded(
                    std::move(first), injection, [&] { return !waiting.empty() || fail_after_waiting; }, receive,
                    [&](Json& line) { handled.push_back(describe(line)); })) {
                return false;
            }
            if (!receive(first)) return true;
        }
    }
    static std::string describe(const Json& line) {
        const Json& p = line.get("payload");
        std::string text = line.get("type").string_or("") + " " + p.get("kind").string_or("");
        if (p.contains("x")) text += " " + std::to_string(p.get("x").int_or(-1));
        if (p.contains("vk")) text += " " + std::to_string(p.get("vk").int_or(-1));
        return text;
    }
};

TEST(SupersededMove, FloodsLeaveTheNewestMoveAndEveryOtherLineInOrder) {
    const Json forged = relay(payload(99, "forged"));
    const struct {
        const char* name;
        std::vector<Json> lines;
        std::vector<std::string> handled;
    } cases[] = {
        {"plain moves", {relay(payload(1)), relay(payload(2)), relay(payload(3))}, {"relay mouse.move 3"}},
        {"moves with an ignored member",
         {relay(with(payload(1), "n", 1)), relay(with(payload(2), "n", 2)), relay(with(payload(3), "n", 3))},
         {"relay mouse.move 3"}},
        {"every other move forged",
         {relay(payload(1)), forged, relay(payload(2)), forged, relay(payload(3))},
         {"relay mouse.move 99", "relay mouse.move 3"}},
        {"every other move forged, from a forged one",
         {forged, relay(payload(1)), forged, relay(payload(2)), forged, relay(payload(3))},
         {"relay mouse.move 99", "relay mouse.move 3"}},
        {"a forged move last", {relay(payload(1)), relay(payload(2)), forged}, {"relay mouse.move 2", "relay mouse.move 99"}},
        {"the other desktop between two moves of a picture",
         {relay(payload(1)), relay(payload(2, "t-1", "uac")), relay(payload(3))},
         {"relay mouse.move 1", "relay mouse.move 2", "relay mouse.move 3"}},
        {"key events stay, each one, in order",
         {key(0x87, false), key(0x87, true), key(0x87, false), key(0x87, true)},
         {"relay key.down 135", "relay key.up 135", "relay key.down 135", "relay key.up 135"}},
        {"a move before a key is applied",
         {relay(payload(1)), relay(payload(2)), key(0x87, false), relay(payload(3)), relay(payload(4))},
         {"relay mouse.move 2", "relay key.down 135", "relay mouse.move 4"}},
        {"a forged move before a key keeps its place",
         {relay(payload(1)), forged, key(0x87, false)},
         {"relay mouse.move 1", "relay mouse.move 99", "relay key.down 135"}},
        {"a move with a chat is no move to give way to",
         {relay(payload(1)), relay(with(payload(2), "chat211", Json::Members{})), relay(payload(3))},
         {"relay mouse.move 1", "relay mouse.move 2", "relay mouse.move 3"}},
        {"a ping in between", {relay(payload(1)), Json{{"type", "ping"}}, relay(payload(2))},
         {"relay mouse.move 1", "ping ", "relay mouse.move 2"}},
    };
    for (const auto& c : cases) {
        Lines lines;
        lines.waiting.assign(c.lines.begin() + 1, c.lines.end());
        EXPECT_TRUE(lines.run(c.lines.front())) << c.name;
        EXPECT_EQ(lines.handled, c.handled) << c.name;
    }
}

TEST(SupersededMove, ThroughTheBrokerOnlyABareMoveTakesOver) {
    Lines lines;
    lines.waiting = {relay(with(payload(2), "n", 2)), relay(payload(3)), relay(payload(4))};
    ASSERT_TRUE(lines.run(relay(payload(1)), kBroker));
    EXPECT_EQ(lines.handled, (std::vector<std::string>{"relay mouse.move 1", "relay mouse.move 2", "relay mouse.move 4"}));
}

TEST(SupersededMove, AFailedReadStillHandlesEveryLineReadBefore) {
    Lines lines;
    lines.waiting = {relay(payload(99, "forged")), relay(payload(2))};
    lines.fail_after_waiting = true;
    EXPECT_FALSE(lines.run(relay(payload(1))));
    EXPECT_EQ(lines.handled, (std::vector<std::string>{"relay mouse.move 99", "relay mouse.move 2"}));
}

}  // namespace
}  // namespace qor::host
