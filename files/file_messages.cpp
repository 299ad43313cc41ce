/*
 * Decides whether a file or folder message may pass for a session, and builds and measures the
 * envelope it travels in. validate_file_message checks the common members, then sends folder kinds
 * to validate_folder_message and looks up other kinds in kFileKinds, where the member names are
 * checked before the values. relayed_file_message_admitted runs that same check first and adds one
 * exception for chunks. The two "offered" functions read the session options, and the small number
 * and hex helpers serve both groups.
 */
#include "files/file_messages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "files/safe_names.h"
#include "foundation/base64.h"
#include "foundation/json_checks.h"

namespace {

using qor::Json;
namespace files = qor::direct::files;

// The number type is required, so the text "1" and the value true do not count as version 1.
bool is_number_one(const Json& value) noexcept { return value.is_number() && value.number_or(0) == 1.0; }

bool is_number_equal(const Json& value, double expected) noexcept {
    return value.is_number() && value.number_or(-1) == expected;
}

bool is_hex_member(const Json& message, std::string_view key, std::size_t length) noexcept {
    const std::string* text = message.get(key).string_ptr();
    return text && qor::is_lower_hex(*text, length);
}

// Canonical standard Base64 of 1..16384 bytes; the decoded size goes to `bytes`.
bool is_chunk_data(const Json& value, std::size_t& bytes) noexcept {
    const std::string* text = value.string_ptr();
    // The length is tested first, so an overlong text is refused before its characters are
    // scanned.
    if (!text || text->empty() || text->size() > files::max_chunk_text) return false;
    if (!qor::is_canonical_base64(*text)) return false;
    bytes = qor::base64_decoded_size(*text);
    // The text limit alone is not enough: 21848 characters are 5462 groups of four, which hold
    // 16384 bytes with two padding signs but 16385 with one.
    return bytes >= 1 && bytes <= files::max_chunk_bytes;
}

bool is_cancel_reason(const Json& value) noexcept {
    const std::string* text = value.string_ptr();
    if (!text || text->empty() || text->size() > 64) return false;
    return std::all_of(text->begin(), text->end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

// One row of the table of file kinds. The arrays have a fixed size, so a kind with fewer members
// leaves empty names at the end.
struct FileKindShape {
    std::string_view kind;
    std::array<std::string_view, 2> required;  // empty names unused
    std::array<std::string_view, 4> optional;
};

// A new file kind needs a row here and a branch in file_values_valid; with the row alone it is
// still refused by that function's last line. Folder kinds do not belong here, because they are
// sent elsewhere before this table is searched.
constexpr std::array<FileKindShape, 8> kFileKinds = {{
    {"file.offer", {"name", "size"}, {"flowVersion", "folderVersion", "folderId", "folderEntry"}},
    {"file.accept", {}, {"flowVersion", "windowBytes"}},
    {"file.chunk", {"offset", "data"}, {}},
    {"file.ack", {"offset"}, {}},
    {"file.finish", {"sha256"}, {}},
    {"file.verifying", {}, {}},
    {"file.complete", {"sha256"}, {}},
    {"file.cancel", {}, {"reason"}},
}};

bool has_members_of(const Json& message, const FileKindShape& shape) noexcept {
    for (std::string_view key : shape.required) {
        if (!key.empty() && !message.contains(key)) return false;
    }
    for (const auto& [key, value] : message.as_object()) {
        // The caller has already checked these three, so the rows do not list them.
        if (key == "kind" || key == "id" || key == "session") continue;
        const bool listed = std::find(shape.required.begin(), shape.required.end(), key) != shape.required.end() ||
                            std::find(shape.optional.begin(), shape.optional.end(), key) != shape.optional.end();
        if (!listed) return false;
    }
    return true;
}

// Runs after has_members_of, so required members are known to be present and only optional ones
// need a contains() test.
bool file_values_valid(const Json& m, std::string_view kind) noexcept {
    if (kind == "file.offer") {
        const std::string* name = m.get("name").string_ptr();
        if (!name || !files::safe_file_name(*name)) return false;
        if (!qor::is_uint_at_most(m.get("size"), files::max_file_size)) return false;
        if (m.contains("flowVersion") && !is_number_one(m.get("flowVersion"))) return false;
        // Adds up three yes-or-no values: the folder members come together or not at all. An offer
        // with "folderId" alone gives 1 and is refused, while 0 is a plain file and 3 goes on to
        // the value checks.
        const int folder_members = m.contains("folderVersion") + m.contains("folderId") + m.contains("folderEntry");
        if (folder_members == 0) return true;
        return folder_members == 3 && is_number_one(m.get("folderVersion")) && is_hex_member(m, "folderId", 32) &&
               qor::is_uint_at_most(m.get("folderEntry"), files::max_folder_entry);
    }
    if (kind == "file.accept") {
        const bool flow = m.contains("flowVersion");
        const bool window = m.contains("windowBytes");
        // Both absent means an accept without flow control. One without the other is refused, and
        // the window must be exactly 65536, so 32768 does not pass as a smaller window.
        if (!flow && !window) return true;
        return flow && window && is_number_one(m.get("flowVersion")) &&
               is_number_equal(m.get("windowBytes"), static_cast<double>(files::flow_window_bytes));
    }
    if (kind == "file.chunk") {
        std::size_t bytes = 0;
        return qor::is_uint_at_most(m.get("offset"), files::max_file_size) && is_chunk_data(m.get("data"), bytes);
    }
    if (kind == "file.ack") return qor::is_uint_at_most(m.get("offset"), files::max_file_size);
    if (kind == "file.finish" || kind == "file.complete") return is_hex_member(m, "sha256", 64);
    if (kind == "file.cancel") return !m.contains("reason") || is_cancel_reason(m.get("reason"));
    return kind == "file.verifying";
}

// Chooses the route in validate_file_message. A folder kind must be named here as well as in
// validate_folder_message, or it is looked up among the file kinds and refused.
bool is_folder_kind(std::string_view kind) noexcept {
    return kind == "folder.offer" || kind == "folder.manifest" || kind == "folder.accept" ||
           kind == "folder.finish" || kind == "folder.complete";
}

// "rebootId" or "previousSessionId" that marks a resumed session: a
// non-empty string.
bool names_earlier_session(const Json& message, std::string_view key) noexcept {
    const std::string* text = message.get(key).string_ptr();
    return text && !text->empty();
}

}  // namespace

// Checks that "id" and "session" are present but not what they hold, so a direct caller must have
// checked those values itself.
bool validate_folder_message(const Json& m) noexcept {
    const std::string* kind_text = m.get("kind").string_ptr();
    if (!kind_text) return false;
    const std::string_view kind = *kind_text;
    if (kind == "folder.offer") {
        if (!qor::has_exactly_keys(m, {"kind", "id", "session", "name", "manifestBytes", "sha256", "folderVersion"})) {
            return false;
        }
        const std::string* name = m.get("name").string_ptr();
        const Json& bytes = m.get("manifestBytes");
        // is_uint_at_most lets 0 through, so the lower bound of one byte is a test of its own.
        return name && files::safe_path_name(*name) && qor::is_uint_at_most(bytes, files::max_manifest_bytes) &&
               bytes.number_or(0) >= 1 && is_hex_member(m, "sha256", 64) && is_number_one(m.get("folderVersion"));
    }
    if (kind == "folder.manifest") {
        if (!qor::has_exactly_keys(m, {"kind", "id", "session", "offset", "data"})) return false;
        std::size_t bytes = 0;
        if (!qor::is_uint_at_most(m.get("offset"), files::max_manifest_bytes - 1) || !is_chunk_data(m.get("data"), bytes)) {
            return false;
        }
        // Offset and decoded size are limited together: 65535 with 1 byte ends exactly at 65536
        // and passes, with 2 bytes it does not. The conversion relies on the offset check above,
        // which has already bounded the number.
        return static_cast<std::uint64_t>(m.get("offset").number_or(0)) + bytes <= files::max_manifest_bytes;
    }
    if (kind == "folder.accept" || kind == "folder.finish" || kind == "folder.complete") {
        return qor::has_exactly_keys(m, {"kind", "id", "session", "sha256"}) && is_hex_member(m, "sha256", 64);
    }
    return false;
}

bool validate_file_message(const Json& m, std::string_view session_id) noexcept {
    // The session id of the caller must itself be well formed, so a session that has no id yet
    // accepts no message.
    if (!qor::is_lower_hex(session_id, 32) || !m.is_object()) return false;
    const std::string* kind = m.get("kind").string_ptr();
    const std::string* session = m.get("session").string_ptr();
    if (!kind || !is_hex_member(m, "id", 32) || !session || *session != session_id) return false;
    if (is_folder_kind(*kind)) return validate_folder_message(m);
    for (const FileKindShape& shape : kFileKinds) {
        if (shape.kind == *kind) return has_members_of(m, shape) && file_values_valid(m, *kind);
    }
    return false;
}

// The second half is reached only by messages that failed the full check. A chunk at offset 2^40
// is past the 64 GiB limit but is let through here, because its id and session still name the
// transfer to end. The receiver must therefore not take an admitted chunk as a valid one.
bool relayed_file_message_admitted(const Json& m, std::string_view session_id) noexcept {
    if (validate_file_message(m, session_id)) return true;
    if (!qor::is_lower_hex(session_id, 32) || !m.is_object() || !is_hex_member(m, "id", 32)) return false;
    const std::string* kind = m.get("kind").string_ptr();
    const std::string* session = m.get("session").string_ptr();
    return kind && *kind == "file.chunk" && session && *session == session_id &&
           qor::has_exactly_keys(m, {"kind", "id", "session", "offset", "data"});
}

// Looks only at these three members; the message type and the session id are not checked here,
// unlike in file_status_offered.
bool file_relay_offered(const Json& session_started) noexcept {
    return is_number_one(session_started.get("fileRelayVersion")) &&
           is_number_equal(session_started.get("fileRelayBps"), 262144.0) &&
           !names_earlier_session(session_started, "rebootId");
}

bool file_status_offered(const Json& session_started) noexcept {
    const std::string* type = session_started.get("type").string_ptr();
    return type && *type == "session.started" && is_hex_member(session_started, "sessionId", 32) &&
           !names_earlier_session(session_started, "rebootId") &&
           !names_earlier_session(session_started, "previousSessionId") &&
           is_number_one(session_started.get("fileStatusVersion"));
}

namespace qor::direct::files {

Json make_file_relay_envelope(const Json& payload, std::string_view session_id) {
    return Json{{"type", "relay"}, {"channel", "file"}, {"sessionId", session_id}, {"payload", payload}};
}

// Writes out the whole envelope to measure it, so the cost of the call grows with the payload.
std::uint64_t relay_cost(const Json& envelope) { return envelope.dump().size() + 4; }

// The view points into the message and is valid only while that message lives unchanged. An empty
// text and an absent member give the same answer.
std::string_view text_member(const Json& message, std::string_view key) noexcept {
    const std::string* text = message.get(key).string_ptr();
    return text ? std::string_view(*text) : std::string_view();
}

bool is_whole_count(const Json& value) noexcept {
    if (!value.is_number()) return false;
    const double v = value.number_or(-1.0);
    // The finite test is needed because infinity equals its own floor and would otherwise pass as
    // a whole number.
    return std::isfinite(v) && v >= 0.0 && v == std::floor(v);
}

std::optional<std::uint64_t> count_within(const Json& value, std::uint64_t max) noexcept {
    // The comparison is made on doubles before the conversion, since converting a double too large
    // for 64 bits is undefined in C++.
    if (!is_whole_count(value) || value.number_or(0.0) > static_cast<double>(max)) return std::nullopt;
    return static_cast<std::uint64_t>(value.number_or(0.0));
}

}  // namespace qor::direct::files
