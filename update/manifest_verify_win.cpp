/*
 * Checks a signed manifest on Windows by joining the portable verify_manifest_at with three things
 * of this process: the built-in key, the current time and a CNG signature check. The check answers
 * only true or false, so a CNG call that fails counts the same as a wrong signature.
 */
#include "update/manifest_verify_win.h"

#include <windows.h>
#include <bcrypt.h>

#include "foundation/unique_handle.h"
#include "update/update_deployment.h"
#include "update/update_files_win.h"

namespace vlupdate::core220 {

bool cng_signature_check(const ManifestKey& key, std::string_view payload, const std::vector<std::uint8_t>& signature) {
    if (key.blob.size() != 72 || signature.size() != 64) return false;
    std::vector<std::uint8_t> digest = sha256(payload.data(), payload.size());
    // Declared before the key, so that the key is destroyed first and the provider after it.
    qor::UniqueAlgorithm algorithm;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) {
        return false;
    }
    // CNG takes its input through non-const pointers, hence the copies of the blob and, below, of
    // the signature.
    std::vector<std::uint8_t> blob = key.blob;
    qor::UniqueCryptKey public_key;
    if (!BCRYPT_SUCCESS(::BCryptImportKeyPair(algorithm.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, public_key.put(),
                                              blob.data(), static_cast<ULONG>(blob.size()), 0))) {
        return false;
    }
    std::vector<std::uint8_t> sig = signature;
    return BCRYPT_SUCCESS(::BCryptVerifySignature(public_key.get(), nullptr, digest.data(),
                                                  static_cast<ULONG>(digest.size()), sig.data(),
                                                  static_cast<ULONG>(sig.size()), 0));
}

const ManifestKey& built_in_manifest_key() {
    // Built on the first call, also when threads race for it; the reference stays valid until the
    // process exits.
    static const ManifestKey key = manifest_key(built_in_manifest_key_id, built_in_manifest_public_key);
    return key;
}

VerifiedManifest verify_manifest(std::string_view envelope, std::string_view role, std::string_view current_version,
                                 std::uint64_t floor, bool skip_expiry) {
    return verify_manifest_at(envelope, role, current_version, floor, skip_expiry, unix_time_now(),
                              built_in_manifest_key(), cng_signature_check);
}

}  // namespace vlupdate::core220
