#include "update/manifest_testing.h"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "update/update_text.h"

namespace vlupdate::testing {

namespace {

// SubjectPublicKeyInfo of a P-256 key up to the uncompressed point's 0x04.
constexpr char kP256SpkiPrefix[] = "3059301306072a8648ce3d020106082a8648ce3d03010703420004";

std::string pad_hex(const std::string& hex, std::size_t digits) {
    return hex.size() >= digits ? hex : std::string(digits - hex.size(), '0') + hex;
}

}  // namespace

core220::SignatureCheck openssl_signature_check() {
    return [](const core220::ManifestKey& key, std::string_view payload, const std::vector<std::uint8_t>& signature) {
        if (key.blob.size() != 72 || signature.size() != 64) return false;
        std::vector<std::uint8_t> spki = core220::decode_hex(kP256SpkiPrefix);
        spki.insert(spki.end(), key.blob.begin() + 8, key.blob.end());
        const unsigned char* p = spki.data();
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())),
                                                                 EVP_PKEY_free);
        if (!pkey) return false;
        std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
        BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
        BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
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
    };
}

std::string read_text_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ManifestCases load_manifest_cases() {
    const std::string dir = VLN_UPDATE_CASES_DIR;
    ManifestCases all;
    all.now = std::stoll(read_text_file(dir + "/now.txt"));
    std::istringstream(read_text_file(dir + "/key_id.txt")) >> all.key_id;
    std::istringstream(read_text_file(dir + "/public_key.hex")) >> all.public_key_hex;
    std::istringstream listing(read_text_file(dir + "/cases.txt"));
    ManifestCase c;
    std::string expected;
    int skip = 0;
    while (listing >> c.name >> expected >> c.role >> c.current >> c.floor >> skip) {
        c.ok = expected == "ok";
        c.skip_expiry = skip != 0;
        c.envelope = read_text_file(dir + "/" + c.name + ".json");
        all.cases.push_back(c);
    }
    return all;
}

std::vector<SigVerVector> load_p256_sha256_sigver() {
    std::istringstream file(read_text_file(VLN_UPDATE_NIST_SIGVER));
    std::vector<SigVerVector> vectors;
    bool in_section = false;
    std::string line, msg, qx, qy, r;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("[", 0) == 0) {
            in_section = line == "[P-256,SHA-256]";
            continue;
        }
        if (!in_section) continue;
        const auto eq = line.find(" = ");
        if (eq == std::string::npos) continue;
        const std::string name = line.substr(0, eq);
        const std::string value = line.substr(eq + 3);
        if (name == "Msg") msg = value;
        if (name == "Qx") qx = pad_hex(value, 64);
        if (name == "Qy") qy = pad_hex(value, 64);
        if (name == "R") r = pad_hex(value, 64);
        if (name == "S") {
            SigVerVector v;
            const std::vector<std::uint8_t> m = core220::decode_hex(msg);
            v.message.assign(m.begin(), m.end());
            v.key_blob = core220::decode_hex("4543533120000000" + qx + qy);
            v.signature = core220::decode_hex(r + pad_hex(value, 64));
            vectors.push_back(std::move(v));
        }
        if (name == "Result") vectors.back().valid = value.rfind("P", 0) == 0;
    }
    return vectors;
}

}  // namespace vlupdate::testing
