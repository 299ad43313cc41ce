// The file.* and folder.* messages between the host and the operator's
// program: the strict check each must pass, the relay envelope they travel
// in, and the options of "session.started" that switch the file features on.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "foundation/json.h"

// The complete check of one file or folder message for one session: "kind",
// "id" (32 lower-case hex), "session" (equal to session_id, itself 32
// lower-case hex) and exactly the members of its kind with their value rules.
// Never throws.
bool validate_file_message(const qor::Json& message, std::string_view session_id) noexcept;

// What the host core hands on of a relayed file message: one that passes
// validate_file_message, or a "file.chunk" of the session with exactly a
// chunk's members whose values fail. The transfer engine ends the transfer
// such a chunk names, as it does when the same chunk arrives on the direct
// route; dropped, it would leave that transfer waiting for a chunk that
// never comes. Never throws.
bool relayed_file_message_admitted(const qor::Json& message, std::string_view session_id) noexcept;

// The folder half of validate_file_message, for a message whose common
// members already passed.
bool validate_folder_message(const qor::Json& message) noexcept;

// "fileRelayVersion" 1 and "fileRelayBps" exactly 262144, and "rebootId"
// absent, not a string, or empty. Resume mode is the caller's to check.
bool file_relay_offered(const qor::Json& session_started) noexcept;

// "fileStatusVersion" 1 in a fresh "session.started" of a 32-hex session.
bool file_status_offered(const qor::Json& session_started) noexcept;

namespace qor::direct::files {

// Limits shared by the schema, the sender and the relay queue.
inline constexpr std::uint64_t max_file_size = 68719476736;  // 64 GiB
inline constexpr std::size_t max_chunk_bytes = 16384;
inline constexpr std::size_t max_chunk_text = 21848;  // Base64 of 16384 bytes
inline constexpr std::uint64_t flow_window_bytes = 65536;
inline constexpr std::uint64_t max_folder_entry = 382;
inline constexpr std::uint64_t max_manifest_bytes = 65536;

// {"type":"relay","channel":"file","sessionId","payload"} with a copy of the
// payload.
qor::Json make_file_relay_envelope(const qor::Json& payload, std::string_view session_id);

// What one envelope costs on the relay: its compact text plus 4 bytes.
std::uint64_t relay_cost(const qor::Json& envelope);

// The text of a member; empty when it is absent or not a text.
std::string_view text_member(const qor::Json& message, std::string_view key) noexcept;

// A finite JSON number without fraction that is not negative, however large.
bool is_whole_count(const qor::Json& value) noexcept;

// The value of a whole count of at most `max` (at most 2^53, so the bound is
// exact as a double); nothing for any other value. Never converts a number
// that does not fit.
std::optional<std::uint64_t> count_within(const qor::Json& value, std::uint64_t max) noexcept;

}  // namespace qor::direct::files
