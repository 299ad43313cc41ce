// The self-signed ECDSA P-256 certificate of one peer connection (RFC 8827
// 6.5: a fresh key per connection) and its SHA-256 fingerprint for the SDP.
#pragma once

#include <memory>

#include "rtc/description.h"

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace rtc::impl {

class Certificate {
public:
    // Throws std::runtime_error when OpenSSL cannot make the key or certificate.
    static std::shared_ptr<Certificate> generate();
    ~Certificate();
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;

    X509* x509() const noexcept { return x509_; }
    EVP_PKEY* key() const noexcept { return key_; }
    const Sha256Fingerprint& fingerprint() const noexcept { return fingerprint_; }

private:
    Certificate() = default;
    X509* x509_ = nullptr;
    EVP_PKEY* key_ = nullptr;
    Sha256Fingerprint fingerprint_{};
};

// The SHA-256 of the certificate's DER encoding (RFC 8122 5).
bool certificate_fingerprint(X509* certificate, Sha256Fingerprint& out);

}  // namespace rtc::impl
