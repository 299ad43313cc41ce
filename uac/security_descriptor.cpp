#include "uac/security_descriptor.h"

#include <charconv>

namespace qor::uac::sd {
namespace {

constexpr std::size_t kAclHeaderSize = 8;
constexpr std::size_t kAceHeaderSize = 4;
constexpr std::uint8_t kAclRevision = 2;
constexpr std::uint8_t kAclRevisionDs = 4;
constexpr std::uint64_t kMaxAuthority = (std::uint64_t{1} << 48) - 1;

std::uint16_t read_u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void set_u16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void set_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool is_object_type(std::uint8_t type) {
    // allowed, denied, audit, alarm object; allowed, denied callback object;
    // audit, alarm callback object
    return type == 5 || type == 6 || type == 7 || type == 8 || type == 11 || type == 12 || type == 15 ||
           type == 16;
}

// Where the SID starts inside an entry, or nothing when the entry is too
// short for its own layout.
std::optional<std::size_t> sid_offset(std::span<const std::uint8_t> ace, std::uint8_t type) {
    if (!is_object_type(type)) return ace.size() >= 8 ? std::optional<std::size_t>(8) : std::nullopt;
    if (ace.size() < 12) return std::nullopt;
    const std::uint32_t object_flags = read_u32(ace, 8);
    std::size_t at = 12;
    if (object_flags & 0x1) at += 16;  // ACE_OBJECT_TYPE_PRESENT
    if (object_flags & 0x2) at += 16;  // ACE_INHERITED_OBJECT_TYPE_PRESENT
    if (at > ace.size()) return std::nullopt;
    return at;
}

bool has_sid(std::uint8_t type) {
    // Every allow, deny, audit and alarm type (plain, object, callback),
    // the mandatory label and the resource-attribute and scoped-policy entries.
    return type <= 19 && type != 4;  // 4 is the compound entry
}

std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t limit) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > limit) return std::nullopt;
    return value;
}

}  // namespace

std::vector<std::uint8_t> Sid::bytes() const {
    std::vector<std::uint8_t> out;
    out.reserve(8 + 4 * sub_authorities.size());
    out.push_back(1);
    out.push_back(static_cast<std::uint8_t>(sub_authorities.size()));
    for (int shift = 40; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(authority >> shift));
    for (std::uint32_t sub : sub_authorities) put_u32(out, sub);
    return out;
}

std::string Sid::text() const {
    std::string out = "S-1-";
    if (authority >= (std::uint64_t{1} << 32)) {
        static constexpr char digits[] = "0123456789ABCDEF";
        out += "0x";
        for (int shift = 44; shift >= 0; shift -= 4) out += digits[(authority >> shift) & 0xF];
    } else {
        out += std::to_string(authority);
    }
    for (std::uint32_t sub : sub_authorities) {
        out += '-';
        out += std::to_string(sub);
    }
    return out;
}

std::optional<Sid> parse_sid_text(std::string_view text) {
    if (text.size() < 4 || (text[0] != 'S' && text[0] != 's') || text.substr(1, 3) != "-1-") return std::nullopt;
    text.remove_prefix(4);
    std::vector<std::string_view> parts;
    while (true) {
        const std::size_t dash = text.find('-');
        parts.push_back(text.substr(0, dash));
        if (dash == std::string_view::npos) break;
        text.remove_prefix(dash + 1);
    }
    if (parts.size() - 1 > kMaxSubAuthorities) return std::nullopt;
    Sid sid;
    const std::string_view authority = parts[0];
    if (authority.size() > 2 && authority[0] == '0' && (authority[1] == 'x' || authority[1] == 'X')) {
        std::uint64_t value = 0;
        const std::string_view hex = authority.substr(2);
        if (hex.size() > 12) return std::nullopt;
        const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
        if (ec != std::errc() || end != hex.data() + hex.size()) return std::nullopt;
        sid.authority = value;
    } else {
        const auto value = parse_decimal(authority, kMaxAuthority);
        if (!value) return std::nullopt;
        sid.authority = *value;
    }
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto value = parse_decimal(parts[i], 0xFFFFFFFFu);
        if (!value) return std::nullopt;
        sid.sub_authorities.push_back(static_cast<std::uint32_t>(*value));
    }
    return sid;
}

std::optional<Sid> parse_sid_bytes(std::span<const std::uint8_t> bytes, std::size_t* size) {
    if (bytes.size() < 8 || bytes[0] != 1 || bytes[1] > kMaxSubAuthorities) return std::nullopt;
    const std::size_t count = bytes[1];
    const std::size_t length = 8 + 4 * count;
    if (bytes.size() < length) return std::nullopt;
    Sid sid;
    for (std::size_t i = 2; i < 8; ++i) sid.authority = (sid.authority << 8) | bytes[i];
    for (std::size_t i = 0; i < count; ++i) sid.sub_authorities.push_back(read_u32(bytes, 8 + 4 * i));
    if (size) *size = length;
    return sid;
}

const Sid& local_system_sid() {
    static const Sid sid{5, {18}};
    return sid;
}
const Sid& administrators_sid() {
    static const Sid sid{5, {32, 544}};
    return sid;
}
const Sid& trusted_installer_sid() {
    static const Sid sid{5, {80, 956008885u, 3418522649u, 1831038044u, 1853292631u, 2271478464u}};
    return sid;
}
bool is_local_system(const Sid& sid) { return sid == local_system_sid(); }
bool is_administrators(const Sid& sid) { return sid == administrators_sid(); }
bool is_trusted_installer(const Sid& sid) { return sid == trusted_installer_sid(); }

AclEntries read_acl(std::span<const std::uint8_t> acl) {
    AclEntries out;
    if (acl.size() < kAclHeaderSize) {
        out.unreadable_index = 0;
        return out;
    }
    out.revision = acl[0];
    const std::size_t acl_size = read_u16(acl, 2);
    const std::size_t count = read_u16(acl, 4);
    if (acl_size < kAclHeaderSize || acl_size > acl.size()) {
        out.unreadable_index = 0;
        return out;
    }
    const std::span<const std::uint8_t> body = acl.first(acl_size);
    std::size_t at = kAclHeaderSize;
    for (std::size_t i = 0; i < count; ++i) {
        if (at + kAceHeaderSize > body.size()) {
            out.unreadable_index = i;
            return out;
        }
        const std::size_t ace_size = read_u16(body, at + 2);
        if (ace_size < kAceHeaderSize || at + ace_size > body.size()) {
            out.unreadable_index = i;
            return out;
        }
        const std::span<const std::uint8_t> bytes = body.subspan(at, ace_size);
        Ace ace;
        ace.type = bytes[0];
        ace.flags = bytes[1];
        if (bytes.size() >= 8) ace.mask = read_u32(bytes, 4);
        if (has_sid(ace.type)) {
            if (const auto offset = sid_offset(bytes, ace.type)) ace.sid = parse_sid_bytes(bytes.subspan(*offset));
        }
        ace.bytes.assign(bytes.begin(), bytes.end());
        out.aces.push_back(std::move(ace));
        at += ace_size;
    }
    return out;
}

bool is_valid_acl(std::span<const std::uint8_t> acl) {
    if (acl.size() < kAclHeaderSize) return false;
    const std::uint8_t revision = acl[0];
    const std::size_t acl_size = read_u16(acl, 2);
    if (revision < kAclRevision || revision > kAclRevisionDs) return false;
    if (acl_size < kAclHeaderSize || acl_size % 4 != 0 || acl_size > acl.size()) return false;
    const AclEntries entries = read_acl(acl);
    if (entries.unreadable_index) return false;
    for (const Ace& ace : entries.aces) {
        if (ace.bytes.size() % 4 != 0) return false;
        if (is_object_type(ace.type) && revision < kAclRevisionDs) return false;
        if (has_sid(ace.type)) {
            const auto offset = sid_offset(ace.bytes, ace.type);
            if (!offset) return false;
            std::size_t sid_size = 0;
            if (!parse_sid_bytes(std::span(ace.bytes).subspan(*offset), &sid_size)) return false;
            if (*offset + sid_size > ace.bytes.size()) return false;
        }
    }
    return true;
}

AclBuilder& AclBuilder::add(std::uint8_t type, std::uint8_t flags, std::uint32_t mask, const Sid& sid) {
    std::vector<std::uint8_t> ace{type, flags, 0, 0};
    put_u32(ace, mask);
    const std::vector<std::uint8_t> sid_bytes = sid.bytes();
    ace.insert(ace.end(), sid_bytes.begin(), sid_bytes.end());
    set_u16(ace, 2, static_cast<std::uint16_t>(ace.size()));
    aces_.push_back(std::move(ace));
    return *this;
}

AclBuilder& AclBuilder::add_object(std::uint8_t type, std::uint8_t flags, std::uint32_t mask,
                                   const std::optional<std::vector<std::uint8_t>>& object_type,
                                   const std::optional<std::vector<std::uint8_t>>& inherited_object_type,
                                   const Sid& sid) {
    std::vector<std::uint8_t> ace{type, flags, 0, 0};
    put_u32(ace, mask);
    put_u32(ace, (object_type ? 0x1u : 0u) | (inherited_object_type ? 0x2u : 0u));
    for (const auto* guid : {&object_type, &inherited_object_type}) {
        if (!*guid) continue;
        std::vector<std::uint8_t> bytes = **guid;
        bytes.resize(16);
        ace.insert(ace.end(), bytes.begin(), bytes.end());
    }
    const std::vector<std::uint8_t> sid_bytes = sid.bytes();
    ace.insert(ace.end(), sid_bytes.begin(), sid_bytes.end());
    set_u16(ace, 2, static_cast<std::uint16_t>(ace.size()));
    aces_.push_back(std::move(ace));
    has_object_entries_ = true;
    return *this;
}

AclBuilder& AclBuilder::add_callback(std::uint8_t type, std::uint8_t flags, std::uint32_t mask, const Sid& sid,
                                     std::span<const std::uint8_t> application_data) {
    add(type, flags, mask, sid);
    std::vector<std::uint8_t>& ace = aces_.back();
    ace.insert(ace.end(), application_data.begin(), application_data.end());
    while (ace.size() % 4 != 0) ace.push_back(0);
    set_u16(ace, 2, static_cast<std::uint16_t>(ace.size()));
    return *this;
}

AclBuilder& AclBuilder::add_raw(std::vector<std::uint8_t> ace) {
    aces_.push_back(std::move(ace));
    return *this;
}

std::optional<std::vector<std::uint8_t>> AclBuilder::build() const {
    constexpr std::size_t kMaxSize = 0xFFFC;  // the largest 4-aligned 16-bit size
    std::vector<std::uint8_t> out{has_object_entries_ ? kAclRevisionDs : kAclRevision, 0};
    put_u16(out, 0);
    put_u16(out, static_cast<std::uint16_t>(aces_.size()));
    put_u16(out, 0);
    for (const auto& ace : aces_) {
        if (ace.size() > kMaxSize || out.size() + ace.size() > kMaxSize) return std::nullopt;
        out.insert(out.end(), ace.begin(), ace.end());
    }
    set_u16(out, 2, static_cast<std::uint16_t>(out.size()));
    return out;
}

std::uint32_t map_generic(std::uint32_t mask, const GenericMapping& mapping) {
    std::uint32_t out = mask & ~(kGenericRead | kGenericWrite | kGenericExecute | kGenericAll);
    if (mask & kGenericRead) out |= mapping.read;
    if (mask & kGenericWrite) out |= mapping.write;
    if (mask & kGenericExecute) out |= mapping.execute;
    if (mask & kGenericAll) out |= mapping.all;
    return out;
}

std::vector<std::uint8_t> map_generic_acl(std::span<const std::uint8_t> acl, const GenericMapping& mapping) {
    std::vector<std::uint8_t> out(acl.begin(), acl.end());
    const AclEntries entries = read_acl(acl);
    std::size_t at = kAclHeaderSize;
    for (const Ace& ace : entries.aces) {
        if (ace.bytes.size() >= 8 && (ace.flags & kInheritOnly) == 0) set_u32(out, at + 4, map_generic(ace.mask, mapping));
        at += ace.bytes.size();
    }
    return out;
}

std::optional<std::span<const std::uint8_t>> SecurityDescriptor::dacl_view() const {
    if (!dacl) return std::nullopt;
    return std::span<const std::uint8_t>(*dacl);
}

}  // namespace qor::uac::sd
