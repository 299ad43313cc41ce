// qor::Connection on Winsock, OpenSSL 3 and, in Windows-trust mode, CryptoAPI.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>

#include "foundation/connection.h"
#include "foundation/connect_wait.h"
#include "foundation/connection_tls.h"
#include "foundation/secret_bytes.h"
#include "foundation/utilities.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace qor {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The empty value of socket_. INVALID_SOCKET has all bits set, so tests for "no socket" compare
// with this constant and not with 0.
constexpr std::uintptr_t no_socket = static_cast<std::uintptr_t>(INVALID_SOCKET);

// Name resolution, TCP connect, handshake and every write are bounded by the
// same 10 s the server gives a silent peer before it drops it.
constexpr auto resolve_bound = 10s;
// One budget for the whole address list, not for each address: if the first address uses up the 10
// s, the later ones are not tried. Each phase starts its own clock, so resolving, connecting and
// the handshake together can take about 30 s.
constexpr auto connect_bound = 10s;
constexpr auto handshake_bound = 10s;
constexpr auto write_bound = 10s;
// Every wait checks the cancelled flag at least this often.
constexpr long wait_slice_us = 100000;
// One socket or TLS read; the receive buffer takes it whole.
constexpr int read_chunk_bytes = 65536;
// Plain writes go out in pieces of this size.
constexpr std::size_t plain_write_piece = 1048576;
// A CA text or a certificate larger than this is not a CA we ship or a server
// certificate we accept.
constexpr std::size_t max_ca_pem_bytes = 65536;
constexpr int max_certificate_der_bytes = 65536;
// Certificates the server may send with its own for the Windows check.
constexpr int max_sent_certificates = 16;
// CRL fetches of the Windows check; keeps a dead CRL server from eating the
// handshake's whole budget.
constexpr DWORD crl_retrieval_timeout_ms = 3000;

// Texts ending in ": " are prefixes that get a detail appended: a refused connect gives
// text_connect_failed followed by 10061, the Winsock code. The others are shown as they stand.
const char* const text_need_new_object = "새 연결 객체가 필요합니다.";
const char* const text_plaintext_refused = "암호화되지 않은 연결은 로컬 시험에서만 허용됩니다.";
const char* const text_bad_address = "서버 주소를 확인해 주세요.";
const char* const text_cancelled = "연결 작업이 취소되었습니다.";
const char* const text_not_found = "서버 주소를 찾지 못했습니다.";
const char* const text_connect_failed = "서버 연결 실패: ";
const char* const text_windows_trust = "VLN Windows 신뢰 루트 설정을 확인하지 못했습니다.";
const char* const text_ca_missing = "CA 인증서를 찾지 못했습니다.";
const char* const text_tls_timeout = "TLS 연결 시간이 초과되었습니다.";
const char* const text_verify_failed = "서버 인증서 검증 실패: ";
const char* const text_windows_check = "VLN 서버의 인증서·도메인·폐기 상태 검증에 실패했습니다.";
const char* const text_too_large = "수신 메시지가 허용 크기를 초과했습니다.";
const char* const text_tcp_closed = "연결이 종료되었습니다.";
const char* const text_receive_failed = "네트워크 수신 실패: ";
const char* const text_wait_ended = "연결 작업이 종료되었습니다.";
const char* const text_tls_closed = "TLS 연결이 종료되었습니다.";

// The labels name the step that failed. openssl_failure_text joins each one directly to its Korean
// ending, so a label has no trailing space or punctuation.
const char* const label_context = "클라이언트 TLS 초기화";
const char* const label_builtin_ca = "내장 CA 인증서 등록";
const char* const label_ca_file = "CA 인증서 등록";
const char* const label_default_paths = "Windows 인증서 경로 적용";
const char* const label_tls_object = "TLS 연결 생성";
const char* const label_name_check = "서버 이름 검증 설정";
const char* const label_handshake = "TLS 서버 연결";
const char* const label_receive = "TLS 메시지 수신";

// The deleters below let the early returns in the certificate code release what they hold. Each
// matches one library's own release call, so a pointer must go into the wrapper of its own kind.
struct X509Free {
    void operator()(X509* x) const noexcept { X509_free(x); }
};
struct BioFree {
    void operator()(BIO* b) const noexcept { BIO_free(b); }
};
// Flag 0 closes without forcing: certificate contexts taken from the store stay valid until they
// are released themselves.
struct StoreClose {
    void operator()(void* s) const noexcept { CertCloseStore(static_cast<HCERTSTORE>(s), 0); }
};
struct CertFree {
    void operator()(const CERT_CONTEXT* c) const noexcept { CertFreeCertificateContext(c); }
};
struct ChainFree {
    void operator()(const CERT_CHAIN_CONTEXT* c) const noexcept { CertFreeCertificateChain(c); }
};
using UniqueX509 = std::unique_ptr<X509, X509Free>;
using UniqueBio = std::unique_ptr<BIO, BioFree>;
using UniqueStore = std::unique_ptr<void, StoreClose>;
using UniqueCert = std::unique_ptr<const CERT_CONTEXT, CertFree>;
using UniqueChain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;

SOCKET as_socket(std::uintptr_t s) { return static_cast<SOCKET>(s); }

// Winsock for the resolver thread itself, so that it still works when the
// process's own runtime has already been cleaned up.
struct ResolverWinsock {
    // The WSAStartup result, 0 on success. The destructor reads it because only a successful start
    // may be paired with WSACleanup.
    int error = 0;
    ResolverWinsock() {
        WSADATA data{};
        error = WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~ResolverWinsock() {
        if (error == 0) WSACleanup();
    }
};

// One counter for the whole process, made on first use and handed to each resolver launch, so all
// connections draw on the same slots. The shared pointer is returned by value, so a holder keeps
// the counter alive by itself.
connect_wait211::Slots tcp_resolver_slots() {
    static const connect_wait211::Slots slots = std::make_shared<std::atomic<int>>(0);
    return slots;
}

// The certificate's DER copied into a Windows store; nothing on failure.
UniqueCert add_to_cert_store(HCERTSTORE store, X509* certificate) {
    if (store == nullptr || certificate == nullptr) return nullptr;
    // Encoding takes two calls: with a null target i2d_X509 only reports the length, which is
    // checked before memory is allocated for it.
    const int length = i2d_X509(certificate, nullptr);
    if (length < 1 || length > max_certificate_der_bytes) return nullptr;
    std::vector<unsigned char> der(static_cast<std::size_t>(length));
    // i2d_X509 moves the pointer it is given past the written bytes, so a copy is passed and
    // der.data() still marks the start.
    unsigned char* out = der.data();
    if (i2d_X509(certificate, &out) != length) return nullptr;
    PCCERT_CONTEXT added = nullptr;
    // ADD_ALWAYS does not look for an equal certificate. The server's own certificate arrives
    // twice, once as the leaf and again at the head of the chain OpenSSL returns on the client
    // side, and the second copy must not count as a failure.
    if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                          static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS, &added)) {
        return nullptr;
    }
    return UniqueCert(added);
}

// Every certificate of the current user's ROOT store (on Windows that includes
// the machine's roots) as a trust anchor of the context. Returns how many were
// taken.
int add_windows_roots(SSL_CTX* context) {
    // Opened read-only, so nothing here can change the user's trusted roots.
    UniqueStore root(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                   CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"ROOT"));
    if (!root) return 0;
    X509_STORE* trust = SSL_CTX_get_cert_store(context);
    int added = 0;
    PCCERT_CONTEXT it = nullptr;
    // Each call frees the context passed in and returns the next, ending with null. Freeing `it`
    // inside the loop would release it twice; leaving the loop early would require freeing it by
    // hand.
    while ((it = CertEnumCertificatesInStore(root.get(), it)) != nullptr) {
        const unsigned char* p = it->pbCertEncoded;
        UniqueX509 certificate(d2i_X509(nullptr, &p, static_cast<long>(it->cbCertEncoded)));
        // The trust store takes its own reference, so the wrapper can drop ours at the end of the
        // round. A root that OpenSSL cannot parse is skipped without ending the loop.
        if (certificate && X509_STORE_add_cert(trust, certificate.get()) == 1) ++added;
        // A skipped root leaves entries in the thread's error queue, which a later
        // openssl_failure_text would otherwise report as the cause of an unrelated failure.
        ERR_clear_error();
    }
    return added;
}

}  // namespace

namespace tls {

// Takes the oldest entry from the calling thread's OpenSSL error queue. Callers clear the queue
// before the step they report on, and must call this on the same thread. An empty queue, as when a
// check outside OpenSSL failed, gives the plain "에 실패했습니다." ending.
std::string openssl_failure_text(std::string_view label) {
    std::string text(label);
    const unsigned long code = ERR_get_error();
    if (code == 0) return text + "에 실패했습니다.";
    char buffer[256] = {};
    ERR_error_string_n(code, buffer, sizeof buffer);
    return text + " 실패: " + buffer;
}

// Adds the first certificate of the text as a trust anchor; further ones in the same text are not
// read. Empty or oversized text, and text that mentions a private key, is refused before OpenSSL
// sees it, so those refusals leave no entry in the error queue.
bool add_pem_ca(SSL_CTX* context, std::string_view pem) {
    if (context == nullptr || pem.empty() || pem.size() > max_ca_pem_bytes) return false;
    if (pem.find("PRIVATE KEY") != std::string_view::npos) return false;
    // The BIO reads straight from pem without copying, so the text must stay alive until the parse
    // is done. The size limit above keeps the cast to int in range.
    UniqueBio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return false;
    UniqueX509 certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!certificate) return false;
    return X509_STORE_add_cert(SSL_CTX_get_cert_store(context), certificate.get()) == 1;
}

// A file that cannot be read gets its own message. Everything add_pem_ca refuses is reported
// through the OpenSSL queue, which start_tls clears just before this call.
bool load_ca_file(SSL_CTX* context, const std::wstring& path, std::string& error) {
    std::string content;
    if (!read_whole_file(std::filesystem::path(path), content)) {
        error = text_ca_missing;
        return false;
    }
    if (!add_pem_ca(context, content)) {
        error = openssl_failure_text(label_ca_file);
        return false;
    }
    return true;
}

// Puts the leaf and the sent certificates in a temporary memory store, lets Windows build a chain
// from them, then applies the SSL policy with the server name. Any step that fails gives false.
// The sent certificates only help to build the chain; being in this store does not make them
// trusted.
bool verify_certificates_with_windows(X509* leaf, STACK_OF(X509) * sent, const std::wstring& tls_name) {
    // Windows reads the name up to its first NUL, so a name with one inside would be checked as a
    // shorter name than the caller meant.
    if (leaf == nullptr || tls_name.empty() || tls_name.size() > 253 || tls_name.find(L'\0') != std::wstring::npos) {
        return false;
    }
    UniqueStore memory(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (!memory) return false;
    UniqueCert leaf_context = add_to_cert_store(memory.get(), leaf);
    if (!leaf_context) return false;
    if (sent != nullptr) {
        const int count = sk_X509_num(sent);
        if (count > max_sent_certificates) return false;
        for (int i = 0; i < count; ++i) {
            // The returned context is released at once; the store keeps the certificate.
            if (!add_to_cert_store(memory.get(), sk_X509_value(sent, i))) return false;
        }
    }

    // A local array because the API wants a writable LPSTR. It and usages must live until
    // CertGetCertificateChain returns, since chain_para only points to them.
    char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {server_auth};
    CERT_CHAIN_PARA chain_para{};
    chain_para.cbSize = sizeof chain_para;
    chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chain_para.RequestedUsage.Usage.cUsageIdentifier = 1;
    chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    chain_para.dwUrlRetrievalTimeout = crl_retrieval_timeout_ms;
    PCCERT_CHAIN_CONTEXT raw_chain = nullptr;
    // The null engine and null time mean the default chain engine and the current time. A false
    // result means that no chain could be produced at all; an expired, revoked or untrusted
    // certificate still gives a chain, with the problem recorded in its TrustStatus.
    if (!CertGetCertificateChain(nullptr, leaf_context.get(), nullptr, memory.get(), &chain_para,
                                 CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT, nullptr, &raw_chain)) {
        return false;
    }
    UniqueChain chain(raw_chain);

    // pwszServerName is not const, so the policy gets a copy of the name. The copy has to outlive
    // the policy call below.
    std::wstring name = tls_name;
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl_para{};
    ssl_para.cbSize = sizeof ssl_para;
    ssl_para.dwAuthType = AUTHTYPE_SERVER;
    // No check is switched off here; flags in this field would tell the policy to ignore
    // particular errors.
    ssl_para.fdwChecks = 0;
    ssl_para.pwszServerName = name.data();
    CERT_CHAIN_POLICY_PARA policy_para{};
    policy_para.cbSize = sizeof policy_para;
    policy_para.pvExtraPolicyPara = &ssl_para;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    // The return value only says whether the policy could be evaluated. The verdict is in
    // status.dwError, so both must be looked at.
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy_para, &status)) return false;
    // Wine's SSL policy passes a chain that ends in an untrusted root; the
    // chain's own error bits still say so (Windows reports it both ways).
    return status.dwError == 0 && chain->TrustStatus.dwErrorStatus == CERT_TRUST_NO_ERROR;
}

// Both getters lend pointers that belong to the TLS object, so nothing is freed here. They have
// content only once the handshake has delivered the server's certificates.
bool verify_chain_with_windows(SSL* tls, const std::wstring& tls_name) {
    if (tls == nullptr) return false;
    return verify_certificates_with_windows(SSL_get0_peer_certificate(tls), SSL_get_peer_cert_chain(tls), tls_name);
}

}  // namespace tls

// Returns either a nonzero error or at least one address. It runs on a resolver thread and keeps
// its own Winsock reference for the length of the call.
ResolveResult211 resolve_tcp_addresses(const std::string& host, const std::string& port) {
    ResolveResult211 result;
    ResolverWinsock winsock;
    if (winsock.error != 0) {
        result.error = winsock.error;
        return result;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    // getaddrinfo returns its error code directly, so WSAGetLastError is not needed.
    const int error = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (error != 0) {
        result.error = error;
        return result;
    }
    // Looks at a bounded number of entries: a hostile resolver answer cannot
    // make the connect loop long.
    int looked = 0;
    // The two limits count different things: 64 entries looked at, 32 addresses kept. With 40
    // unusable entries first, 24 more are looked at, so at most 24 addresses come back.
    for (addrinfo* a = found; a != nullptr && looked < 64 && result.addresses.size() < 32; a = a->ai_next, ++looked) {
        // The exact length check ties the family to its structure and bounds the memcpy below to
        // the size of an IPv4 or IPv6 address.
        const bool v4 = a->ai_family == AF_INET && a->ai_addrlen == sizeof(sockaddr_in);
        const bool v6 = a->ai_family == AF_INET6 && a->ai_addrlen == sizeof(sockaddr_in6);
        if (!(v4 || v6) || a->ai_addr == nullptr || a->ai_socktype != SOCK_STREAM || a->ai_protocol != IPPROTO_TCP) {
            continue;
        }
        ResolvedAddress entry;
        std::memcpy(entry.storage.data(), a->ai_addr, a->ai_addrlen);
        entry.length = static_cast<int>(a->ai_addrlen);
        entry.family = a->ai_family;
        entry.socket_type = a->ai_socktype;
        entry.protocol = a->ai_protocol;
        result.addresses.push_back(entry);
    }
    freeaddrinfo(found);
    // An answer with no usable entry becomes an error, so connect_tcp can treat error 0 as "there
    // is something to try".
    if (result.addresses.empty()) result.error = WSAHOST_NOT_FOUND;
    return result;
}

namespace connect_wait211 {

std::shared_ptr<State<ResolveResult211>> launch(const Slots& slots, const std::string& host, const std::string& port) {
    // The lambda holds copies of both strings, so the work does not depend on the caller's strings
    // staying alive when the caller stops waiting.
    return launch<ResolveResult211>(slots, [host, port] { return resolve_tcp_addresses(host, port); });
}

}  // namespace connect_wait211

// Winsock counts its starts, and each successful one needs its own cleanup. If the start fails,
// the constructor throws and the destructor does not run, so the counts stay paired. An instance
// has to outlive the connections that use the network.
NetworkRuntime::NetworkRuntime() {
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("Windows 네트워크 초기화에 실패했습니다.");
    started_ = true;
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

NetworkRuntime::~NetworkRuntime() {
    if (started_) WSACleanup();
}

Connection::Connection() : socket_(no_socket) {}

// Other threads must have left receive and send before this runs: cancel makes them stop, but
// nothing here waits for them, and the TLS object is freed without tls_mutex_. The TLS object goes
// before the socket it reads from; SSL_set_fd does not hand over ownership, so the socket is
// closed here.
Connection::~Connection() {
    cancel();
    if (tls_ != nullptr) SSL_free(tls_);
    tls_ = nullptr;
    if (tls_context_ != nullptr) SSL_CTX_free(tls_context_);
    tls_context_ = nullptr;
    verified_ = false;
    std::lock_guard lock(state_mutex_);
    if (socket_ != no_socket) closesocket(as_socket(socket_));
    socket_ = no_socket;
}

// Can be called from another thread and more than once. It shuts the socket down but leaves it
// open, so a thread inside select or recv wakes up while its handle still refers to this socket.
// The flag is final: a cancelled object cannot connect again.
void Connection::cancel() {
    std::lock_guard lock(state_mutex_);
    open_ = false;
    if (cancelled_.exchange(true)) return;
    if (socket_ != no_socket) shutdown(as_socket(socket_), SD_BOTH);
}

bool Connection::connect(const ServerEndpoint& endpoint, std::string& error) {
    {
        std::lock_guard lock(state_mutex_);
        // socket_made_ stays set even after a failed attempt, so an object that reached the TCP
        // stage is used up. A failure before that, such as an unknown host, leaves it usable. A
        // refusal here returns before the reset below, keeping the earlier last_connect_error_.
        if (socket_made_ || cancelled_) {
            error = text_need_new_object;
            return false;
        }
        last_connect_error_ = ConnectError::none;
    }
    if (endpoint.plaintext && endpoint.host != "127.0.0.1" && endpoint.host != "localhost" && endpoint.host != "::1") {
        last_connect_error_ = ConnectError::plaintext_refused;
        error = text_plaintext_refused;
        return false;
    }
    // 253 is the longest DNS name in text form. A NUL inside would cut the name short when it is
    // passed on as a C string.
    if (endpoint.host.empty() || endpoint.host.size() > 253 || endpoint.host.find('\0') != std::string::npos) {
        last_connect_error_ = ConnectError::address;
        error = text_bad_address;
        return false;
    }
    if (!connect_tcp(endpoint, error)) return false;
    if (!endpoint.plaintext &&
        !start_tls(utf8_to_utf16(endpoint.tls_name), endpoint.ca_file, endpoint.ca_pem, endpoint.windows_trust, error)) {
        last_connect_error_ = ConnectError::tls;
        // Ends the object after a failed handshake, so the connected socket cannot go on to be
        // used without TLS.
        cancel();
        return false;
    }
    std::lock_guard lock(state_mutex_);
    // cancel takes the same mutex. Either it came first and is seen here, or it comes later and
    // sets open_ back to false; open_ cannot become true after a cancel.
    if (cancelled_) {
        error = text_cancelled;
        return false;
    }
    open_ = true;
    return true;
}

// Resolves the host, then tries the addresses one after another until one connects or the shared
// deadline passes. On success socket_ holds a connected non-blocking socket. Once the address loop
// has run without success, the object is cancelled.
bool Connection::connect_tcp(const ServerEndpoint& endpoint, std::string& error) {
    const std::string port = std::to_string(endpoint.port);
    auto state = connect_wait211::launch(tcp_resolver_slots(), endpoint.host, port);
    std::optional<ResolveResult211> resolved;
    const auto waited = connect_wait211::wait(state, cancelled_, Clock::now() + resolve_bound, resolved);
    if (waited != connect_wait211::WaitResult::taken || !resolved || resolved->error != 0) {
        last_connect_error_ = ConnectError::address;
        error = cancelled_ ? text_cancelled : text_not_found;
        return false;
    }

    // The starting value is what gets reported when the time runs out before any attempt has left
    // an error of its own.
    int last_error = WSAETIMEDOUT;
    const auto deadline = Clock::now() + connect_bound;
    bool connected = false;
    for (const ResolvedAddress& address : resolved->addresses) {
        if (cancelled_ || Clock::now() >= deadline) break;
        const SOCKET s = ::socket(address.family, address.socket_type, address.protocol);
        if (s == INVALID_SOCKET) {
            last_error = WSAGetLastError();
            continue;
        }
        const BOOL on = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
        const DWORD timeout_ms = 10000;
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof timeout_ms);
        setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof timeout_ms);
        u_long non_blocking = 1;
        // Has to come before ::connect, which would otherwise block until the system gives up and
        // could not notice a cancel or the deadline.
        if (ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
            last_error = WSAGetLastError();
            closesocket(s);
            continue;
        }
        {
            // Storing the socket and checking the flag form one step under the mutex: either
            // cancel finds the socket and shuts it down, or this thread sees the flag and closes
            // it. Without the lock a cancel in between would miss the socket.
            std::lock_guard lock(state_mutex_);
            if (cancelled_) {
                closesocket(s);
                break;
            }
            socket_ = static_cast<std::uintptr_t>(s);
            socket_made_ = true;
        }

        if (::connect(s, reinterpret_cast<const sockaddr*>(address.storage.data()), address.length) == 0) {
            connected = !cancelled_;
        } else {
            const int e = WSAGetLastError();
            // These codes mean that the attempt is under way. Anything else is a final failure of
            // this address, and the next one is tried.
            if (e == WSAEWOULDBLOCK || e == WSAEINPROGRESS || e == WSAEALREADY) {
                for (;;) {
                    if (cancelled_) break;
                    if (Clock::now() >= deadline) {
                        last_error = WSAETIMEDOUT;
                        break;
                    }
                    fd_set writable;
                    fd_set failed;
                    FD_ZERO(&writable);
                    FD_ZERO(&failed);
                    FD_SET(s, &writable);
                    // Winsock reports a failed connect in the exception set and a successful one
                    // in the write set. Watching only the write set would sit out a refused
                    // connect until the deadline.
                    FD_SET(s, &failed);
                    timeval slice{0, wait_slice_us};
                    const int n = select(0, nullptr, &writable, &failed, &slice);
                    if (n == SOCKET_ERROR) {
                        last_error = WSAGetLastError();
                        break;
                    }
                    if (n == 0) continue;
                    int pending = 0;
                    int length = sizeof pending;
                    // select only says that the attempt is over; SO_ERROR says how it ended, 0
                    // being success. If the query itself fails, its own error takes that place.
                    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &length) != 0) {
                        pending = WSAGetLastError();
                    }
                    if (pending == 0 && FD_ISSET(s, &writable) && !cancelled_) {
                        connected = true;
                    } else if (pending != 0) {
                        last_error = pending;
                    }
                    break;
                }
            } else {
                last_error = e;
            }
        }
        if (connected) break;
        // The failed socket is closed and forgotten under the mutex, so a cancel at the same
        // moment cannot shut down a handle number the system may already have given to something
        // else.
        std::lock_guard lock(state_mutex_);
        if (socket_ == static_cast<std::uintptr_t>(s)) {
            closesocket(s);
            socket_ = no_socket;
        }
    }
    if (!connected) {
        last_connect_error_ = ConnectError::tcp;
        error = cancelled_ ? std::string(text_cancelled) : text_connect_failed + std::to_string(last_error);
        cancel();
        return false;
    }
    return true;
}

// Chooses one source of trust, prepares the TLS object and drives the handshake until done,
// cancelled or timed out. Failures return without freeing anything: tls_context_ and tls_ stay
// with the object until its destructor.
bool Connection::start_tls(const std::wstring& tls_name, const std::wstring& ca_file, const std::string& ca_pem,
                           bool windows_trust, std::string& error) {
    ERR_clear_error();
    tls_context_ = SSL_CTX_new(TLS_client_method());
    if (tls_context_ == nullptr) {
        error = tls::openssl_failure_text(label_context);
        return false;
    }
    // Minimum and maximum are the same, so a server that cannot speak TLS 1.3 fails the handshake.
    SSL_CTX_set_min_proto_version(tls_context_, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(tls_context_, TLS1_3_VERSION);
    // With SSL_VERIFY_PEER a client breaks off the handshake itself when the chain or the name
    // does not check out. No callback is installed that could overrule this.
    SSL_CTX_set_verify(tls_context_, SSL_VERIFY_PEER, nullptr);
    // Writes may complete in parts and be retried from the advanced position,
    // so one large line never holds the TLS mutex for its whole length.
    SSL_CTX_set_mode(tls_context_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

    if (windows_trust) {
        // Windows trust cannot be combined with a CA of our own; giving both is an error, not a
        // merge. Taking no root at all is one too, since no server could then be verified.
        if (!ca_pem.empty() || !ca_file.empty() || add_windows_roots(tls_context_) == 0) {
            error = text_windows_trust;
            return false;
        }
    } else if (!ca_pem.empty()) {
        ERR_clear_error();
        if (!tls::add_pem_ca(tls_context_, ca_pem)) {
            error = tls::openssl_failure_text(label_builtin_ca);
            return false;
        }
    } else if (!ca_file.empty()) {
        ERR_clear_error();
        if (!tls::load_ca_file(tls_context_, ca_file, error)) return false;
    } else {
        ERR_clear_error();
        if (SSL_CTX_set_default_verify_paths(tls_context_) != 1) {
            error = tls::openssl_failure_text(label_default_paths);
            return false;
        }
    }

    ERR_clear_error();
    tls_ = SSL_new(tls_context_);
    if (tls_ == nullptr) {
        error = tls::openssl_failure_text(label_tls_object);
        return false;
    }
    const std::string name = utf16_to_utf8(tls_name);
    // The first call sends the name to the server so that it can pick its certificate; the second
    // makes OpenSSL compare the certificate with it. Both have to be set before SSL_connect.
    if (SSL_set_tlsext_host_name(tls_, name.c_str()) != 1 || SSL_set1_host(tls_, name.c_str()) != 1) {
        error = tls::openssl_failure_text(label_name_check);
        return false;
    }
    if (SSL_set_fd(tls_, static_cast<int>(socket_)) != 1) {
        error = tls::openssl_failure_text(label_handshake);
        return false;
    }

    const auto deadline = Clock::now() + handshake_bound;
    for (;;) {
        if (cancelled_) {
            error = text_cancelled;
            return false;
        }
        if (Clock::now() >= deadline) {
            error = text_tls_timeout;
            return false;
        }
        // SSL_get_error also looks at the thread's error queue, so an old entry could turn a plain
        // "want read" into a failure.
        ERR_clear_error();
        const int step = SSL_connect(tls_);
        if (step == 1) {
            const long verify = SSL_get_verify_result(tls_);
            if (verify != X509_V_OK) {
                error = std::string(text_verify_failed) + X509_verify_cert_error_string(verify);
                return false;
            }
            // In this mode OpenSSL has already checked chain and name against the copied roots.
            // The Windows check comes on top and adds revocation and the system's own chain rules.
            if (windows_trust && !tls::verify_chain_with_windows(tls_, tls_name)) {
                error = text_windows_check;
                return false;
            }
            // Set last, after every check has passed. From here on next_line and write_line choose
            // the TLS functions by this flag.
            verified_ = true;
            return true;
        }
        const int reason = SSL_get_error(tls_, step);
        if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
            if (wait_ready(reason == SSL_ERROR_WANT_WRITE, deadline)) continue;
        }
        break;
    }
    // The loop is left for three reasons: a cancel, the deadline or a real TLS error. A cancel is
    // tested first because the shutdown it causes also looks like a broken handshake.
    if (cancelled_) {
        error = text_cancelled;
    } else if (Clock::now() >= deadline) {
        // A peer that stays silent ends the wait at the deadline; that is a
        // time-out, not a handshake failure.
        error = text_tls_timeout;
    } else {
        error = tls::openssl_failure_text(label_handshake);
    }
    return false;
}

// True means the socket is worth trying again. False covers a cancel, a passed deadline and a
// failed select alike, so callers test cancelled_ or the clock to tell them apart. Without a
// deadline it waits until the socket is ready or the object is cancelled.
bool Connection::wait_ready(bool for_write, Deadline deadline) {
    const SOCKET s = as_socket(socket_);
    while (!cancelled_) {
        long slice_us = wait_slice_us;
        if (deadline) {
            const auto now = Clock::now();
            if (now >= *deadline) return false;
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(*deadline - now).count();
            // The last slice is cut to the time left: with 40 ms to go select waits 40000 µs
            // instead of 100000, so the deadline is not overrun by a whole slice.
            if (left < slice_us) slice_us = static_cast<long>(left);
        }
        // A connected socket's failure (a reset, the peer's end) shows as
        // readable or writable, and the read or write that follows reports
        // it; the exception set would only add out-of-band data, which this
        // protocol never sends.
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(s, &ready);
        timeval slice{0, slice_us};
        const int n = select(0, for_write ? nullptr : &ready, for_write ? &ready : nullptr, nullptr, &slice);
        if (n == SOCKET_ERROR) return false;
        if (n > 0) return !cancelled_;
    }
    return false;
}

// Sets the status and the text together, so the two describe the same failure.
void Connection::fail_receive(ReceiveStatus status, std::string& error, std::string text) {
    last_receive_status_ = status;
    error = std::move(text);
}

// Blocks until a whole line has arrived. One thread at a time may receive, because next_line works
// on receive_buffer_ without a lock. Sending from other threads meanwhile is fine.
bool Connection::receive(Json& message, std::string& error) {
    last_receive_status_ = ReceiveStatus::none;
    std::string line;
    if (!next_line(line, error)) return false;
    message = Json::parse(line);
    wipe_string(line);
    return true;
}

// Looks in the buffer before reading: if one read brought three lines, the next two calls return
// without touching the socket. After a cancel, lines still in the buffer are no longer handed out.
bool Connection::next_line(std::string& line, std::string& error) {
    for (;;) {
        if (cancelled_) {
            fail_receive(ReceiveStatus::aborted, error, text_cancelled);
            return false;
        }
        switch (receive_buffer_.next_line(line)) {
        case LineBuffer::Next::line:
            return true;
        case LineBuffer::Next::too_large:
            fail_receive(ReceiveStatus::too_large, error, text_too_large);
            return false;
        case LineBuffer::Next::need_more:
            break;
        }
        if (!(verified_ ? read_tls(error) : read_plain(error))) return false;
    }
}

// Returns true as soon as some bytes are in the buffer, whether or not they complete a line;
// next_line decides that and calls again if needed.
bool Connection::read_plain(std::string& error) {
    std::vector<char> chunk(read_chunk_bytes);
    for (;;) {
        if (cancelled_) {
            fail_receive(ReceiveStatus::aborted, error, text_cancelled);
            return false;
        }
        const int n = recv(as_socket(socket_), chunk.data(), read_chunk_bytes, 0);
        if (n > 0) {
            receive_buffer_.append(chunk.data(), static_cast<std::size_t>(n));
            // The chunk is freed on return, and freeing does not clear it, so the received bytes
            // are wiped first. Only n bytes were written, so no more need wiping.
            secure_wipe(chunk.data(), static_cast<std::size_t>(n));
            return true;
        }
        if (n == 0 && cancelled_) {
            // cancel shuts the socket down, which reads as an orderly close.
            fail_receive(ReceiveStatus::aborted, error, text_cancelled);
            return false;
        }
        if (n == 0) {
            fail_receive(ReceiveStatus::tcp_closed, error, text_tcp_closed);
            return false;
        }
        const int e = WSAGetLastError();
        if (e != WSAEWOULDBLOCK) {
            fail_receive(ReceiveStatus::aborted, error, cancelled_ ? std::string(text_cancelled)
                                                                   : text_receive_failed + std::to_string(e));
            return false;
        }
        if (!wait_ready(false, std::nullopt)) {
            fail_receive(ReceiveStatus::aborted, error, cancelled_ ? text_cancelled : text_wait_ended);
            return false;
        }
    }
}

// SSL_read is tried before any waiting. OpenSSL may still hold decrypted bytes from an earlier
// record, and select, which sees only the socket, would not report those.
bool Connection::read_tls(std::string& error) {
    std::vector<char> chunk(read_chunk_bytes);
    for (;;) {
        if (cancelled_) {
            fail_receive(ReceiveStatus::aborted, error, text_cancelled);
            return false;
        }
        bool gave_up = false;
        bool closed_in_order = false;
        bool want_write = false;
        {
            std::lock_guard lock(tls_mutex_);
            // tls_failed_ may have been set by a writer. After a fatal error the TLS object must
            // not be used for further reads or writes, so both sides check the flag under
            // tls_mutex_.
            if (tls_failed_ || cancelled_) {
                gave_up = true;
            } else {
                ERR_clear_error();
                const int n = SSL_read(tls_, chunk.data(), read_chunk_bytes);
                if (n > 0) {
                    receive_buffer_.append(chunk.data(), static_cast<std::size_t>(n));
                    secure_wipe(chunk.data(), static_cast<std::size_t>(n));
                    return true;
                }
                const int reason = SSL_get_error(tls_, n);
                if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
                    // Remembered for the wait below, which happens after the mutex is released;
                    // waiting with it held would block senders for as long as the server is
                    // silent.
                    want_write = reason == SSL_ERROR_WANT_WRITE;
                } else {
                    closed_in_order = reason == SSL_ERROR_ZERO_RETURN;
                    tls_failed_ = true;
                    gave_up = true;
                }
            }
        }
        if (gave_up) {
            // The TLS mutex is released first: cancel takes the state mutex,
            // and the two are never held together.
            const bool was_cancelled = cancelled_;
            cancel();
            if (was_cancelled) {
                fail_receive(ReceiveStatus::aborted, error, text_cancelled);
            } else if (closed_in_order) {
                fail_receive(ReceiveStatus::tls_closed, error, text_tls_closed);
            } else {
                // cancel() leaves the thread's OpenSSL queue alone, so the reason from SSL_read is
                // still there. If a writer on another thread caused the failure, this queue is
                // empty and the text has no detail.
                fail_receive(ReceiveStatus::tls_failed, error, tls::openssl_failure_text(label_receive));
            }
            return false;
        }
        if (!wait_ready(want_write, std::nullopt)) {
            fail_receive(ReceiveStatus::aborted, error, cancelled_ ? text_cancelled : text_wait_ended);
            return false;
        }
    }
}

// False means the message was not sent in full, without saying why. The serialized text is wiped
// either way.
bool Connection::send(const Json& message) {
    std::string text = message.dump();
    const bool sent = write_line(text, nullptr);
    wipe_string(text);
    return sent;
}

// allow is asked at the last moment, once this message's turn to be written has come, so a
// condition that changed while it waited behind another sender still counts.
bool Connection::send_if(const Json& message, const std::function<bool()>& allow) {
    std::string text = message.dump();
    const bool sent = write_line(text, &allow);
    wipe_string(text);
    return sent;
}

// Sends the text with its newline as one unit: send_mutex_ is held over the whole write, so lines
// from different threads do not mix.
bool Connection::write_line(const std::string& text, const std::function<bool()>* allow) {
    if (!open_ || !fits_outgoing_line(text.size())) return false;
    std::string line;
    // Room for the newline is reserved in advance. If the string had to grow, its old block would
    // be freed with an unwiped copy of the message in it.
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    bool written = false;
    {
        std::lock_guard lock(send_mutex_);
        // open_ is tested again because the connection may have ended while this thread waited for
        // the lock. allow runs with send_mutex_ held, so it must not send on this connection. An
        // empty function counts as a refusal.
        const bool allowed = open_ && (allow == nullptr || (*allow && (*allow)()));
        if (allowed) {
            written = verified_ ? write_tls(line) : write_plain(line);
            // A failed write may have left half a line with the server, and the next line would be
            // read as its continuation, so the connection is ended. A refusal by allow wrote
            // nothing and leaves it open.
            if (!written) cancel();
        }
    }
    wipe_string(line);
    return written;
}

bool Connection::write_plain(const std::string& bytes) {
    // One deadline covers the whole line and is not renewed by progress.
    const auto deadline = Clock::now() + write_bound;
    const SOCKET s = as_socket(socket_);
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (cancelled_ || Clock::now() >= deadline) return false;
        // Keeps the length within an int. 2500000 bytes are offered as 1048576, 1048576 and 402848
        // if each send takes its whole piece; if one takes less, done moves by what was taken and
        // the next piece starts there.
        const std::size_t piece = std::min(bytes.size() - done, plain_write_piece);
        const int n = ::send(s, bytes.data() + done, static_cast<int>(piece), 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return false;
        if (WSAGetLastError() != WSAEWOULDBLOCK || !wait_ready(true, deadline)) return false;
    }
    return true;
}

// Locks tls_mutex_ for each SSL_write separately, so a reader gets its turn between the parts of a
// long line. With records of 16384 bytes, a 40000-byte line goes out as 16384, 16384 and 7232.
bool Connection::write_tls(const std::string& bytes) {
    if (bytes.empty()) return true;
    const auto deadline = Clock::now() + write_bound;
    std::size_t done = 0;
    while (!cancelled_) {
        if (Clock::now() >= deadline) return false;
        bool want_write = false;
        {
            std::lock_guard lock(tls_mutex_);
            if (tls_failed_ || cancelled_) return false;
            ERR_clear_error();
            const int n = SSL_write(tls_, bytes.data() + done, static_cast<int>(bytes.size() - done));
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                if (done == bytes.size()) return true;
                // Leaves the block and so releases the mutex before the next part.
                continue;
            }
            // Has to be asked under the same lock and on the same thread as the SSL_write it
            // explains; a read in between would change the state it looks at.
            const int reason = SSL_get_error(tls_, n);
            if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) {
                tls_failed_ = true;
                return false;
            }
            want_write = reason == SSL_ERROR_WANT_WRITE;
        }
        // done has not moved, so the retry offers the same bytes again, as OpenSSL requires after
        // an unfinished write.
        if (!wait_ready(want_write, deadline)) return false;
    }
    return false;
}

}  // namespace qor
