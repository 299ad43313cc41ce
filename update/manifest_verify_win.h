// Signed-manifest verification with this deployment's key and CNG.
#pragma once

#include <string_view>

#include "update/manifest.h"

namespace vlupdate::core220 {

// ECDSA P-256 through CNG ("ECDSA_P256", the 72-byte ECCPUBLICBLOB, no
// padding information) over the SHA-256 of the payload.
bool cng_signature_check(const ManifestKey& key, std::string_view payload, const std::vector<std::uint8_t>& signature);

// The built-in key of this deployment.
const ManifestKey& built_in_manifest_key();

// verify_manifest_at with the built-in key, CNG and the system clock.
VerifiedManifest verify_manifest(std::string_view envelope, std::string_view role, std::string_view current_version,
                                 std::uint64_t floor, bool skip_expiry);

}  // namespace vlupdate::core220
