// The chat rules with a clock of the test's own: handshake, own texts and
// their acknowledgements, the receiver's limits and duplicates, history.
#include "ui/chat_state.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ui/session_chat.h"

namespace qor::chat211 {
namespace {

// The serial is not 0, because 0 is what an unbound state reports; the dot, underscore and capital
// in the session id are characters a binding must accept.
const SessionStamp kStamp{"req-1", "ses.1_A", 7};

// Gives 32 lower-case hexadecimal digits, padded with zeros: id_of(0xfeed) is 28 zeros and "feed".
// The buffer has one byte more for the terminator.
std::string id_of(unsigned n) {
    char buffer[33];
    std::snprintf(buffer, sizeof buffer, "%032x", n);
    return buffer;
}

// Both sides' messages carry the same binding fields, so the tests also use this to build the
// message they expect from the state itself.
Message peer(std::uint32_t operation, std::string id, std::string text = {}) {
    return Message{operation, kStamp.requestId, kStamp.sessionId, std::move(id), std::move(text)};
}

ChatApplyResult apply(ChatState& state, const Message& message, std::uint64_t now) {
    return SessionChat::apply_incoming(state, message, now);
}

// Bound, and ready through the operator's hello at time `now`.
ChatState ready_state(std::uint64_t now = 1000) {
    ChatState state(0);
    state.reset(kStamp);
    // The hello's id is far above the small numbers the tests use, so it never clashes with a text
    // id. The checks are EXPECT_ because ASSERT_ returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(apply(state, peer(op_hello, id_of(0xfeed)), now).handled);
    EXPECT_TRUE(state.peer_ready());
    return state;
}

TEST(ChatStateTest, ResetBindsOnlyWellFormedStampsAndStartsAfresh) {
    struct Case {
        const char* name;
        SessionStamp stamp;
        bool bound;
    };
    const std::vector<Case> cases = {
        {"plain", kStamp, true},
        {"longest ids", {std::string(128, 'r'), std::string(128, 's'), 1}, true},
        {"129-byte request", {std::string(129, 'r'), "s", 1}, false},
        {"colon in request", {"req:1", "s", 1}, false},
        {"blank in session", {"r", "s 1", 1}, false},
        {"empty session", {"r", "", 1}, false},
        {"empty stamp", {}, false},
    };
    for (const Case& c : cases) {
        ChatState state(0);
        state.reset(c.stamp);
        EXPECT_EQ(state.bound(), c.bound) << c.name;
        if (!c.bound) {
            EXPECT_TRUE(state.request_id().empty() && state.session_id().empty()) << c.name;
            EXPECT_EQ(state.session_serial(), 0u) << c.name;
        }
    }

    // The second half needs a state with something to lose: readiness, a history entry and a
    // pending send. Resetting to an equal stamp must keep them, while a stamp that differs in
    // nothing but the serial must drop them.
    ChatState state = ready_state();
    ASSERT_TRUE(state.make_text("안녕하세요", id_of(1), 2000));
    state.reset(kStamp);  // the same binding again keeps everything
    EXPECT_TRUE(state.peer_ready());
    EXPECT_EQ(state.history().size(), 1u);
    state.reset(SessionStamp{kStamp.requestId, kStamp.sessionId, kStamp.session_serial + 1});
    EXPECT_FALSE(state.peer_ready());
    EXPECT_TRUE(state.history().empty());
    EXPECT_EQ(state.history_bytes(), 0u);
    EXPECT_EQ(state.pending_count(), 0u);
    EXPECT_TRUE(state.own_hello_id().empty());
}

TEST(ChatStateTest, HandshakeByPeerHelloOrByReadyToOwnHello) {
    {
        ChatState state(0);
        state.reset(kStamp);
        // Readiness comes from the peer's hello alone, with no own hello sent. The reply is a
        // ready that repeats the hello's id, which is how the peer can match it to its own
        // request.
        ChatApplyResult r = apply(state, peer(op_hello, id_of(5)), 100);
        EXPECT_TRUE(r.handled && r.changed && !r.show);
        ASSERT_TRUE(r.reply);
        EXPECT_EQ(*r.reply, peer(op_ready, id_of(5)));
        r = apply(state, peer(op_hello, id_of(6)), 200);  // a repeated hello is answered, nothing changes
        EXPECT_TRUE(r.handled && !r.changed);
        ASSERT_TRUE(r.reply);
        EXPECT_EQ(r.reply->id, id_of(6));
    }
    {
        ChatState state(0);
        state.reset(kStamp);
        EXPECT_FALSE(apply(state, peer(op_ready, id_of(9)), 50).handled) << "ready without an own hello";
        const std::optional<Message> hello = state.make_hello(id_of(9), 100);
        ASSERT_TRUE(hello);
        EXPECT_EQ(*hello, peer(op_hello, id_of(9)));
        EXPECT_FALSE(apply(state, peer(op_ready, id_of(10)), 150).handled) << "ready to another hello";
        EXPECT_FALSE(state.peer_ready());
        const ChatApplyResult r = apply(state, peer(op_ready, id_of(9)), 200);
        EXPECT_TRUE(r.handled && r.changed && !r.reply);
        EXPECT_TRUE(state.peer_ready());
        // 5000 is far beyond the one-second spacing after the hello at 100, so the refusal can
        // come from readiness alone.
        EXPECT_FALSE(state.make_hello(id_of(11), 5000)) << "no hello once ready";
    }
}

TEST(ChatStateTest, NothingButTheHandshakeBeforeReadiness) {
    ChatState state(0);
    state.reset(kStamp);
    EXPECT_FALSE(state.make_text("먼저", id_of(1), 100)) << "own text before the handshake";
    EXPECT_FALSE(apply(state, peer(op_text, id_of(2), "hi"), 100).handled);
    EXPECT_FALSE(apply(state, peer(op_ack, id_of(1)), 100).handled);
    EXPECT_TRUE(state.history().empty());

    struct Case {
        const char* name;
        Message message;
    };
    // Each row is a hello or a near relative with a single thing wrong, so a row that is accepted
    // points at the one check that let it through. They share one state: a hello accepted by
    // mistake would also make it ready for the rows after it.
    const std::vector<Case> foreign = {
        {"other request", Message{op_hello, "req-2", kStamp.sessionId, id_of(3), {}}},
        {"other session", Message{op_hello, kStamp.requestId, "ses-2", id_of(3), {}}},
        {"upper-case id", peer(op_hello, "0000000000000000000000000000000A")},
        {"hello with text", peer(op_hello, id_of(3), "x")},
        {"operation 4", peer(4, id_of(3))},
    };
    for (const Case& c : foreign) EXPECT_FALSE(apply(state, c.message, 200).handled) << c.name;

    ChatState unbound(0);
    EXPECT_FALSE(apply(unbound, peer(op_hello, id_of(3)), 200).handled) << "unbound";
    EXPECT_FALSE(unbound.make_hello(id_of(3), 200)) << "unbound";
}

TEST(ChatStateTest, HelloAtMostOncePerSecond) {
    ChatState state(0);
    state.reset(kStamp);
    ASSERT_TRUE(state.make_hello(id_of(1), 1000));
    EXPECT_FALSE(state.make_hello(id_of(2), 1999));
    // The refused attempt must not start a new second: the well-formed hello at the same time,
    // 2000, is still accepted, exactly 1000 ms after the first.
    EXPECT_FALSE(state.make_hello("0000000000000000000000000000000G", 2000)) << "not hexadecimal";
    const std::optional<Message> again = state.make_hello(id_of(2), 2000);
    ASSERT_TRUE(again);
    EXPECT_EQ(state.own_hello_id(), id_of(2));
    // The second hello replaced the first, and a ready completes the handshake when it names the
    // latest own hello, not an earlier one.
    EXPECT_FALSE(apply(state, peer(op_ready, id_of(1)), 2100).handled) << "ready to the earlier hello";
}

TEST(ChatStateTest, OwnTextRules) {
    // 1000 code points hold at most 4000 bytes, so the 4096-byte bound never
    // binds alone: the longest texts in bytes are 1000 four-byte characters.
    std::string emoji_1000;
    for (int i = 0; i < 1000; ++i) emoji_1000 += "\xF0\x9F\x98\x80";
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    // Code points are counted, not bytes: 1001 letters are well below 4096 bytes and fail by their
    // count, while the emoji text passes with 4000 bytes. Tab, LF and CR are the control
    // characters let through below U+0020 here; U+0085 passes although it is a control character
    // too. The malformed rows cover an overlong form, a surrogate, a value above the Unicode range
    // and a sequence without its last byte.
    const std::vector<Case> cases = {
        {"1000 four-byte code points", emoji_1000, true},
        {"1000 code points", std::string(1000, 'a'), true},
        {"1001 code points", std::string(1001, 'a'), false},
        {"4097 bytes", std::string(4097, 'a'), false},
        {"tab, LF and CR", "a\tb\nc\r\nd", true},
        {"Korean", "안녕하세요, 화면이 보이시나요?", true},
        {"BEL", "a\x07", false},
        {"DEL", "a\x7F", false},
        {"U+0085", "a\xC2\x85", true},
        {"overlong NUL", std::string("\xC0\x80", 2), false},
        {"encoded surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"cut short", "\xEA\xB0", false},
        {"empty", "", false},
    };
    unsigned n = 100;
    for (const Case& c : cases) {
        // A fresh state for each row keeps the 300 ms spacing and the pending limit from refusing
        // a text that the row expects to pass on its content.
        ChatState state = ready_state();
        const std::optional<Message> m = state.make_text(c.text, id_of(++n), 5000);
        EXPECT_EQ(m.has_value(), c.accepted) << c.name;
        if (m) {
            EXPECT_EQ(*m, peer(op_text, id_of(n), c.text)) << c.name;
            ASSERT_EQ(state.history().size(), 1u);
            // The parentheses keep the commas inside the braces from being read as separate macro
            // arguments.
            EXPECT_EQ(state.history().back(), (ChatHistoryEntry{id_of(n), c.text, true, delivery_sending}));
        } else {
            EXPECT_TRUE(state.history().empty()) << c.name;
        }
    }
}

TEST(ChatStateTest, OwnTextIdsSpacingAndPendingLimit) {
    ChatState state(0);
    state.reset(kStamp);
    ASSERT_TRUE(state.make_hello(id_of(1), 1000));
    ASSERT_TRUE(apply(state, peer(op_ready, id_of(1)), 1000).handled);
    // The refused calls at 1000 leave no trace in the spacing, or the accepted text at that same
    // time would fail. Readiness at 1000 does not delay the first text either.
    EXPECT_FALSE(state.make_text("x", id_of(1), 1000)) << "the own hello's id";
    EXPECT_FALSE(state.make_text("x", "0000000000000000000000000000000F", 1000)) << "upper-case id";
    ASSERT_TRUE(state.make_text("x", id_of(2), 1000));
    EXPECT_FALSE(state.make_text("x", id_of(3), 1299)) << "299 ms after the last send";
    // At 1300 the spacing is satisfied, so the refusal comes from the repeated id; the same time
    // then works with a new one.
    EXPECT_FALSE(state.make_text("x", id_of(2), 1300)) << "an own id again";
    ASSERT_TRUE(state.make_text("x", id_of(3), 1300)) << "300 ms after";

    std::uint64_t now = 1300;
    // Ids 2 and 3 are pending already, and these fourteen bring the count to 16. The last goes out
    // at 1300 + 14 * 300 = 5500, well before the first text of 1000 reaches its fifteen seconds,
    // so none has left the count by expiry.
    for (unsigned i = 4; i <= 17; ++i) ASSERT_TRUE(state.make_text("x", id_of(i), now += 300)) << i;
    EXPECT_EQ(state.pending_count(), 16u);
    EXPECT_FALSE(state.make_text("x", id_of(18), now += 300)) << "a 17th unacknowledged text";
    ASSERT_TRUE(apply(state, peer(op_ack, id_of(2)), now).handled);
    EXPECT_TRUE(state.make_text("x", id_of(18), now += 300)) << "room again after an acknowledgement";
}

TEST(ChatStateTest, AcknowledgementsAndTheFifteenSecondMark) {
    ChatState state = ready_state(0);
    ASSERT_TRUE(state.make_text("one", id_of(1), 1000));
    ASSERT_TRUE(state.make_text("two", id_of(2), 1300));

    ChatApplyResult r = apply(state, peer(op_ack, id_of(1)), 2000);
    EXPECT_TRUE(r.handled && r.changed && !r.reply && !r.show);
    EXPECT_EQ(state.history()[0].delivery, delivery_delivered);
    EXPECT_FALSE(apply(state, peer(op_ack, id_of(1)), 2100).handled) << "a second ack of the same text";
    EXPECT_FALSE(apply(state, peer(op_ack, id_of(9)), 2100).handled) << "an ack of nothing we sent";

    // The true result does not mean that something was marked, since the text is still being sent
    // here. The false result appears in the test where the clock goes back.
    EXPECT_TRUE(state.expire(1300 + 14999));
    EXPECT_EQ(state.history()[1].delivery, delivery_sending);
    // The limit is inclusive and runs from the text's own send time: sent at 1300, it is given up
    // at 16300, not one millisecond later. Giving it up also frees its pending place, which is why
    // the ack that follows finds nothing to confirm.
    EXPECT_TRUE(state.expire(1300 + 15000));
    EXPECT_EQ(state.history()[1].delivery, delivery_not_confirmed);
    EXPECT_EQ(state.pending_count(), 0u);
    r = apply(state, peer(op_ack, id_of(2)), 1300 + 15500);
    EXPECT_FALSE(r.handled || r.changed) << "a late ack changes nothing";
    EXPECT_EQ(state.history()[1].delivery, delivery_not_confirmed);
}

TEST(ChatStateTest, ReceiverRateLimits) {
    struct Step {
        std::uint64_t at;
        unsigned id;
        bool accepted;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    std::vector<Step> ten_then_one;
    // Ten texts 300 ms apart, the closest spacing allowed, at 10000 to 12700. The next at 13000 is
    // spaced well enough too, so the window limit is what refuses it. At 15000 the text of 10000
    // has left the window, nine remain, and the new one is the tenth.
    for (unsigned i = 0; i < 10; ++i) ten_then_one.push_back({10000 + 300 * i, i + 1, true});
    ten_then_one.push_back({10000 + 3000, 11, false});   // the 11th within 5 s
    ten_then_one.push_back({10000 + 4999, 12, false});   // the first is still inside the window
    ten_then_one.push_back({10000 + 5000, 13, true});    // the first left the window
    // A refused text must not move the spacing forward: in the second row 10300 is just 100 ms
    // after the refused 10200, yet passes because it is 300 ms after the accepted 10000.
    const std::vector<Case> cases = {
        {"spacing 299 ms", {{10000, 1, true}, {10299, 2, false}, {10300, 3, true}}},
        {"spacing counts from the last accepted", {{10000, 1, true}, {10200, 2, false}, {10300, 3, true}}},
        {"eleventh within five seconds", ten_then_one},
    };
    for (const Case& c : cases) {
        ChatState state = ready_state();
        for (const Step& s : c.steps) {
            const ChatApplyResult r = apply(state, peer(op_text, id_of(s.id), "t"), s.at);
            EXPECT_EQ(r.handled, s.accepted) << c.name << " at " << s.at;
            EXPECT_EQ(r.reply.has_value(), s.accepted) << c.name << ": an ack exactly for accepted texts";
            if (r.reply) {
                EXPECT_EQ(*r.reply, peer(op_ack, id_of(s.id)));
            }
        }
    }
}

TEST(ChatStateTest, DuplicatesAreAcknowledgedAndShownOnce) {
    ChatState state = ready_state();
    ChatApplyResult r = apply(state, peer(op_text, id_of(1), "처음"), 10000);
    EXPECT_TRUE(r.handled && r.show && r.changed);
    r = apply(state, peer(op_text, id_of(1), "처음"), 10100);  // inside 300 ms: a repeat is not spaced
    EXPECT_TRUE(r.handled && !r.show && !r.changed);
    ASSERT_TRUE(r.reply);
    EXPECT_EQ(r.reply->operation, op_ack);
    ASSERT_EQ(state.history().size(), 1u);
    EXPECT_EQ(state.history()[0], (ChatHistoryEntry{id_of(1), "처음", false, delivery_delivered}));

    // After 256 newer ids the first is forgotten and shown again.
    std::uint64_t now = 20000;
    // Ids 2 to 257 are 256 newer ones, which push id 1 out of a memory of 256. Had one fewer
    // arrived, the text below would still count as a repeat and get an ack without being shown.
    for (unsigned i = 2; i <= 257; ++i) {
        now += 600;  // 9 texts per 5 s stay under the window limit
        ASSERT_TRUE(apply(state, peer(op_text, id_of(i), "n"), now).handled) << i;
    }
    EXPECT_EQ(state.seen_count(), 256u);
    r = apply(state, peer(op_text, id_of(1), "처음"), now += 600);
    EXPECT_TRUE(r.handled && r.show);
}

TEST(ChatStateTest, PeerTextsWithOurIdsAreDropped) {
    ChatState state(0);
    state.reset(kStamp);
    ASSERT_TRUE(state.make_hello(id_of(1), 1000));
    ASSERT_TRUE(apply(state, peer(op_ready, id_of(1)), 1000).handled);
    ASSERT_TRUE(state.make_text("mine", id_of(2), 1000));
    // Both times are far from any accepted peer text, so the rate limits cannot be the cause. An
    // echo of an own id must not reach the history as if the operator had written it.
    EXPECT_FALSE(apply(state, peer(op_text, id_of(2), "echo"), 5000).handled) << "own text id";
    EXPECT_FALSE(apply(state, peer(op_text, id_of(1), "echo"), 6000).handled) << "own hello id";
    EXPECT_EQ(state.history().size(), 1u);
}

TEST(ChatStateTest, HistoryKeepsTheNewestHundredEntriesAndSixtyFourKiB) {
    ChatState state = ready_state();
    std::uint64_t now = 10000;
    // 101 one-byte texts lead to exactly one drop, so the byte count equals the entry count. The
    // 600 ms steps keep the sender inside both rate limits.
    for (unsigned i = 1; i <= 101; ++i) ASSERT_TRUE(apply(state, peer(op_text, id_of(i), "m"), now += 600).handled);
    ASSERT_EQ(state.history().size(), 100u);
    EXPECT_EQ(state.history().front().id, id_of(2));
    EXPECT_EQ(state.history_bytes(), 100u);

    ChatState bytes = ready_state();
    const std::string big(1000, 'b');  // 1000 bytes each
    now = 10000;
    // Entries are dropped whole, oldest first: the 66th text would make 66000 bytes, so the first
    // goes and 65000 remain, not a history trimmed to 65536.
    for (unsigned i = 1; i <= 66; ++i) ASSERT_TRUE(apply(bytes, peer(op_text, id_of(i), big), now += 600).handled);
    EXPECT_EQ(bytes.history().size(), 65u);  // 66 000 bytes would pass 65 536
    EXPECT_EQ(bytes.history_bytes(), 65000u);
    EXPECT_EQ(bytes.history().front().id, id_of(2));
}

TEST(ChatStateTest, ClockGoingBackDropsReadinessAndWhatWaits) {
    ChatState state = ready_state(50000);
    ASSERT_TRUE(state.make_text("before", id_of(1), 50000));
    ASSERT_TRUE(apply(state, peer(op_text, id_of(2), "peer"), 50000).handled);
    // One call with an earlier time is enough. The waiting text is settled as not confirmed rather
    // than left sending, since its age can no longer be measured, but the entries themselves stay.
    EXPECT_FALSE(state.expire(40000));
    EXPECT_FALSE(state.peer_ready());
    EXPECT_EQ(state.pending_count(), 0u);
    EXPECT_EQ(state.history()[0].delivery, delivery_not_confirmed);
    EXPECT_EQ(state.history().size(), 2u) << "the conversation stays";
    EXPECT_FALSE(apply(state, peer(op_text, id_of(3), "x"), 40000).handled) << "not ready any more";
    EXPECT_TRUE(state.make_hello(id_of(4), 40000)) << "a new handshake may start at once";
    // The new hello has not been answered and the pending send is gone, so an ack for the old text
    // finds nothing to confirm.
    EXPECT_FALSE(apply(state, peer(op_ack, id_of(1)), 40001).handled);
}

}  // namespace
}  // namespace qor::chat211
