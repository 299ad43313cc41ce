#include "files/file_status.h"

#include <set>
#include <utility>

#include "files/file_cancel.h"
#include "files/file_messages.h"
#include "files/safe_names.h"
#include "foundation/json_checks.h"

namespace qor::direct::files::status227 {
namespace {

bool is_active_state(std::string_view state) {
    return state == "offering" || state == "transferring" || state == "verifying" || state == "paused";
}

bool read_uint(const qor::Json& value, std::uint64_t max, std::uint64_t& out) {
    if (!qor::is_uint_at_most(value, max)) return false;
    out = static_cast<std::uint64_t>(value.number_or(0));
    return true;
}

bool read_word(const qor::Json& value, std::string_view first, std::string_view second, bool& is_first) {
    const std::string* text = value.string_ptr();
    if (!text || (*text != first && *text != second)) return false;
    is_first = *text == first;
    return true;
}

}  // namespace

qor::Json make_transfer_status(const TransferStatus& s) {
    return qor::Json{{"id", s.id},
                     {"name", s.name},
                     {"size", static_cast<unsigned long long>(s.size)},
                     {"transferred", static_cast<unsigned long long>(s.transferred)},
                     {"bytesPerSecond", static_cast<unsigned long long>(s.bytes_per_second)},
                     {"direction", s.sending ? "send" : "receive"},
                     {"state", s.state},
                     {"route", s.direct ? "direct" : "relay"},
                     {"limitBps", static_cast<unsigned long long>(s.direct ? 0 : relay_limit_bps)},
                     {"confirmed", s.confirmed},
                     {"saved", s.saved}};
}

bool validate_transfer_status(const qor::Json& entry, TransferStatus& out) {
    out = {};
    if (!qor::has_exactly_keys(entry, {"id", "name", "size", "transferred", "bytesPerSecond", "direction", "state",
                                       "route", "limitBps", "confirmed", "saved"})) {
        return false;
    }
    TransferStatus s;
    const std::string* id = entry.get("id").string_ptr();
    const std::string* name = entry.get("name").string_ptr();
    const std::string* state = entry.get("state").string_ptr();
    if (!id || !qor::is_lower_hex(*id, 32) || !name || !safe_file_name(*name) || !is_displayable_name(*name) ||
        !state || !(is_active_state(*state) || is_final_transfer_state(*state))) {
        return false;
    }
    s.id = *id;
    s.name = *name;
    s.state = *state;
    std::uint64_t limit = 0;
    if (!read_uint(entry.get("size"), max_file_size, s.size) ||
        !read_uint(entry.get("transferred"), s.size, s.transferred) ||
        !read_uint(entry.get("bytesPerSecond"), max_bytes_per_second, s.bytes_per_second) ||
        !read_uint(entry.get("limitBps"), relay_limit_bps, limit) ||
        !read_word(entry.get("direction"), "send", "receive", s.sending) ||
        !read_word(entry.get("route"), "direct", "relay", s.direct) || !entry.get("confirmed").is_bool() ||
        !entry.get("saved").is_bool()) {
        return false;
    }
    if (limit != (s.direct ? 0 : relay_limit_bps)) return false;
    s.confirmed = entry.get("confirmed").bool_or(false);
    s.saved = entry.get("saved").bool_or(false);
    const bool whole = s.confirmed && s.transferred == s.size;
    const bool completed = s.state == "completed";
    if (s.saved && (s.sending || !completed || !whole)) return false;
    if (completed && (!whole || (!s.sending && !s.saved))) return false;
    if (s.state == "offering" && s.transferred != 0) return false;
    out = std::move(s);
    return true;
}

qor::Json make_file_status(std::string_view session_id, std::uint32_t sequence, qor::Json::Elements entries) {
    qor::Json message{{"type", "file.status"},
                      {"version", 1},
                      {"sessionId", session_id},
                      {"sequence", static_cast<unsigned long>(sequence)},
                      {"transfers", std::move(entries)}};
    std::vector<TransferStatus> parsed;
    std::uint32_t checked = 0;
    if (!validate_file_status(message, session_id, parsed, checked)) return nullptr;
    return message;
}

bool validate_file_status(const qor::Json& message, std::string_view session_id, std::vector<TransferStatus>& out,
                          std::uint32_t& sequence) {
    out.clear();
    sequence = 0;
    if (!qor::is_lower_hex(session_id, 32) ||
        !qor::has_exactly_keys(message, {"type", "version", "sessionId", "sequence", "transfers"})) {
        return false;
    }
    const std::string* type = message.get("type").string_ptr();
    const std::string* session = message.get("sessionId").string_ptr();
    const qor::Json& version = message.get("version");
    std::uint64_t number = 0;
    if (!type || *type != "file.status" || !version.is_number() || version.number_or(0) != 1.0 || !session ||
        *session != session_id || !read_uint(message.get("sequence"), 4294967295u, number) || number == 0) {
        return false;
    }
    const qor::Json& transfers = message.get("transfers");
    if (!transfers.is_array() || transfers.as_array().size() > max_entries) return false;
    std::vector<TransferStatus> entries;
    std::set<std::pair<std::string, bool>> keys;
    std::size_t finals = 0;
    for (const qor::Json& entry : transfers.as_array()) {
        TransferStatus s;
        if (!validate_transfer_status(entry, s) || !keys.emplace(s.id, s.sending).second) return false;
        finals += is_final_transfer_state(s.state) ? 1 : 0;
        entries.push_back(std::move(s));
    }
    if (finals > max_final_entries || entries.size() - finals > max_active_entries) return false;
    if (message.dump().size() > max_report_bytes) return false;
    out = std::move(entries);
    sequence = static_cast<std::uint32_t>(number);
    return true;
}

}  // namespace qor::direct::files::status227
