// Tests' own check of an ECDSA P-256 / SHA-256 signature with OpenSSL, the
// independent reference for the programs' CNG check: the key as the 64 bytes
// X then Y of its point, the signature as the 64 bytes r then s.
#pragma once

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace qor::testing {

inline bool openssl_verify_p256_sha256(const std::uint8_t* point_xy, std::string_view payload,
                                       const std::uint8_t* signature_rs) {
    // SubjectPublicKeyInfo of a P-256 key up to the uncompressed point's 0x04.
    static constexpr std::array<std::uint8_t, 27> spki_prefix{0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                                              0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                                              0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
    std::array<std::uint8_t, spki_prefix.size() + 64> spki{};
    std::copy(spki_prefix.begin(), spki_prefix.end(), spki.begin());
    std::copy(point_xy, point_xy + 64, spki.begin() + spki_prefix.size());
    const unsigned char* p = spki.data();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())),
                                                             EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
    BIGNUM* r = BN_bin2bn(signature_rs, 32, nullptr);
    BIGNUM* s = BN_bin2bn(signature_rs + 32, 32, nullptr);
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    unsigned char* der = nullptr;
    const int der_size = i2d_ECDSA_SIG(sig.get(), &der);
    if (der_size <= 0) return false;
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> der_owner(der, [](unsigned char* d) { OPENSSL_free(d); });
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), der, static_cast<std::size_t>(der_size),
                            reinterpret_cast<const unsigned char*>(payload.data()), payload.size()) == 1;
}

}  // namespace qor::testing
