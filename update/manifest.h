// The signed program manifest: an envelope {"keyId","payload","signature"}
// whose payload bytes carry an ECDSA P-256 signature (r then s, 32 bytes
// each) over their SHA-256, and the payload's ten members that name one
// program release and its file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vlupdate::core220 {

struct VerifiedManifest {
    std::string version;
    std::string sha256;  // of the program file, 64 lower-case hex
    std::string path;    // "/api/program-updates/v1/files/" + sha256 + ".exe"
    std::uint64_t bytes = 0;
    std::uint64_t sequence = 0;
    friend bool operator==(const VerifiedManifest&, const VerifiedManifest&) = default;
};

inline constexpr std::size_t kEnvelopeLimit = 16384;
inline constexpr std::size_t kPayloadLimit = 8191;
inline constexpr std::uint64_t kMinFileBytes = 65536;
inline constexpr std::uint64_t kMaxFileBytes = 67108864;

// The verification key: its id and the 72-byte public key blob of the
// platform's elliptic-curve format ("ECS1", length 32, X, Y).
struct ManifestKey {
    std::string_view key_id;
    std::vector<std::uint8_t> blob;
};

// True when signature (64 bytes) is the key's signature over SHA-256 of
// payload. CNG in the programs.
using SignatureCheck =
    std::function<bool(const ManifestKey& key, std::string_view payload, const std::vector<std::uint8_t>& signature)>;

// The key of the hexadecimal text a deployment carries (144 digits).
ManifestKey manifest_key(std::string_view key_id, std::string_view public_key_hex);

// Verifies envelope for the role against the key at the Unix time `now`, in
// the order: envelope size and shape, key id, payload and signature form,
// signature, then the payload's members. Every refusal is the runtime error
// "update_validation_failed"; a missing member or one of another JSON type
// is the JSON library's error.
VerifiedManifest verify_manifest_at(std::string_view envelope, std::string_view role,
                                    std::string_view current_version, std::uint64_t floor, bool skip_expiry,
                                    std::int64_t now, const ManifestKey& key, const SignatureCheck& check);

// "/api/program-updates/v1/manifest/" + role, with "?platform=windows-x86"
// when the 32-bit program is asked for.
std::string manifest_path(std::string_view role, bool x64);
std::string file_path_of(std::string_view sha256);

}  // namespace vlupdate::core220
