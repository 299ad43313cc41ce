#include "uac/sddl.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

namespace qor::uac::sd {
namespace {

struct Code {
    std::string_view name;
    std::uint32_t value;
};

constexpr Code kRights[] = {
    {"GA", kGenericAll},    {"GR", kGenericRead}, {"GW", kGenericWrite}, {"GX", kGenericExecute},
    {"RC", 0x00020000},     {"SD", 0x00010000},   {"WD", 0x00040000},    {"WO", 0x00080000},
    {"RP", 0x00000010},     {"WP", 0x00000020},   {"CC", 0x00000001},    {"DC", 0x00000002},
    {"LC", 0x00000004},     {"SW", 0x00000008},   {"LO", 0x00000080},    {"DT", 0x00000040},
    {"CR", 0x00000100},     {"FA", kFileAllAccess}, {"FR", kFileGenericRead}, {"FW", kFileGenericWrite},
    {"FX", kFileGenericExecute}, {"KA", 0x000F003F}, {"KR", 0x00020019}, {"KW", 0x00020006},
    {"KX", 0x00020019},
};

constexpr Code kAceFlags[] = {
    {"OI", kObjectInherit}, {"CI", kContainerInherit}, {"NP", kNoPropagateInherit},
    {"IO", kInheritOnly},   {"ID", kInherited},        {"SA", 0x40},
    {"FA", 0x80},
};

struct Alias {
    std::string_view name;
    std::string_view sid;
};

constexpr Alias kAliases[] = {
    {"SY", "S-1-5-18"},     {"BA", "S-1-5-32-544"}, {"BU", "S-1-5-32-545"}, {"BG", "S-1-5-32-546"},
    {"PU", "S-1-5-32-547"}, {"IU", "S-1-5-4"},      {"WD", "S-1-1-0"},      {"AU", "S-1-5-11"},
    {"AN", "S-1-5-7"},      {"CO", "S-1-3-0"},      {"CG", "S-1-3-1"},      {"LS", "S-1-5-19"},
    {"NS", "S-1-5-20"},     {"PS", "S-1-5-10"},     {"NU", "S-1-5-2"},      {"SU", "S-1-5-6"},
    {"RC", "S-1-5-12"},     {"AC", "S-1-15-2-1"},
};

std::optional<Sid> parse_sid_token(std::string_view token) {
    if (token.size() == 2) {
        for (const Alias& alias : kAliases) {
            if (alias.name == token) return parse_sid_text(alias.sid);
        }
        return std::nullopt;
    }
    return parse_sid_text(token);
}

std::optional<std::uint32_t> parse_rights(std::string_view text) {
    if (text.empty()) return 0u;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        std::uint32_t value = 0;
        const auto [end, ec] = std::from_chars(text.data() + 2, text.data() + text.size(), value, 16);
        if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return value;
    }
    if (text[0] >= '0' && text[0] <= '9') {
        std::uint32_t value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return value;
    }
    if (text.size() % 2 != 0) return std::nullopt;
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const std::string_view code = text.substr(i, 2);
        bool known = false;
        for (const Code& right : kRights) {
            if (right.name == code) {
                mask |= right.value;
                known = true;
                break;
            }
        }
        if (!known) return std::nullopt;
    }
    return mask;
}

std::optional<std::uint8_t> parse_ace_flags(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::uint8_t flags = 0;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const std::string_view code = text.substr(i, 2);
        bool known = false;
        for (const Code& flag : kAceFlags) {
            if (flag.name == code) {
                flags = static_cast<std::uint8_t>(flags | flag.value);
                known = true;
                break;
            }
        }
        if (!known) return std::nullopt;
    }
    return flags;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "bf967aba-0de6-11d0-a285-00aa003049e2": the first three groups are stored
// little-endian, the last two byte by byte (the GUID structure's layout).
std::optional<std::vector<std::uint8_t>> parse_guid(std::string_view text) {
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
        return std::nullopt;
    }
    // Two hex digits at every other place: a dash anywhere else is no GUID.
    static constexpr std::size_t kByteStarts[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    std::vector<std::uint8_t> in_text_order;
    for (const std::size_t i : kByteStarts) {
        const int hi = hex_digit(text[i]);
        const int lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        in_text_order.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    std::vector<std::uint8_t> out(in_text_order);
    for (int i = 0; i < 4; ++i) out[i] = in_text_order[3 - i];
    out[4] = in_text_order[5];
    out[5] = in_text_order[4];
    out[6] = in_text_order[7];
    out[7] = in_text_order[6];
    return out;
}

std::optional<std::vector<std::uint8_t>> parse_optional_guid(std::string_view text, bool& ok) {
    ok = true;
    if (text.empty()) return std::nullopt;
    auto guid = parse_guid(text);
    ok = guid.has_value();
    return guid;
}

// One entry's text between its parentheses.
bool add_ace(std::string_view text, AclBuilder& acl) {
    std::string_view fields[6];
    for (int i = 0; i < 5; ++i) {
        const std::size_t semicolon = text.find(';');
        if (semicolon == std::string_view::npos) return false;
        fields[i] = text.substr(0, semicolon);
        text.remove_prefix(semicolon + 1);
    }
    const std::size_t semicolon = text.find(';');
    fields[5] = text.substr(0, semicolon);
    // A seventh field is a callback entry's condition.
    const bool has_condition = semicolon != std::string_view::npos;
    const std::string_view condition = has_condition ? text.substr(semicolon + 1) : std::string_view();

    const auto flags = parse_ace_flags(fields[1]);
    const auto mask = parse_rights(fields[2]);
    const auto sid = parse_sid_token(fields[5]);
    if (!flags || !mask || !sid) return false;
    const std::string_view type = fields[0];
    const bool plain_guids = fields[3].empty() && fields[4].empty();
    if (type == "A" || type == "D") {
        if (!plain_guids || has_condition) return false;
        acl.add(type == "A" ? kAccessAllowed : kAccessDenied, *flags, *mask, *sid);
        return true;
    }
    if (type == "OA" || type == "OD") {
        if (has_condition) return false;
        bool object_ok = false;
        bool inherited_ok = false;
        const auto object_type = parse_optional_guid(fields[3], object_ok);
        const auto inherited_type = parse_optional_guid(fields[4], inherited_ok);
        if (!object_ok || !inherited_ok) return false;
        acl.add_object(type == "OA" ? kAccessAllowedObject : kAccessDeniedObject, *flags, *mask, object_type,
                       inherited_type, *sid);
        return true;
    }
    if (type == "XA" || type == "XD") {
        if (!plain_guids || condition.size() < 2 || condition.front() != '(' || condition.back() != ')') {
            return false;
        }
        const std::string data(condition);
        acl.add_callback(type == "XA" ? kAccessAllowedCallback : kAccessDeniedCallback, *flags, *mask, *sid,
                         std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
        return true;
    }
    return false;
}

bool starts_component(std::string_view text) {
    return text.size() >= 2 && text[1] == ':' && (text[0] == 'O' || text[0] == 'G' || text[0] == 'D' || text[0] == 'S');
}

// The SID of an "O:" or "G:" part runs up to the next part.
std::string_view take_sid_token(std::string_view& text) {
    std::size_t length = 0;
    if (text.size() >= 2 && (text[0] == 'S' || text[0] == 's') && text[1] == '-') {
        length = 2;
        while (length < text.size() && ((text[length] >= '0' && text[length] <= '9') || text[length] == '-')) ++length;
    } else {
        length = std::min<std::size_t>(2, text.size());
    }
    const std::string_view token = text.substr(0, length);
    text.remove_prefix(length);
    return token;
}

// The DACL part after "D:": flags, then "(...)" entries.
bool read_dacl(std::string_view& text, SecurityDescriptor& out) {
    out.control |= kDaclPresent;
    bool null_dacl = false;
    while (!text.empty() && text[0] != '(' && !starts_component(text)) {
        if (text.starts_with("NO_ACCESS_CONTROL")) {
            null_dacl = true;
            text.remove_prefix(17);
        } else if (text.starts_with("AI")) {
            out.control |= kDaclAutoInherited;
            text.remove_prefix(2);
        } else if (text.starts_with("AR")) {
            out.control |= kDaclAutoInheritRequired;
            text.remove_prefix(2);
        } else if (text[0] == 'P') {
            out.control |= kDaclProtected;
            text.remove_prefix(1);
        } else {
            return false;
        }
    }
    AclBuilder acl;
    while (!text.empty() && text[0] == '(') {
        int depth = 0;
        std::size_t end = 0;
        for (; end < text.size(); ++end) {
            if (text[end] == '(') ++depth;
            if (text[end] == ')' && --depth == 0) break;
        }
        if (end == text.size()) return false;
        if (!add_ace(text.substr(1, end - 1), acl)) return false;
        text.remove_prefix(end + 1);
    }
    if (null_dacl) {
        out.dacl.reset();
        return true;
    }
    out.dacl = acl.build();
    return out.dacl.has_value();
}

}  // namespace

std::optional<SecurityDescriptor> parse_sddl(std::string_view text) {
    SecurityDescriptor out;
    bool seen_owner = false;
    bool seen_group = false;
    bool seen_dacl = false;
    while (!text.empty()) {
        if (!starts_component(text)) return std::nullopt;
        const char part = text[0];
        text.remove_prefix(2);
        if (part == 'O' || part == 'G') {
            bool& seen = part == 'O' ? seen_owner : seen_group;
            if (seen) return std::nullopt;
            seen = true;
            auto sid = parse_sid_token(take_sid_token(text));
            if (!sid) return std::nullopt;
            (part == 'O' ? out.owner : out.group) = std::move(sid);
        } else if (part == 'D') {
            if (seen_dacl) return std::nullopt;
            seen_dacl = true;
            if (!read_dacl(text, out)) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> parse_sddl_dacl(std::string_view text) {
    auto descriptor = parse_sddl(text);
    if (!descriptor || !descriptor->dacl) return std::nullopt;
    return std::move(descriptor->dacl);
}

}  // namespace qor::uac::sd
