/*
 * Decides whether a signed JSON manifest vouches for one given file. open_signed_manifest reads
 * the envelope strictly, matches its key id to the set, checks the signature over the decoded
 * payload string, and only then hands that same string to parse_manifest_payload. The payload
 * rules test the set's limits, the time window and the version before comparing size and digest
 * with the caller's identity. What differs between the two sets comes from rules_of. A refusal is
 * an empty optional or false without a reason, and standard exceptions met on the way end the same
 * way.
 */
#include "files/official_manifest.h"

#include <algorithm>
#include <exception>

#include "files/official_json.h"

namespace qor::direct::files::official229 {
namespace {

// The views point at string literals, so they stay valid for the whole run. Roles and platforms
// are matched separately, so a set allows each pairing of its two lists.
struct SetRules {
    std::string_view key_id;
    std::vector<std::string_view> roles;
    std::vector<std::string_view> platforms;
    std::uint64_t min_sequence;
    std::array<unsigned, 3> lowest_version;
};

// Both tables are built once, on the first call, so the returned reference stays valid. A value
// other than sibling selects the own rules.
const SetRules& rules_of(ManifestSet set) {
    static const SetRules sibling{"bfw-hsfpd-wzq-njqkkj-0578-93", {"orbit-aid"}, {"windows-x64"}, 124, {2, 1, 23}};
    static const SetRules own{"aci-dghmoy-1461-25", {"host", "viewer"}, {"windows-x64", "windows-x86"}, 44, {2, 3, 3}};
    return set == ManifestSet::sibling ? sibling : own;
}

// 2^32 - 1, itself still allowed.
constexpr std::uint64_t kMaxSequence = 4294967295ull;

// Upper case is refused so that a digest has one spelling and can later be compared as plain text.
bool is_lower_hex(std::string_view text, std::size_t length) {
    if (text.size() != length) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Takes both cases and does not look at the length; an empty text passes, so the caller tests the
// size first.
bool is_hex(std::string_view text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

bool one_of(std::string_view value, const std::vector<std::string_view>& allowed) {
    for (std::string_view a : allowed) {
        if (value == a) return true;
    }
    return false;
}

// Three dot-separated parts of 1..5 digits, no leading zero but "0" itself,
// each at most 65535.
std::optional<std::array<unsigned, 3>> parse_version(std::string_view text) {
    std::array<unsigned, 3> parts{};
    std::size_t start = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = i < 2 ? text.find('.', start) : text.size();
        if (dot == std::string_view::npos) return std::nullopt;
        const std::string_view part = text.substr(start, dot - start);
        // At most five digits keep value at 99999 or less, so the sum below cannot overflow before
        // it is compared with 65535.
        if (part.empty() || part.size() > 5 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
        unsigned value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 65535) return std::nullopt;
        parts[i] = value;
        start = dot + 1;
    }
    return parts;
}

// Null for an absent key and for a value of another type. The pointer reaches into the object,
// which must outlive it.
const std::string* string_member(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

std::optional<FileIdentity> make_file_identity(std::uint64_t size, std::string_view sha256) {
    if (size < min_official_bytes || size > max_official_bytes || !is_lower_hex(sha256, 64)) return std::nullopt;
    return FileIdentity{size, std::string(sha256)};
}

// The first digit of a pair is the high half: "4a" gives 4 * 16 + 10 = 74. An odd last digit is
// dropped, and digits are not validated, so callers test the text beforehand.
std::vector<std::uint8_t> hex_to_bytes(std::string_view hex) {
    const auto nibble = [](char c) -> std::uint8_t {
        if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
        return static_cast<std::uint8_t>(c - 'A' + 10);
    };
    std::vector<std::uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    }
    return bytes;
}

std::optional<PublicKeyBlob> decode_public_key(std::string_view hex) {
    // 144 digits make exactly 72 bytes, which the copy into the fixed-size blob below relies on.
    if (hex.size() != 144 || !is_hex(hex)) return std::nullopt;
    const std::vector<std::uint8_t> bytes = hex_to_bytes(hex);
    // "ECS1" (0x31534345 little-endian), then the key length 32 little-endian.
    constexpr std::uint8_t kHeader[8] = {'E', 'C', 'S', '1', 32, 0, 0, 0};
    if (!std::equal(std::begin(kHeader), std::end(kHeader), bytes.begin())) return std::nullopt;
    PublicKeyBlob blob{};
    std::copy(bytes.begin(), bytes.end(), blob.begin());
    return blob;
}

std::string_view manifest_key_id(ManifestSet set) { return rules_of(set).key_id; }

bool verify_manifest_signature(std::string_view payload, std::string_view signature_text, const ManifestTrust& trust) {
    // 128 digits fill the 64-byte Signature exactly. An empty check function is refused here,
    // before it could be called.
    if (!is_lower_hex(signature_text, 128) || !trust.check) return false;
    const std::optional<PublicKeyBlob> key = decode_public_key(trust.key_hex);
    if (!key) return false;
    const std::vector<std::uint8_t> bytes = hex_to_bytes(signature_text);
    Signature signature{};
    std::copy(bytes.begin(), bytes.end(), signature.begin());
    try {
        return trust.check(*key, payload, signature);
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<OpenedManifest> open_signed_manifest(const FileIdentity& identity, std::string_view text,
                                                   std::uint64_t now, const std::atomic<bool>& cancelled,
                                                   ManifestSet set, const ManifestTrust& trust) {
    // The size limit comes before parsing, so an oversized text costs no parsing work. The cancel
    // flag is read again on either side of the signature check.
    if (cancelled.load() || text.empty() || text.size() > max_envelope_bytes) return std::nullopt;
    try {
        const std::optional<nlohmann::json> envelope = strict_parse(text);
        if (!envelope || !has_exact_keys(*envelope, {"keyId", "payload", "signature"})) return std::nullopt;
        // These pointers refer into envelope, which therefore has to stay alive until the payload
        // has been parsed.
        const std::string* key_id = string_member(*envelope, "keyId");
        const std::string* payload = string_member(*envelope, "payload");
        const std::string* signature = string_member(*envelope, "signature");
        if (key_id == nullptr || *key_id != manifest_key_id(set) || payload == nullptr || signature == nullptr) {
            return std::nullopt;
        }
        if (payload->empty() || payload->size() > max_payload_bytes || cancelled.load()) return std::nullopt;
        // The signature covers the payload after JSON unescaping, not its escaped form in the
        // envelope. Passing the same string on ensures that what is parsed is what was signed.
        if (!verify_manifest_signature(*payload, *signature, trust) || cancelled.load()) return std::nullopt;
        return parse_manifest_payload(*payload, identity, now, set);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<OpenedManifest> parse_manifest_payload(std::string_view payload, const FileIdentity& identity,
                                                     std::uint64_t now, ManifestSet set) {
    // The bound on now keeps now + max_issued_ahead within max_safe_integer, so the sum in the
    // time check cannot wrap.
    if (payload.empty() || payload.size() > max_payload_bytes || now > max_safe_integer - max_issued_ahead) {
        return std::nullopt;
    }
    try {
        const std::optional<nlohmann::json> value = strict_parse(payload);
        if (!value || !has_exact_keys(*value, {"schema", "brand", "role", "platform", "channel", "issuedAt",
                                               "expiresAt", "version", "sequence", "file"})) {
            return std::nullopt;
        }
        const nlohmann::json& v = *value;
        const SetRules& rules = rules_of(set);
        const std::string* brand = string_member(v, "brand");
        const std::string* channel = string_member(v, "channel");
        const std::string* version = string_member(v, "version");
        const std::string* role = string_member(v, "role");
        const std::string* platform = string_member(v, "platform");
        if (brand == nullptr || *brand != "velnor" || channel == nullptr || *channel != "stable" || version == nullptr) {
            return std::nullopt;
        }
        if (role == nullptr || !one_of(*role, rules.roles) || platform == nullptr ||
            !one_of(*platform, rules.platforms)) {
            return std::nullopt;
        }
        const auto schema = read_safe_integer(v.at("schema"));
        const auto issued_at = read_safe_integer(v.at("issuedAt"));
        const auto expires_at = read_safe_integer(v.at("expiresAt"));
        const auto sequence = read_safe_integer(v.at("sequence"));
        if (!schema || !issued_at || !expires_at || !sequence || *schema != 1) return std::nullopt;
        if (*sequence < rules.min_sequence || *sequence > kMaxSequence) return std::nullopt;
        // The order matters: expiry must be known to lie after issue before the two are
        // subtracted, or the unsigned difference would wrap. An issue time of now + 300 still
        // passes, an expiry equal to now does not.
        if (*issued_at > now + max_issued_ahead || *expires_at <= now || *expires_at <= *issued_at ||
            *expires_at - *issued_at > max_manifest_lifetime) {
            return std::nullopt;
        }
        const auto parts = parse_version(*version);
        // Arrays compare part by part as numbers: against a lowest version of 2.3.3, 2.10.0 passes
        // because 10 > 3, and 2.2.99 fails at its second part.
        if (!parts || *parts < rules.lowest_version) return std::nullopt;
        const nlohmann::json& file = v.at("file");
        if (!has_exact_keys(file, {"bytes", "sha256", "path"})) return std::nullopt;
        const std::string* sha256 = string_member(file, "sha256");
        const std::string* path = string_member(file, "path");
        const auto bytes = read_safe_integer(file.at("bytes"));
        if (sha256 == nullptr || path == nullptr || !bytes) return std::nullopt;
        if (*bytes < min_official_bytes || *bytes > max_official_bytes || !is_lower_hex(*sha256, 64)) {
            return std::nullopt;
        }
        // The path is fully determined by the digest, so a manifest cannot pair this digest with
        // another file's path.
        if (*path != std::string(official_file_path_prefix) + *sha256 + ".exe") return std::nullopt;
        // The manifest may be valid in itself and still describe a different file; size and digest
        // must both match the received one.
        if (identity.size != *bytes || identity.sha256 != *sha256) return std::nullopt;
        return OpenedManifest{*version, *sha256, *path, *bytes, *sequence, *expires_at};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace qor::direct::files::official229
