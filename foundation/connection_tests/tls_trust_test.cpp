// The CA text rules of the TLS set-up, checked on a bare TLS context.
#include "foundation/connection_tls.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace {

// Two self-signed certificates made once with the openssl CLI; only their
// public parts, which is all a trust store takes.
const std::string kFirstCa = R"(-----BEGIN CERTIFICATE-----
MIIBlTCCATugAwIBAgIUIpry9X/lD223FiegXeRm5ixVvuUwCgYIKoZIzj0EAwIw
HzEdMBsGA1UEAwwUVkxOIHN0b3JlIHRlc3QgZmlyc3QwIBcNMjYxMjIxMTIxMzA0
WhgPMjEyNjExMjcxMjEzMDRaMB8xHTAbBgNVBAMMFFZMTiBzdG9yZSB0ZXN0IGZp
cnN0MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEoFc5PVH1ZXzgEN0SI4DqLrY8
CD6g86oYKGXmISdOAHb+jzHMKirU4yIXJxtVVSJdI+gtwYi1h3TLJMaakRi1xaNT
MFEwHQYDVR0OBBYEFGE3uSFikkrEskgmsceZVu3YRu+8MB8GA1UdIwQYMBaAFGE3
uSFikkrEskgmsceZVu3YRu+8MA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwID
SAAwRQIhAMxOoHqvqcmU+xps/gHXy9P0ecHsxYLJA6RWBE1bCQTkAiBFhT+RYJCt
AWsrTidKxpLa8WiHQiTZhxPUhDPJyAZWOw==
-----END CERTIFICATE-----
)";
const std::string kSecondCa = R"(-----BEGIN CERTIFICATE-----
MIIBlzCCAT2gAwIBAgIUKsrONUnd9sUDQD1EpE8K6SbMuYcwCgYIKoZIzj0EAwIw
IDEeMBwGA1UEAwwVVkxOIHN0b3JlIHRlc3Qgc2Vjb25kMCAXDTI2MTIyMTEyMTMw
NFoYDzIxMjYxMTI3MTIxMzA0WjAgMR4wHAYDVQQDDBVWTE4gc3RvcmUgdGVzdCBz
ZWNvbmQwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAATZZ25hh7i9oO58MVQ6lj1S
Ph/1vxSDnbfLzEMDLZmy6NwHLRljoRajXo47+800+C9/943gMIMKm5rcGzw7WA3W
o1MwUTAdBgNVHQ4EFgQUchyn5EszIm0PjQvrrws3kLZSB7gwHwYDVR0jBBgwFoAU
chyn5EszIm0PjQvrrws3kLZSB7gwDwYDVR0TAQH/BAUwAwEB/zAKBggqhkjOPQQD
AgNIADBFAiBPp1fY/WQl6wT/Dzy5x+MTGpeJIUGquuwB9PXhchtwVAIhAIoEYWnE
fkqsXK8hcy6rnKluX4/Q1RspMr1iXhGRdzul
-----END CERTIFICATE-----
)";

struct ContextFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using Context = std::unique_ptr<SSL_CTX, ContextFree>;

Context new_context() { return Context(SSL_CTX_new(TLS_client_method())); }

// Common names of the certificates in the context's trust store.
std::vector<std::string> trusted_names(SSL_CTX* context) {
    std::vector<std::string> names;
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(context));
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509* x = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        if (x == nullptr) continue;
        char name[256] = {};
        X509_NAME_get_text_by_NID(X509_get_subject_name(x), NID_commonName, name, sizeof name);
        names.push_back(name);
    }
    return names;
}

TEST(AddPemCa, TakesOnlyTheFirstCertificate) {
    auto context = new_context();
    ASSERT_TRUE(qor::tls::add_pem_ca(context.get(), kFirstCa + kSecondCa));
    EXPECT_EQ(trusted_names(context.get()), std::vector<std::string>{"VLN store test first"});
}

TEST(AddPemCa, RefusesTextsThatAreNotOneCaCertificate) {
    const std::string key_block = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
    std::string padded = kFirstCa;
    padded.resize(65536, '\n');
    std::string over = padded + "\n";
    struct Case {
        const char* name;
        std::string pem;
        bool accepted;
    };
    const Case cases[] = {
            {"valid", kFirstCa, true},
            {"exactly 64 KiB", padded, true},
            {"one byte over 64 KiB", over, false},
            {"private key after a valid certificate", kFirstCa + key_block, false},
            {"encrypted key marker", kFirstCa + "-----BEGIN ENCRYPTED PRIVATE KEY-----\n", false},
            {"empty", "", false},
            {"garbage", "not a certificate", false},
    };
    for (const auto& c : cases) {
        auto context = new_context();
        EXPECT_EQ(qor::tls::add_pem_ca(context.get(), c.pem), c.accepted) << c.name;
        EXPECT_EQ(trusted_names(context.get()).size(), c.accepted ? 1u : 0u) << c.name;
        ERR_clear_error();
    }
    EXPECT_FALSE(qor::tls::add_pem_ca(nullptr, kFirstCa));
}

TEST(OpensslFailureText, UsesTheEarliestQueuedError) {
    ERR_clear_error();
    EXPECT_EQ(qor::tls::openssl_failure_text("TLS 서버 연결"), "TLS 서버 연결에 실패했습니다.");
    auto context = new_context();
    ASSERT_FALSE(qor::tls::add_pem_ca(context.get(), "-----BEGIN CERTIFICATE-----\n!!\n-----END CERTIFICATE-----\n"));
    const std::string text = qor::tls::openssl_failure_text("CA 인증서 등록");
    EXPECT_EQ(text.rfind("CA 인증서 등록 실패: error:", 0), 0u) << text;
    EXPECT_LE(text.size(), std::string("CA 인증서 등록 실패: ").size() + 255);
    ERR_clear_error();
}

}  // namespace
