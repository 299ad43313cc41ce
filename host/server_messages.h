// The host's side of the server line protocol that needs no Windows: the
// messages it builds and the member checks of what it receives. Pure; the
// dispatcher and the network worker (host_*_win.cpp) act on the results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"

inline constexpr std::string_view host_client_version = "2.3.9";
inline constexpr std::string_view host_protocol = "vln-remote-v1";

// A string member of a server message: the empty string when it is missing
// or not a string, so a handler's checks refuse it.
std::string string_member(const qor::Json& message, std::string_view key);

// "host.register" with exactly its 13 members; the writer sorts the keys.
qor::Json build_host_register(bool reboot_resume, std::string_view device_name, std::string_view device_id,
                              std::string_view device_secret);

// The PC number: three ASCII digits, "-", three ASCII digits.
bool is_support_id(std::string_view text) noexcept;

// A device id or secret as stored and sent: 64 characters of 0-9 a-f.
bool is_device_credential(std::string_view text) noexcept;

// The server offers resume after a reboot with true or a number whose
// integer value is 1; a string "1" does not count.
bool offers_reboot_resume(const qor::Json& value) noexcept;

// The registration's limits for the operator list: "maxSessions" and
// "maxOperators" copied when present, nothing else.
qor::Json operator_list_limits(const qor::Json& registered);

// sessionId is 1..128 bytes, the message's "type" is "relay" and its
// "sessionId" is a string equal to sessionId.
bool is_relay_for_session(const qor::Json& message, std::string_view session_id) noexcept;

bool all_of4(bool a, bool b, bool c, bool d) noexcept;

// The operator's {"kind":"p2p.path","path":"relay"} with no other member:
// the only path report the relay may carry to the host.
bool is_relayed_path_to_relay(const qor::Json& payload) noexcept;

// Kinds of file traffic, which never leave on the media paths.
bool is_file_kind(std::string_view kind) noexcept;

// Largest screen message the relay and the peer carry: 5 MiB of JSON text.
inline constexpr std::size_t max_screen_text_bytes = 5242880;

// Which media sends are refused before any route is looked at.
enum class MediaCheck { pass, bad_channel, file_kind };
MediaCheck check_media_payload(std::string_view channel, const qor::Json& payload) noexcept;
// A screen message's JSON text is sent only when it is 1..5 MiB long.
bool screen_text_fits(std::size_t bytes) noexcept;

// {"type":"relay","channel":...,"payload":...} plus "sessionId" when given.
qor::Json build_relay_envelope(std::string_view channel, const qor::Json& payload, std::string_view session_id);

// One monitor of "monitor.list", its rectangle as left, top, width, height.
struct MonitorListEntry {
    std::string name;  // UTF-8 label
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool primary = false;
};

// "monitor.list" with the host's capability announcement: twelve members;
// the caller adds the update status.
qor::Json build_monitor_list(const std::vector<MonitorListEntry>& monitors, std::int32_t selected);

// {"kind":"p2p.path","path":...}: "direct" for 1, "negotiating" for 0 and
// "relay" for every other value.
qor::Json build_path_report(std::uint32_t path);
