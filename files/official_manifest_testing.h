// A P-256 key of the tests' own and OpenSSL's signing and checking: the
// independent stand-in for the release keys and the programs' CNG check.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/official_manifest.h"

namespace qor::direct::files::official229::testing {

class TestSigningKey {
public:
    TestSigningKey();
    ~TestSigningKey();
    TestSigningKey(const TestSigningKey&) = delete;
    TestSigningKey& operator=(const TestSigningKey&) = delete;

    // The public key blob as 144 hex digits.
    const std::string& key_hex() const { return key_hex_; }
    // r then s of a signature over SHA-256 of the payload, 128 lower-case hex.
    std::string sign_hex(std::string_view payload) const;
    // The envelope {"keyId","payload","signature"} of the payload.
    std::string envelope(std::string_view key_id, std::string_view payload) const;

private:
    struct Key;
    std::unique_ptr<Key> key_;
    std::string key_hex_;
};

// ECDSA P-256 / SHA-256 verification by OpenSSL.
SignatureCheck openssl_signature_check();

// The [P-256,SHA-256] section of NIST's FIPS 186-3 SigVer file
// (VLN_FILES_NIST_SIGVER): message, key blob and r then s in the reader's hex
// forms, and the verdict.
struct SigVerVector {
    std::string message;
    std::string key_hex;
    std::string signature_hex;
    bool valid = false;
};
std::vector<SigVerVector> load_p256_sha256_sigver();

}  // namespace qor::direct::files::official229::testing
