// The signed program manifests of the official-origin check: the envelope
// {"keyId","payload","signature"}, its ECDSA P-256 signature over the
// payload's exact bytes, and the payload's statement about one file: this
// size and SHA-256 are a release of an allowed role and platform, valid until
// a given time. A manifest passes every check or counts as absent; nothing
// is reported.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::direct::files::official229 {

inline constexpr std::uint64_t min_official_bytes = 65536;
inline constexpr std::uint64_t max_official_bytes = 67108864;
inline constexpr std::size_t max_envelope_bytes = 16384;
inline constexpr std::size_t max_payload_bytes = 8192;
inline constexpr std::uint64_t max_issued_ahead = 300;          // seconds a clock may be behind
inline constexpr std::uint64_t max_manifest_lifetime = 15552000;  // 180 days
inline constexpr std::string_view official_file_path_prefix = "/api/program-updates/v1/files/";

// Which family of manifests is read; it selects every constant of the family.
enum class ManifestSet { sibling = 0, own_programs = 1 };

// The received file: 64 KiB..64 MiB and its SHA-256 in lower-case hex.
struct FileIdentity {
    std::uint64_t size = 0;
    std::string sha256;
};
std::optional<FileIdentity> make_file_identity(std::uint64_t size, std::string_view sha256);

struct OpenedManifest {
    std::string version;  // as written
    std::string sha256;
    std::string path;
    std::uint64_t bytes = 0;
    std::uint64_t sequence = 0;
    std::uint64_t expires_at = 0;  // seconds since 1970 (UTC)
    friend bool operator==(const OpenedManifest&, const OpenedManifest&) = default;
};

// A set's public key: the 72 bytes of the platform's elliptic-curve public
// key blob ("ECS1", length 32, X, Y).
using PublicKeyBlob = std::array<std::uint8_t, 72>;
using Signature = std::array<std::uint8_t, 64>;  // r then s, big-endian

// True when the signature is the key's ECDSA P-256 signature over the
// SHA-256 of the payload bytes. CNG in the programs.
using SignatureCheck = std::function<bool(const PublicKeyBlob& key, std::string_view payload, const Signature& signature)>;

// What a set's manifests are checked with: its key as 144 hex digits (release
// data of each build) and the signature check.
struct ManifestTrust {
    std::string_view key_hex;
    SignatureCheck check;
};

// The blob of 144 hex digits beginning with "ECS1" and the key length 32.
std::optional<PublicKeyBlob> decode_public_key(std::string_view hex);

// Two hex digits per byte, for text already known to be hex.
std::vector<std::uint8_t> hex_to_bytes(std::string_view hex);

// The set's key id, which the envelope must name.
std::string_view manifest_key_id(ManifestSet set);

// Envelope size and shape, key id, payload and signature form, signature,
// then the payload; nothing once cancelled.
std::optional<OpenedManifest> open_signed_manifest(const FileIdentity& identity, std::string_view text,
                                                   std::uint64_t now, const std::atomic<bool>& cancelled,
                                                   ManifestSet set, const ManifestTrust& trust);

// The signature text is 128 lower-case hex digits and the check passes with
// the set's key.
bool verify_manifest_signature(std::string_view payload, std::string_view signature_text, const ManifestTrust& trust);

// The payload's ten members for the set at `now`, naming exactly this file.
std::optional<OpenedManifest> parse_manifest_payload(std::string_view payload, const FileIdentity& identity,
                                                     std::uint64_t now, ManifestSet set);

}  // namespace qor::direct::files::official229
