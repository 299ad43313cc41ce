// Test helpers of the manifest tests: an OpenSSL check of P-256 signatures
// (the independent verifier the portable tests use; the programs use CNG),
// the signed cases made by sign_manifests.py, and NIST's SigVer vectors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "update/manifest.h"

namespace vlupdate::testing {

core220::SignatureCheck openssl_signature_check();

std::string read_text_file(const std::string& path);

struct ManifestCase {
    std::string name;
    bool ok = false;
    std::string role;
    std::string current;
    std::uint64_t floor = 0;
    bool skip_expiry = false;
    std::string envelope;
};
struct ManifestCases {
    std::int64_t now = 0;
    std::string key_id;
    std::string public_key_hex;
    std::vector<ManifestCase> cases;
};
// The cases in the folder VLN_UPDATE_CASES_DIR names.
ManifestCases load_manifest_cases();

// The [P-256,SHA-256] vectors of NIST's FIPS 186-3 ECDSA SigVer file: the
// message, the key as a 72-byte blob, the 64-byte signature, the verdict.
struct SigVerVector {
    std::string message;
    std::vector<std::uint8_t> key_blob;
    std::vector<std::uint8_t> signature;
    bool valid = false;
};
std::vector<SigVerVector> load_p256_sha256_sigver();

}  // namespace vlupdate::testing
