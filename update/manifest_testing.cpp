/*
 * Supplies the manifest tests with a signature verifier and with data. The verifier passes the X
 * and Y part of a key blob to OpenSSL; the loaders get their text through read_text_file, which
 * throws when a file cannot be opened, so absent data stops a test instead of leaving it without
 * cases.
 */
#include "update/manifest_testing.h"

#include "foundation/p256_verify_testing.h"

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

// Zeros go on the left, where they keep the number's value: "abc" at 6 digits becomes "000abc". A
// longer value passes unchanged.
std::string pad_hex(const std::string& hex, std::size_t digits) {
    return hex.size() >= digits ? hex : std::string(digits - hex.size(), '0') + hex;
}

}  // namespace

core220::SignatureCheck openssl_signature_check() {
    return [](const core220::ManifestKey& key, std::string_view payload, const std::vector<std::uint8_t>& signature) {
        // The lengths come first because the call below gets bare pointers: 8 header bytes plus 32
        // for X and 32 for Y make 72.
        if (key.blob.size() != 72 || signature.size() != 64) return false;
        return qor::testing::openssl_verify_p256_sha256(key.blob.data() + 8, payload, signature.data());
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
    // A row is six fields split by whitespace, and reading stops at the first row that does not
    // parse. c is reused, so each field must be set anew per row.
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
        // The file is read as binary, so a CR would stay and break the section comparison.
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
        // S completes a vector: Msg, Qx, Qy and R must come before it, and Result after it, where
        // back() is the vector just added.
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
