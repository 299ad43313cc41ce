#include "host/server_messages.h"

#include "foundation/json_checks.h"

std::string string_member(const qor::Json& message, std::string_view key) { return message.get(key).string_or(""); }

qor::Json build_host_register(bool reboot_resume, std::string_view device_name, std::string_view device_id,
                              std::string_view device_secret) {
    return qor::Json{{"type", "host.register"},
                     {"protocol", host_protocol},
                     {"directTransport", 1},
                     {"directRetryVersion", 1},
                     {"fileRelayVersion", 1},
                     {"folderTransferVersion", 1},
                     {"fileStatusVersion", 1},
                     {"fileControlVersion", 1},
                     // A number, not a boolean: the server reads the version.
                     {"rebootResume", reboot_resume ? 1 : 0},
                     {"clientVersion", host_client_version},
                     {"deviceName", device_name},
                     {"deviceId", device_id},
                     {"deviceSecret", device_secret}};
}

bool is_support_id(std::string_view text) noexcept {
    if (text.size() != 7 || text[3] != '-') return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i != 3 && (text[i] < '0' || text[i] > '9')) return false;
    }
    return true;
}

bool is_device_credential(std::string_view text) noexcept { return qor::is_lower_hex(text, 64); }

bool offers_reboot_resume(const qor::Json& value) noexcept {
    if (value.is_bool()) return value.bool_or(false);
    return value.is_number() && value.int_or(0) == 1;
}

qor::Json operator_list_limits(const qor::Json& registered) {
    qor::Json limits(qor::Json::Members{});
    for (const char* key : {"maxSessions", "maxOperators"}) {
        if (registered.contains(key)) limits[key] = registered.get(key);
    }
    return limits;
}

bool is_relay_for_session(const qor::Json& message, std::string_view session_id) noexcept {
    if (session_id.empty() || session_id.size() > 128) return false;
    const std::string* type = message.get("type").string_ptr();
    const std::string* session = message.get("sessionId").string_ptr();
    return type && *type == "relay" && session && *session == session_id;
}

bool all_of4(bool a, bool b, bool c, bool d) noexcept { return a && b && c && d; }

bool is_relayed_path_to_relay(const qor::Json& payload) noexcept {
    const std::string* path = payload.get("path").string_ptr();
    return payload.is_object() && payload.as_object().size() == 2 && path && *path == "relay";
}

bool is_file_kind(std::string_view kind) noexcept { return kind.starts_with("file.") || kind.starts_with("folder."); }

MediaCheck check_media_payload(std::string_view channel, const qor::Json& payload) noexcept {
    if (channel != "screen" && channel != "control") return MediaCheck::bad_channel;
    const std::string* kind = payload.get("kind").string_ptr();
    if (kind && is_file_kind(*kind)) return MediaCheck::file_kind;
    return MediaCheck::pass;
}

bool screen_text_fits(std::size_t bytes) noexcept { return bytes > 0 && bytes <= max_screen_text_bytes; }

qor::Json build_relay_envelope(std::string_view channel, const qor::Json& payload, std::string_view session_id) {
    qor::Json envelope{{"type", "relay"}, {"channel", channel}, {"payload", payload}};
    if (!session_id.empty()) envelope["sessionId"] = qor::Json(session_id);
    return envelope;
}

qor::Json build_monitor_list(const std::vector<MonitorListEntry>& monitors, std::int32_t selected) {
    qor::Json::Elements entries;
    entries.reserve(monitors.size());
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const MonitorListEntry& m = monitors[i];
        entries.push_back(qor::Json{{"index", static_cast<unsigned long long>(i)},
                                    {"name", m.name},
                                    {"left", m.left},
                                    {"top", m.top},
                                    {"width", m.width},
                                    {"height", m.height},
                                    {"primary", m.primary}});
    }
    return qor::Json{{"kind", "monitor.list"},
                     {"monitors", qor::Json(std::move(entries))},
                     {"selected", selected},
                     {"screenRefresh", true},
                     {"perf208", true},
                     {"supportEndConfirm209", true},
                     {"clarity210", true},
                     {"hostClose211", true},
                     {"chat211", true},
                     {"monitorPreview2211", true},
                     {"supportTools230", true},
                     {"hostVersion230", host_client_version}};
}

qor::Json build_path_report(std::uint32_t path) {
    const char* text = path == 1 ? "direct" : path == 0 ? "negotiating" : "relay";
    return qor::Json{{"kind", "p2p.path"}, {"path", text}};
}
