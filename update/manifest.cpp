/*
 * Checks a signed update manifest and builds the server paths for manifests and program files. The
 * envelope is parsed first, its signature is checked over the payload text, and only then is that
 * text parsed and its members compared with what the caller asked for. Time, key and signature
 * check come in as arguments, so the rules run without a system clock or a crypto library. Each
 * step relies on those before it, so their order matters.
 */
#include "update/manifest.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "update/strict_json.h"
#include "update/update_failure.h"
#include "update/update_roles.h"
#include "update/update_text.h"

namespace vlupdate::core220 {

namespace {

// A manifest may be issued this far ahead of the local clock, and is valid
// for at most 180 days.
constexpr std::int64_t kClockSkewSeconds = 300;
// 180 days of 86400 seconds each.
constexpr std::uint64_t kLongestValiditySeconds = 15552000;

void refuse_unless(bool ok) { require_text(ok, kValidationFailed); }

// Duplicate keys and deep nesting are refused like any other broken rule, so
// no second reader can take a different value from the signed bytes.
nlohmann::json parse_strictly(std::string_view text, std::size_t limit) {
    try {
        return strict220(text, limit);
    } catch (const native220::Failure&) {
        throw std::runtime_error(kValidationFailed);
    }
}

// The type is tested before reading because get would convert: -1 or 1.5 is refused here, not
// turned into some other number. A missing key throws the JSON library's error.
std::uint64_t unsigned_member(const nlohmann::json& object, const char* key) {
    const nlohmann::json& member = object.at(key);
    refuse_unless(member.is_number_unsigned());
    return member.get<std::uint64_t>();
}

}  // namespace

// 144 digits decode to 72 bytes. The id is kept as a view, so its text must outlive the key.
ManifestKey manifest_key(std::string_view key_id, std::string_view public_key_hex) {
    ManifestKey key{key_id, decode_hex(public_key_hex)};
    refuse_unless(key.blob.size() == 72);
    return key;
}

VerifiedManifest verify_manifest_at(std::string_view envelope, std::string_view role,
                                    std::string_view current_version, std::uint64_t floor, bool skip_expiry,
                                    std::int64_t now, const ManifestKey& key, const SignatureCheck& check) {
    refuse_unless(envelope.size() <= kEnvelopeLimit);
    const nlohmann::json outer = parse_strictly(envelope, kEnvelopeLimit);
    refuse_unless(outer.is_object() && outer.size() == 3);
    const nlohmann::json& key_id = outer.at("keyId");
    refuse_unless(key_id.is_string() && key_id.get<std::string>() == key.key_id);
    const std::string payload = outer.at("payload").get<std::string>();
    const std::string signature_hex = outer.at("signature").get<std::string>();
    refuse_unless(payload.size() <= kPayloadLimit && is_lower_hex(signature_hex, 128));

    // A ManifestKey can also be filled in directly, without manifest_key, so its size is checked
    // again.
    refuse_unless(key.blob.size() == 72);
    const std::vector<std::uint8_t> signature = decode_hex(signature_hex);
    // Nothing inside the payload is parsed until this has passed.
    refuse_unless(check(key, payload, signature));

    const nlohmann::json body = parse_strictly(payload, kPayloadLimit);
    refuse_unless(body.is_object() && body.size() == 10);
    refuse_unless(unsigned_member(body, "schema") == 1);
    refuse_unless(body.at("brand") == "velnor" && body.at("role").is_string() &&
                  body.at("role").get<std::string>() == role && body.at("platform") == "windows-x64" &&
                  body.at("channel") == "stable");

    const std::uint64_t issued = unsigned_member(body, "issuedAt");
    const std::uint64_t expires = unsigned_member(body, "expiresAt");
    // A clock before 1970 counts as zero; a plain cast would turn it into a huge time and make
    // every manifest look expired.
    const auto unow = static_cast<std::uint64_t>(now < 0 ? 0 : now);
    // With now at 1800000000, an issue time up to 1800000300 is accepted.
    refuse_unless(issued <= unow + kClockSkewSeconds);
    refuse_unless(skip_expiry || expires > unow);
    // The order test comes first so that the unsigned subtraction cannot wrap.
    refuse_unless(expires > issued && expires - issued <= kLongestValiditySeconds);

    VerifiedManifest manifest;
    manifest.version = body.at("version").get<std::string>();
    refuse_unless(valid_version_text(manifest.version));
    // The same version is accepted, and only an older one is refused.
    refuse_unless(parse_version(manifest.version) >= parse_version(current_version));

    manifest.sequence = unsigned_member(body, "sequence");
    refuse_unless(manifest.sequence >= floor && manifest.sequence <= 9007199254740991ULL);

    const nlohmann::json& file = body.at("file");
    refuse_unless(file.is_object() && file.size() == 3);
    manifest.sha256 = file.at("sha256").get<std::string>();
    refuse_unless(is_sha256_hex(manifest.sha256));
    manifest.bytes = unsigned_member(file, "bytes");
    refuse_unless(manifest.bytes >= kMinFileBytes && manifest.bytes <= kMaxFileBytes);
    manifest.path = file.at("path").get<std::string>();
    // The path must be the one derived from the digest, so a manifest cannot name one file and
    // give the hash of another.
    refuse_unless(manifest.path == file_path_of(manifest.sha256));
    return manifest;
}

std::string manifest_path(std::string_view role, bool x64) {
    std::string path = "/api/program-updates/v1/manifest/";
    path += role;
    if (!x64) path += "?platform=windows-x86";
    return path;
}

std::string file_path_of(std::string_view sha256) {
    std::string path = "/api/program-updates/v1/files/";
    path += sha256;
    path += ".exe";
    return path;
}

}  // namespace vlupdate::core220
