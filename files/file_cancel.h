// The server manager's cancel of one transfer: the request the server sends,
// the result the host answers with, and the history that gives a repeated
// command the same answer.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "foundation/json.h"

// One file.cancel.request of the bound session.
struct FileCancelRequest {
    std::string sessionId;
    std::string transferId;
    std::string commandId;
};

// Exactly {"type","sessionId","transferId","commandId"}, three ids of 32
// lower-case hex and "sessionId" equal to `session_id` (itself 32 hex). `out`
// is emptied first and filled only on success.
bool parse_file_cancel_request(const qor::Json& message, std::string_view session_id, FileCancelRequest& out);

namespace qor::direct::files {

inline constexpr std::size_t max_cancel_result_bytes = 1024;

// "cancelled", "not_active", "completed" or "denied".
bool is_cancel_result_word(std::string_view word) noexcept;
// "completed", "cancelled", "blocked" or "failed".
bool is_final_transfer_state(std::string_view word) noexcept;

// The five-member file.cancel.result; null for a bad id or word.
qor::Json make_file_cancel_result(const FileCancelRequest& request, std::string_view result);
// The same rules read back, at most 1024 bytes of compact text.
bool parse_file_cancel_result(const qor::Json& message, std::string_view session_id, FileCancelRequest& out,
                              std::string& result);

// The last 16 commands of a session, oldest first.
class CancelHistory {
public:
    static constexpr std::size_t capacity = 16;

    enum class Lookup { unknown, same_transfer, other_transfer };
    // For a known command id of the same transfer `result` is its answer.
    Lookup find(const FileCancelRequest& request, std::string& result) const;
    void record(const FileCancelRequest& request, std::string result);
    void clear() { records_.clear(); }
    std::size_t size() const { return records_.size(); }

private:
    struct Record {
        FileCancelRequest request;
        std::string result;
    };
    std::deque<Record> records_;
};

}  // namespace qor::direct::files
