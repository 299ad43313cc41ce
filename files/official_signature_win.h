// The programs' check of a manifest signature: ECDSA P-256 through CNG.
#pragma once

#include <string_view>

#include "files/official_manifest.h"

namespace qor::direct::files::official229 {

// SHA-256 of the payload through CNG, then the key imported as an
// ECCPUBLICBLOB into "ECDSA_P256" and the 64-byte signature verified over
// the digest without padding information. Any failing call is false.
bool cng_manifest_signature_check(const PublicKeyBlob& key, std::string_view payload,
                                  const Signature& signature) noexcept;

}  // namespace qor::direct::files::official229
