// The "file.status" report the host sends the server at most once a second:
// the session's active transfers and those that ended in the last two
// minutes, each entry checked against its own consistency rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"

namespace qor::direct::files::status227 {

inline constexpr std::size_t max_entries = 18;
inline constexpr std::size_t max_final_entries = 16;
inline constexpr std::size_t max_active_entries = 2;
inline constexpr std::size_t max_report_bytes = 16384;
inline constexpr std::uint64_t max_bytes_per_second = 8589934592;
inline constexpr std::uint64_t relay_limit_bps = 131072;
inline constexpr std::uint64_t recent_result_ms = 120000;

struct TransferStatus {
    std::string id;
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t transferred = 0;
    std::uint64_t bytes_per_second = 0;
    bool sending = true;       // "send" / "receive"
    std::string state;         // "offering" .. "failed"
    bool direct = false;       // "direct" / "relay"
    bool confirmed = false;
    bool saved = false;
};

// The eleven-member entry; "limitBps" follows the route.
qor::Json make_transfer_status(const TransferStatus& status);
bool validate_transfer_status(const qor::Json& entry, TransferStatus& out);

// The five-member message; null when it breaks a rule for `session_id`.
qor::Json make_file_status(std::string_view session_id, std::uint32_t sequence, qor::Json::Elements entries);
bool validate_file_status(const qor::Json& message, std::string_view session_id, std::vector<TransferStatus>& out,
                          std::uint32_t& sequence);

}  // namespace qor::direct::files::status227
