/*
 * Checks cancel requests and results against the bound session, writes results, and remembers
 * recent answers. Both parsers first compare the set of keys, then share read_ids for the type and
 * the three ids, and hand values to the caller only when the whole message has passed.
 * CancelHistory is separate from the parsing: a caller asks find() before acting on a command and
 * calls record() once it has an answer.
 */
#include "files/file_cancel.h"

#include <array>

#include "foundation/json_checks.h"

namespace {

constexpr std::size_t kIdLength = 32;

bool read_ids(const qor::Json& message, std::string_view type, std::string_view session_id, FileCancelRequest& out) {
    // The expected id is checked for its form too, so an empty session id cannot match a message
    // whose "sessionId" is empty.
    if (!qor::is_lower_hex(session_id, kIdLength)) return false;
    const std::string* kind = message.get("type").string_ptr();
    const std::string* session = message.get("sessionId").string_ptr();
    const std::string* transfer = message.get("transferId").string_ptr();
    const std::string* command = message.get("commandId").string_ptr();
    if (!kind || *kind != type || !session || *session != session_id || !transfer ||
        !qor::is_lower_hex(*transfer, kIdLength) || !command || !qor::is_lower_hex(*command, kIdLength)) {
        return false;
    }
    out = {*session, *transfer, *command};
    return true;
}

}  // namespace

bool parse_file_cancel_request(const qor::Json& message, std::string_view session_id, FileCancelRequest& out) {
    out = {};
    if (!qor::has_exactly_keys(message, {"type", "sessionId", "transferId", "commandId"})) return false;
    FileCancelRequest parsed;
    if (!read_ids(message, "file.cancel.request", session_id, parsed)) return false;
    out = std::move(parsed);
    return true;
}

namespace qor::direct::files {

// Not the same set as the transfer states below: "completed" and "cancelled" are in both, but
// "failed" is no answer to a cancel and "denied" is no state.
bool is_cancel_result_word(std::string_view word) noexcept {
    return word == "cancelled" || word == "not_active" || word == "completed" || word == "denied";
}

bool is_final_transfer_state(std::string_view word) noexcept {
    return word == "completed" || word == "cancelled" || word == "blocked" || word == "failed";
}

qor::Json make_file_cancel_result(const FileCancelRequest& request, std::string_view result) {
    // There is no expected session to compare with here, so only the form of the ids is checked;
    // callers must test the returned value for null.
    if (!qor::is_lower_hex(request.sessionId, kIdLength) || !qor::is_lower_hex(request.transferId, kIdLength) ||
        !qor::is_lower_hex(request.commandId, kIdLength) || !is_cancel_result_word(result)) {
        return nullptr;
    }
    return qor::Json{{"type", "file.cancel.result"},
                     {"sessionId", request.sessionId},
                     {"transferId", request.transferId},
                     {"commandId", request.commandId},
                     {"result", result}};
}

bool parse_file_cancel_result(const qor::Json& message, std::string_view session_id, FileCancelRequest& out,
                              std::string& result) {
    out = {};
    result.clear();
    if (!qor::has_exactly_keys(message, {"type", "sessionId", "transferId", "commandId", "result"})) return false;
    const std::string* word = message.get("result").string_ptr();
    // The size is that of the message written out again, so spaces in the received text do not
    // count.
    if (!word || !is_cancel_result_word(*word) || message.dump().size() > max_cancel_result_bytes) return false;
    FileCancelRequest parsed;
    if (!read_ids(message, "file.cancel.result", session_id, parsed)) return false;
    out = std::move(parsed);
    result = *word;
    return true;
}

// The command id alone selects the record, and the transfer id then tells a repeat from a reused
// command id. `result` is written only for same_transfer; otherwise it keeps what the caller had
// in it.
CancelHistory::Lookup CancelHistory::find(const FileCancelRequest& request, std::string& result) const {
    for (const Record& record : records_) {
        if (record.request.commandId != request.commandId) continue;
        if (record.request.transferId != request.transferId) return Lookup::other_transfer;
        result = record.result;
        return Lookup::same_transfer;
    }
    return Lookup::unknown;
}

// Duplicates are not looked for: a command recorded twice takes two of the 16 places, and find()
// answers with the older one.
void CancelHistory::record(const FileCancelRequest& request, std::string result) {
    records_.push_back({request, std::move(result)});
    while (records_.size() > capacity) records_.pop_front();
}

}  // namespace qor::direct::files
