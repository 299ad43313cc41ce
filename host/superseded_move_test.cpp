#include "host/superseded_move.h"

#include <gtest/gtest.h>

namespace qor::host {
namespace {

Json payload(int x, const char* token = "t-1", const char* desktop = "normal") {
    return Json{{"kind", "mouse.move"}, {"x", x}, {"y", 5}, {"expectedDesktop", desktop}, {"captureToken", token}};
}

Json relay(Json body, const char* session = "s-1", const char* channel = "control") {
    return Json{{"type", "relay"}, {"channel", channel}, {"sessionId", session}, {"payload", std::move(body)}};
}

TEST(SupersededMove, OnlyAMoveFollowedByAMoveOfTheSameSessionAndPictureGivesWay) {
    Json with_chat = payload(1);
    with_chat["chat211"] = Json::Members{};
    Json click = payload(2);
    click["kind"] = "mouse.down";
    const struct {
        const char* name;
        Json older, newer;
        bool superseded;
    } cases[] = {
        {"a move after a move", relay(payload(1)), relay(payload(2)), true},
        {"the same place again", relay(payload(1)), relay(payload(1)), true},
        {"a click after a move", relay(payload(1)), relay(click), false},
        {"a move after a click", relay(click), relay(payload(2)), false},
        {"another session", relay(payload(1)), relay(payload(2), "s-2"), false},
        {"another picture", relay(payload(1)), relay(payload(2, "t-2")), false},
        {"another desktop", relay(payload(1)), relay(payload(2, "t-1", "uac")), false},
        {"a chat rides on the move", relay(with_chat), relay(payload(2)), false},
        {"not the control channel", relay(payload(1), "s-1", "screen"), relay(payload(2)), false},
        {"no relay", Json{{"type", "ping"}}, relay(payload(2)), false},
        {"a ping after a move", relay(payload(1)), Json{{"type", "ping"}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(move_superseded_by(c.older, c.newer), c.superseded) << c.name;
}

}  // namespace
}  // namespace qor::host
