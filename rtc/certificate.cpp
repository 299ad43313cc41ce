#include "rtc/certificate.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace rtc::impl {
namespace {

constexpr long validity_before_s = 24 * 3600;       // a day back: peers whose clock runs behind still accept it
constexpr long validity_after_s = 30 * 24 * 3600;   // a connection never lives this long

}  // namespace

bool certificate_fingerprint(X509* certificate, Sha256Fingerprint& out) {
    unsigned length = 0;
    return certificate && X509_digest(certificate, EVP_sha256(), out.data(), &length) == 1 && length == out.size();
}

std::shared_ptr<Certificate> Certificate::generate() {
    std::shared_ptr<Certificate> c(new Certificate());
    c->key_ = EVP_EC_gen("P-256");
    c->x509_ = X509_new();
    if (!c->key_ || !c->x509_) throw std::runtime_error("certificate key");
    X509_set_version(c->x509_, 2);
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) throw std::runtime_error("RAND_bytes");
    serial[0] &= 0x7f;  // a positive serial number (RFC 5280 4.1.2.2)
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    ASN1_INTEGER* asn1 = BN_to_ASN1_INTEGER(number, nullptr);
    X509_set_serialNumber(c->x509_, asn1);
    ASN1_INTEGER_free(asn1);
    BN_free(number);
    X509_gmtime_adj(X509_getm_notBefore(c->x509_), -validity_before_s);
    X509_gmtime_adj(X509_getm_notAfter(c->x509_), validity_after_s);
    X509_NAME* name = X509_get_subject_name(c->x509_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("rtc"), -1, -1, 0);
    X509_set_issuer_name(c->x509_, name);
    if (X509_set_pubkey(c->x509_, c->key_) != 1 || X509_sign(c->x509_, c->key_, EVP_sha256()) <= 0 ||
        !certificate_fingerprint(c->x509_, c->fingerprint_)) {
        throw std::runtime_error("certificate signing");
    }
    return c;
}

Certificate::~Certificate() {
    X509_free(x509_);
    EVP_PKEY_free(key_);
}

}  // namespace rtc::impl
