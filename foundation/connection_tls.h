// The TLS and trust steps of qor::Connection, reachable on their own so that
// tests can give them certificates directly. Windows build only.
#pragma once

#include "foundation/connect_wait.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>
#include <string_view>

namespace qor {

// getaddrinfo for TCP with its own Winsock start-up; at most 32 usable IPv4
// or IPv6 stream addresses of the first 64 answers.
ResolveResult211 resolve_tcp_addresses(const std::string& host, const std::string& port);

namespace connect_wait211 {
// The TCP resolver of qor::Connection on its own detached thread.
std::shared_ptr<State<ResolveResult211>> launch(const Slots& slots, const std::string& host, const std::string& port);
}  // namespace connect_wait211

namespace tls {

// Label, " 실패: " and the earliest queued library error (taken off the
// queue), or the label and "에 실패했습니다." when nothing is queued.
std::string openssl_failure_text(std::string_view label);

// Adds the first certificate of the PEM text to the context's trust store.
// Refuses empty texts, texts over 64 KiB and any text holding a private key.
bool add_pem_ca(SSL_CTX* context, std::string_view pem);

// Reads the whole PEM file and adds its first certificate.
bool load_ca_file(SSL_CTX* context, const std::wstring& path, std::string& error);

// Windows' own check of the peer's chain for server authentication, the name
// and the revocation of every certificate but the root, independent of the
// library's verification.
bool verify_chain_with_windows(SSL* tls, const std::wstring& tls_name);

// The same check for a leaf and the certificates sent with it (the leaf may
// be among them; at most 16).
bool verify_certificates_with_windows(X509* leaf, STACK_OF(X509) * sent, const std::wstring& tls_name);

}  // namespace tls
}  // namespace qor
