/*
 * Checks the cancel messages and the history of answers with fixed ids. The request test breaks
 * one member at a time, the result test writes a message and reads it back for the four result
 * words, and the history test fills the list until its first command drops out.
 */
#include "files/file_cancel.h"

#include <gtest/gtest.h>

namespace qor::direct::files {
namespace {

const std::string kSession = "0123456789abcdef0123456789abcdef";
const std::string kTransfer = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kCommand = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

qor::Json request() {
    return qor::Json{{"type", "file.cancel.request"},
                     {"sessionId", kSession},
                     {"transferId", kTransfer},
                     {"commandId", kCommand}};
}

TEST(FileCancel, Request) {
    FileCancelRequest out;
    ASSERT_TRUE(parse_file_cancel_request(request(), kSession, out));
    EXPECT_EQ(out.sessionId, kSession);
    EXPECT_EQ(out.transferId, kTransfer);
    EXPECT_EQ(out.commandId, kCommand);

    struct Case {
        const char* what;
        std::string key;
        qor::Json value;
    };
    const Case broken[] = {
        {"extra member", "extra", 1},
        {"upper-case command", "commandId", "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB"},
        {"other session", "sessionId", "1123456789abcdef0123456789abcdef"},
        {"short transfer", "transferId", "aaaa"},
        {"other type", "type", "file.cancel.result"},
    };
    for (const Case& c : broken) {
        qor::Json message = request();
        // Replaces the member, or adds it in the case of "extra", in a fresh request, so one case
        // does not affect the next.
        message[c.key] = c.value;
        EXPECT_FALSE(parse_file_cancel_request(message, kSession, out)) << c.what;
        // `out` still holds the ids of the successful parse when the loop starts, so the first
        // case shows that a refused message empties it.
        EXPECT_TRUE(out.transferId.empty()) << c.what;
    }
    EXPECT_FALSE(parse_file_cancel_request(request(), "", out));
}

TEST(FileCancel, ResultRoundTrip) {
    const FileCancelRequest ids{kSession, kTransfer, kCommand};
    for (const char* word : {"cancelled", "not_active", "completed", "denied"}) {
        const qor::Json result = make_file_cancel_result(ids, word);
        ASSERT_TRUE(result.is_object()) << word;
        FileCancelRequest back;
        std::string read;
        ASSERT_TRUE(parse_file_cancel_result(result, kSession, back, read)) << word;
        EXPECT_EQ(read, word);
        EXPECT_EQ(back.commandId, kCommand);
    }
    // "failed" is a final transfer state but not a result word, so the writer returns null instead
    // of a message.
    EXPECT_TRUE(make_file_cancel_result(ids, "failed").is_null());
    EXPECT_TRUE(make_file_cancel_result({kSession, "x", kCommand}, "denied").is_null());
    EXPECT_TRUE(is_final_transfer_state("blocked"));
    EXPECT_FALSE(is_final_transfer_state("paused"));
}

TEST(FileCancel, HistoryAnswersRepeatsAndForgetsTheSeventeenth) {
    CancelHistory history;
    std::string result;
    const FileCancelRequest first{kSession, kTransfer, kCommand};
    EXPECT_EQ(history.find(first, result), CancelHistory::Lookup::unknown);
    history.record(first, "cancelled");
    EXPECT_EQ(history.find(first, result), CancelHistory::Lookup::same_transfer);
    EXPECT_EQ(result, "cancelled");
    // Same command id, different transfer: this must not be answered as a repeat.
    const FileCancelRequest other{kSession, "cccccccccccccccccccccccccccccccc", kCommand};
    EXPECT_EQ(history.find(other, result), CancelHistory::Lookup::other_transfer);
    for (int i = 0; i < 16; ++i) {
        std::string command(32, 'c');
        // The first character makes the 16 ids distinct, and the row of 'c' behind it keeps them
        // different from kCommand. With `first` that makes 17 records, one above the capacity, so
        // the oldest is dropped.
        command[0] = "0123456789abcdef"[i];
        history.record({kSession, kTransfer, command}, "not_active");
    }
    EXPECT_EQ(history.size(), CancelHistory::capacity);
    EXPECT_EQ(history.find(first, result), CancelHistory::Lookup::unknown);
}

}  // namespace
}  // namespace qor::direct::files
