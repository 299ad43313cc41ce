/*
 * Supplies the tests with signed manifests and with known signature vectors. A generated P-256 key
 * signs payloads through OpenSSL, whose point and DER forms are turned into the fixed-width hex
 * that the manifest reader expects. The vector loader brings the NIST text file into the same
 * form, so both sources can go straight to verify_manifest_signature.
 */
#include "files/official_manifest_testing.h"

#include "foundation/p256_verify_testing.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace qor::direct::files::official229::testing {
namespace {

// High half first and in lower case, the only case accepted for signatures.
std::string to_hex(const unsigned char* bytes, std::size_t size) {
    constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 15]);
    }
    return text;
}


}  // namespace

// Owns the OpenSSL key and keeps its type out of the header. Freeing null does nothing, so a
// failed key generation needs no special case.
struct TestSigningKey::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

TestSigningKey::TestSigningKey() : key_(std::make_unique<Key>()) {
    key_->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    // An uncompressed point is one form byte, then X and Y of 32 bytes each; the size test below
    // refuses another encoding.
    unsigned char point[65];
    std::size_t size = 0;
    if (key_->pkey == nullptr ||
        EVP_PKEY_get_octet_string_param(key_->pkey, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &size) != 1 ||
        size != 65) {
        throw std::runtime_error("no P-256 test key");
    }
    // 16 header digits and 128 for X and Y make the 144 of a key blob; point + 1 skips the form
    // byte.
    key_hex_ = "4543533120000000" + to_hex(point + 1, 64);
}

// Defined here because the unique_ptr can delete Key only where the type is complete.
TestSigningKey::~TestSigningKey() = default;

std::string TestSigningKey::sign_hex(std::string_view payload) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t size = 0;
    // The call without a buffer only asks for the largest DER size; the second call signs and sets
    // size to the length really used.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_->pkey) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(payload.data()),
                       payload.size()) != 1) {
        throw std::runtime_error("signing failed");
    }
    std::vector<unsigned char> der(size);
    if (EVP_DigestSign(ctx.get(), der.data(), &size, reinterpret_cast<const unsigned char*>(payload.data()),
                       payload.size()) != 1) {
        throw std::runtime_error("signing failed");
    }
    const unsigned char* p = der.data();
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(size)),
                                                             ECDSA_SIG_free);
    unsigned char rs[64];
    // DER integers vary in length, so each number is padded with leading zeros to 32 bytes to keep
    // s at offset 32.
    if (!sig || BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), rs, 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), rs + 32, 32) != 32) {
        throw std::runtime_error("signing failed");
    }
    return to_hex(rs, 64);
}

std::string TestSigningKey::envelope(std::string_view key_id, std::string_view payload) const {
    return nlohmann::json{{"keyId", key_id}, {"payload", payload}, {"signature", sign_hex(payload)}}.dump();
}

SignatureCheck openssl_signature_check() {
    return [](const PublicKeyBlob& key, std::string_view payload, const Signature& signature) {
        // Skips the 8 header bytes, so the verifier starts at X.
        return qor::testing::openssl_verify_p256_sha256(key.data() + 8, payload, signature.data());
    };
}

std::vector<SigVerVector> load_p256_sha256_sigver() {
    std::ifstream in(VLN_FILES_NIST_SIGVER, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " VLN_FILES_NIST_SIGVER);
    // Restores missing leading zeros: a value of 62 digits gets "00" in front, which keeps X, Y, r
    // and s at fixed places in the joined text.
    const auto pad = [](const std::string& hex) { return std::string(hex.size() < 64 ? 64 - hex.size() : 0, '0') + hex; };
    std::vector<SigVerVector> vectors;
    bool in_section = false;
    std::string line, msg, qx, qy, r, s;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("[", 0) == 0) {
            in_section = line == "[P-256,SHA-256]";
            continue;
        }
        const auto eq = line.find(" = ");
        if (!in_section || eq == std::string::npos) continue;
        const std::string name = line.substr(0, eq);
        const std::string value = line.substr(eq + 3);
        if (name == "Msg") msg = value;
        if (name == "Qx") qx = pad(value);
        if (name == "Qy") qy = pad(value);
        if (name == "R") r = pad(value);
        if (name == "S") s = pad(value);
        // Fields are collected line by line and a vector is complete only at its Result, whose
        // text begins with P for a valid signature.
        if (name != "Result") continue;
        const std::vector<std::uint8_t> bytes = hex_to_bytes(msg);
        vectors.push_back({std::string(bytes.begin(), bytes.end()), "4543533120000000" + qx + qy, r + s,
                           value.rfind("P", 0) == 0});
    }
    return vectors;
}

}  // namespace qor::direct::files::official229::testing
