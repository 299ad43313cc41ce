#include "files/official_signature_win.h"

#include <windows.h>
#include <bcrypt.h>

#include <exception>
#include <vector>

#include "foundation/unique_handle.h"
#include "foundation/utilities.h"

namespace qor::direct::files::official229 {

bool cng_manifest_signature_check(const PublicKeyBlob& key, std::string_view payload,
                                  const Signature& signature) noexcept {
    try {
        std::vector<std::uint8_t> digest = hex_to_bytes(qor::sha256_hex(payload));
        if (digest.size() != 32) return false;
        qor::UniqueAlgorithm algorithm;
        if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) {
            return false;
        }
        PublicKeyBlob blob = key;
        qor::UniqueCryptKey public_key;
        if (!BCRYPT_SUCCESS(::BCryptImportKeyPair(algorithm.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, public_key.put(),
                                                  blob.data(), static_cast<ULONG>(blob.size()), 0))) {
            return false;
        }
        Signature sig = signature;
        return BCRYPT_SUCCESS(::BCryptVerifySignature(public_key.get(), nullptr, digest.data(),
                                                      static_cast<ULONG>(digest.size()), sig.data(),
                                                      static_cast<ULONG>(sig.size()), 0));
    } catch (const std::exception&) {
        return false;  // the digest failed or no memory
    }
}

}  // namespace qor::direct::files::official229
