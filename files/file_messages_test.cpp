/*
 * Checks the message rules through tables of cases, most of them a good message with one member
 * changed. base() gives the common members, with() adds or replaces others, and data_of() makes
 * chunk text of a chosen size. The first table tests the strict check, the last one the looser
 * check for relayed messages, and the tests between them cover the session options and the
 * envelope.
 */
#include "files/file_messages.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/base64.h"

namespace {

using qor::Json;

constexpr const char* kSession = "0123456789abcdef0123456789abcdef";
constexpr const char* kId = "fedcba9876543210fedcba9876543210";
// Only the form of a digest is checked, 64 lower-case hex characters, so it need not match any
// content.
const std::string kSha(64, 'a');

// Already a complete message for kinds without required members, such as "file.verifying",
// "file.accept" and "file.cancel".
Json base(std::string_view kind) { return Json{{"kind", kind}, {"id", kId}, {"session", kSession}}; }

// Takes the message by value and changes the copy, so `offer` and the other starting messages stay
// as they are from case to case. A key that exists is overwritten, which is how a good value is
// turned into a bad one.
Json with(Json message, std::initializer_list<std::pair<std::string_view, Json>> members) {
    for (const auto& [key, value] : members) message[std::string(key)] = value;
    return message;
}

// Encoded by the library, so the text is canonical and a case built from it fails for its size or
// position. 16384 and 16385 bytes both give 21848 characters, so only the check of the decoded
// size can tell those two apart.
std::string data_of(std::size_t bytes) { return qor::base64_encode_bytes(std::string(bytes, '\x5a')); }

// Shared by both tables; `valid` is the answer expected from the function under test, which in the
// relay table means admitted, not well formed.
struct MessageCase {
    const char* what;
    Json message;
    bool valid;
};

TEST(FileMessages, Schema) {
    // The smallest good offer, with neither flow nor folder members; the cases add those one by
    // one or as a group.
    const Json offer = with(base("file.offer"), {{"name", "a.txt"}, {"size", 10}});
    // A folder offer has no optional members, so "size", which a file offer requires, makes this
    // one fail.
    const Json folder_offer = with(base("folder.offer"), {{"name", "자료"}, {"manifestBytes", 100}, {"sha256", kSha},
                                                          {"folderVersion", 1}});
    // Limits are tested in pairs, the last good value beside the first bad one: 68719476736 and
    // 68719476737 for the size, 382 and 383 for the folder entry, 64 and 65 letters for a reason.
    // The sizes are written as doubles, which hold both numbers exactly because they lie far below
    // 2^53. The manifest cases keep the offset at 65535 and vary the data, so the sum is what
    // fails.
    const MessageCase cases[] = {
        {"plain offer", offer, true},
        {"offer of 64 GiB", with(offer, {{"size", 68719476736.0}}), true},
        {"offer one byte above", with(offer, {{"size", 68719476737.0}}), false},
        {"fractional size", with(offer, {{"size", 1.5}}), false},
        {"negative size", with(offer, {{"size", -1}}), false},
        {"size as text", with(offer, {{"size", "10"}}), false},
        {"unsafe name", with(offer, {{"name", "con.txt"}}), false},
        {"flow version 1", with(offer, {{"flowVersion", 1}}), true},
        {"flow version 2", with(offer, {{"flowVersion", 2}}), false},
        {"folder id alone", with(offer, {{"folderId", kId}}), false},
        {"folder entry 382", with(offer, {{"folderVersion", 1}, {"folderId", kId}, {"folderEntry", 382}}), true},
        {"folder entry 383", with(offer, {{"folderVersion", 1}, {"folderId", kId}, {"folderEntry", 383}}), false},
        {"member of no kind", with(offer, {{"extra", 1}}), false},
        {"upper-case id", with(offer, {{"id", "FEDCBA9876543210fedcba9876543210"}}), false},
        {"other session", with(offer, {{"session", "1123456789abcdef0123456789abcdef"}}), false},
        {"unknown kind", base("file.other"), false},
        {"accept without flow", base("file.accept"), true},
        {"accept with flow", with(base("file.accept"), {{"flowVersion", 1}, {"windowBytes", 65536}}), true},
        {"accept window only", with(base("file.accept"), {{"windowBytes", 65536}}), false},
        {"accept flow only", with(base("file.accept"), {{"flowVersion", 1}}), false},
        {"accept small window", with(base("file.accept"), {{"flowVersion", 1}, {"windowBytes", 32768}}), false},
        {"chunk of 16384 bytes", with(base("file.chunk"), {{"offset", 0}, {"data", data_of(16384)}}), true},
        {"chunk of 16385 bytes", with(base("file.chunk"), {{"offset", 0}, {"data", data_of(16385)}}), false},
        {"empty chunk", with(base("file.chunk"), {{"offset", 0}, {"data", ""}}), false},
        {"chunk without padding", with(base("file.chunk"), {{"offset", 0}, {"data", "WlpaWg"}}), false},
        {"chunk with a line break", with(base("file.chunk"), {{"offset", 0}, {"data", data_of(3) + "\n"}}), false},
        {"chunk with spare bits", with(base("file.chunk"), {{"offset", 0}, {"data", "WlpaWh=="}}), false},
        {"chunk without offset", with(base("file.chunk"), {{"data", data_of(3)}}), false},
        {"ack", with(base("file.ack"), {{"offset", 16384}}), true},
        {"finish", with(base("file.finish"), {{"sha256", kSha}}), true},
        {"finish with upper-case digest", with(base("file.finish"), {{"sha256", std::string(64, 'A')}}), false},
        {"verifying", base("file.verifying"), true},
        {"complete", with(base("file.complete"), {{"sha256", kSha}}), true},
        {"cancel", base("file.cancel"), true},
        {"cancel with reason", with(base("file.cancel"), {{"reason", "receiver_not_ready"}}), true},
        {"cancel with empty reason", with(base("file.cancel"), {{"reason", ""}}), false},
        {"cancel with capital", with(base("file.cancel"), {{"reason", "Busy"}}), false},
        {"cancel with 65-letter reason", with(base("file.cancel"), {{"reason", std::string(65, 'a')}}), false},
        {"cancel with 64-letter reason", with(base("file.cancel"), {{"reason", std::string(64, 'a')}}), true},
        {"folder offer", folder_offer, true},
        {"folder offer, manifest 0", with(folder_offer, {{"manifestBytes", 0}}), false},
        {"folder offer, manifest 65537", with(folder_offer, {{"manifestBytes", 65537}}), false},
        {"folder offer, bidi name", with(folder_offer, {{"name", "a\xE2\x80\xAE"}}), false},
        {"folder offer, extra", with(folder_offer, {{"size", 1}}), false},
        {"manifest at 65535, 1 byte", with(base("folder.manifest"), {{"offset", 65535}, {"data", data_of(1)}}), true},
        {"manifest at 65535, 2 bytes", with(base("folder.manifest"), {{"offset", 65535}, {"data", data_of(2)}}), false},
        {"folder accept", with(base("folder.accept"), {{"sha256", kSha}}), true},
        {"folder complete without digest", base("folder.complete"), false},
        {"not an object", Json(Json::Elements{}), false},
    };
    for (const MessageCase& c : cases) {
        // Adds the name of the case to a failure, since the comparison alone would not tell which
        // row it came from.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(validate_file_message(c.message, kSession), c.valid);
    }
    // Here the message is good and the caller's session id is not: upper-case letters are refused,
    // not folded to lower case.
    EXPECT_FALSE(validate_file_message(offer, "0123456789ABCDEF0123456789abcdef"));
}

TEST(FileMessages, SessionStartedOptions) {
    // Switches both features on at once, so a refusal below comes from the one member that was
    // changed.
    const Json relay{{"type", "session.started"}, {"sessionId", kSession}, {"fileRelayVersion", 1},
                     {"fileRelayBps", 262144}, {"fileStatusVersion", 1}};
    EXPECT_TRUE(file_relay_offered(relay));
    EXPECT_TRUE(file_status_offered(relay));
    EXPECT_FALSE(file_relay_offered(with(relay, {{"fileRelayBps", 131072}})));
    EXPECT_FALSE(file_relay_offered(with(relay, {{"fileRelayVersion", 2}})));
    // An empty "rebootId" names no earlier session and leaves the relay on, while "r1" turns it
    // off.
    EXPECT_TRUE(file_relay_offered(with(relay, {{"rebootId", ""}})));
    EXPECT_TRUE(file_relay_offered(with(relay, {{"rebootId", 5}})));  // not a string: no resumed session
    EXPECT_FALSE(file_relay_offered(with(relay, {{"rebootId", "r1"}})));
    EXPECT_FALSE(file_status_offered(with(relay, {{"rebootId", "r1"}})));
    // A previous session alone is enough to refuse the status feature, even without a "rebootId".
    EXPECT_FALSE(file_status_offered(with(relay, {{"previousSessionId", kId}})));
}

TEST(FileMessages, RelayEnvelopeAndCost) {
    const Json payload = base("file.verifying");
    const Json envelope = qor::direct::files::make_file_relay_envelope(payload, kSession);
    // An absent member would read as an empty text here, so it shows up as a mismatch.
    EXPECT_EQ(envelope.get("type").string_or(""), "relay");
    EXPECT_EQ(envelope.get("channel").string_or(""), "file");
    EXPECT_EQ(envelope.get("sessionId").string_or(""), kSession);
    EXPECT_EQ(envelope.get("payload"), payload);
    // The 4 bytes are added to the text of the whole envelope, not to that of the payload.
    EXPECT_EQ(qor::direct::files::relay_cost(envelope), envelope.dump().size() + 4);
}

// A relayed chunk whose numbers or data fail still reaches the engine, which
// ends its transfer; every other failing message stays dropped.
TEST(FileMessages, RelayedChunksThatFailReachTheEngine) {
    // Valid under the strict check as well, so the first case passes without the exception and the
    // changed ones depend on it.
    const Json chunk = with(base("file.chunk"), {{"offset", 0}, {"data", data_of(100)}});
    // 2^40 is above the 64 GiB limit of 2^36, and 2^64 does not even fit an unsigned 64-bit
    // number; both are admitted because only the members of a chunk are counted, not their values.
    // A wrong session, a 31-character id or a wrong set of members still refuses it. The last two
    // cases put the same large numbers into an offer and an ack, where no exception applies.
    const MessageCase cases[] = {
        {"good chunk", chunk, true},
        {"offset 2^40", with(chunk, {{"offset", 1099511627776.0}}), true},
        {"offset 2^64", with(chunk, {{"offset", 18446744073709551616.0}}), true},
        {"offset as text", with(chunk, {{"offset", "0"}}), true},
        {"non-canonical data", with(chunk, {{"data", "AAAB"}}), true},
        {"chunk with an extra member", with(chunk, {{"size", 1}}), false},
        {"chunk without data", with(base("file.chunk"), {{"offset", 0}}), false},
        {"chunk of another session", with(chunk, {{"session", std::string(32, 'b')}}), false},
        {"chunk with a short id", with(chunk, {{"id", std::string(31, 'a')}}), false},
        {"offer of 2^64 bytes", with(base("file.offer"), {{"name", "a.txt"}, {"size", 18446744073709551616.0}}), false},
        {"ack past the largest file", with(base("file.ack"), {{"offset", 1099511627776.0}}), false},
    };
    for (const MessageCase& c : cases) {
        EXPECT_EQ(relayed_file_message_admitted(c.message, kSession), c.valid) << c.what;
    }
}

}  // namespace
