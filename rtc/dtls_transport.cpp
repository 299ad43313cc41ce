/*
 * Runs one DTLS 1.2 session over an ICE transport, with OpenSSL reading and writing memory instead
 * of a socket. Incoming datagrams go into the read BIO, advance_locked drives the handshake and
 * then collects decrypted records, and flush_locked cuts the output into datagrams for ICE. ICE's
 * state starts the handshake or ends the session, and its timer drives retransmission. ssl_mutex_
 * guards the SSL object and the state; the user's callbacks are called after it is released.
 */
#include "rtc/dtls_transport.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <stdexcept>

namespace rtc::impl {
namespace {

constexpr long dtls_mtu = 1200;                 // keeps every datagram within the IPv6 minimum path MTU less headers
constexpr unsigned initial_timeout_us = 100000; // RFC 6347 4.2.4.1 lets a known short RTT shorten the 1 s: paths here answer within tens of ms, and a lost flight then costs 0.1 s, not 1 s
constexpr std::size_t record_header = 13;       // RFC 6347 4.1: type, version, epoch, sequence, length
constexpr int max_record_reads = 64;            // records handled per datagram batch

// ECDHE only (RFC 8827 6.5: forward secrecy); RSA suites for peers whose
// certificate is RSA.
constexpr const char* cipher_list =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-CHACHA20-POLY1305";

int transport_index() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

unsigned int timer_callback(SSL*, unsigned int previous_us) {
    // RFC 6347 4.2.4.1: double the timer on each retransmission, up to 60 s.
    if (previous_us == 0) return initial_timeout_us;
    // From 0.1 s the steps go 0.2, 0.4 and so on to 25.6 and 51.2 s, then 60 s. The test at 30 s
    // comes first so that the doubling never exceeds the cap.
    return previous_us >= 30000000 ? 60000000 : previous_us * 2;
}

}  // namespace

std::shared_ptr<DtlsTransport> DtlsTransport::create(std::shared_ptr<IceTransport> ice, Config config,
                                                     Callbacks callbacks) {
    std::shared_ptr<DtlsTransport> t(new DtlsTransport(std::move(ice), std::move(config), std::move(callbacks)));
    // weak_from_this gives an empty pointer inside the constructor, so the callbacks are hooked up
    // only once t owns the object.
    t->setup();
    return t;
}

DtlsTransport::DtlsTransport(std::shared_ptr<IceTransport> ice, Config config, Callbacks callbacks)
    : ice_(std::move(ice)), config_(std::move(config)), callbacks_(std::move(callbacks)) {}

DtlsContext::DtlsContext(std::shared_ptr<Certificate> certificate) : certificate_(std::move(certificate)) {
    ctx_ = SSL_CTX_new(DTLS_method());
    if (!ctx_) throw std::runtime_error("SSL_CTX_new");
    SSL_CTX_set_min_proto_version(ctx_, DTLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx_, DTLS1_2_VERSION);
    if (SSL_CTX_use_certificate(ctx_, certificate_->x509()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx_, certificate_->key()) != 1 || SSL_CTX_check_private_key(ctx_) != 1 ||
        SSL_CTX_set_cipher_list(ctx_, cipher_list) != 1 || SSL_CTX_set1_groups_list(ctx_, "X25519:P-256:P-384") != 1) {
        // The destructor does not run when a constructor throws, so the context is freed here by
        // hand.
        SSL_CTX_free(ctx_);
        throw std::runtime_error("DTLS context");
    }
    // No SRTP keys are ever used here, but werift fails a data-only DTLS
    // session unless the server picks an SRTP profile (measured: "need
    // srtpProfile"); offering and picking one costs nothing (RFC 5764 4.1).
    if (SSL_CTX_set_tlsext_use_srtp(ctx_, "SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80") != 0) {
        SSL_CTX_free(ctx_);
        throw std::runtime_error("DTLS SRTP profiles");
    }
    // Both sides must show a certificate; trust comes from the fingerprint alone.
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, &DtlsTransport::verify_callback);
    SSL_CTX_set_read_ahead(ctx_, 1);
    // A memory BIO knows no path MTU, so OpenSSL must not ask for it; setup gives the size.
    // Without renegotiation the certificate checked in the handshake stays the one in use.
    SSL_CTX_set_options(ctx_, SSL_OP_NO_QUERY_MTU | SSL_OP_NO_RENEGOTIATION);
}

DtlsContext::~DtlsContext() { SSL_CTX_free(ctx_); }

void DtlsTransport::setup() {
    ssl_ = SSL_new(config_.context->get());
    if (!ssl_) throw std::runtime_error("SSL_new");
    // verify_callback is a static function and finds its transport through this pointer.
    SSL_set_ex_data(ssl_, transport_index(), this);
    read_bio_ = BIO_new(BIO_s_mem());
    write_bio_ = BIO_new(BIO_s_mem());
    // An empty BIO then means try again later. If it read as end of file, a pause between
    // datagrams would look like a broken session.
    BIO_set_mem_eof_return(read_bio_, -1);
    BIO_set_mem_eof_return(write_bio_, -1);
    SSL_set_bio(ssl_, read_bio_, write_bio_);
    SSL_set_mtu(ssl_, dtls_mtu);
    DTLS_set_link_mtu(ssl_, dtls_mtu);
    DTLS_set_timer_cb(ssl_, timer_callback);
    if (config_.client) SSL_set_connect_state(ssl_);
    else SSL_set_accept_state(ssl_);

    // This object holds ice_, so strong pointers in its callbacks would form a cycle and neither
    // would be freed.
    std::weak_ptr<DtlsTransport> weak = weak_from_this();
    IceTransport::Callbacks ice_callbacks;
    ice_callbacks.state_changed = [weak](IceState s) {
        if (auto self = weak.lock()) self->on_ice_state(s);
    };
    ice_callbacks.data = [weak](ByteView d) {
        if (auto self = weak.lock()) self->on_datagram(d);
    };
    ice_callbacks.timer = [weak](std::uint64_t now) {
        if (auto self = weak.lock()) self->on_timer(now);
    };
    ice_->set_callbacks(std::move(ice_callbacks));
    // The ICE state may already allow the handshake.
    ice_->post([weak] {
        if (auto self = weak.lock()) self->on_ice_state(self->ice_->state(), false);
    });
}

DtlsTransport::~DtlsTransport() {
    stop();
    SSL_free(ssl_);  // frees both BIOs
}

// A failed state is kept, so the reason for the end stays visible. The change to closed is not
// reported through state_changed.
void DtlsTransport::stop() {
    ice_->stop();
    std::lock_guard lock(ssl_mutex_);
    if (state_ != DtlsState::failed) state_ = DtlsState::closed;
}

// Runs inside OpenSSL while the caller holds ssl_mutex_, so it writes fingerprint_verified_
// without locking. OpenSSL's own verdict, the unnamed first argument, is ignored.
int DtlsTransport::verify_callback(int, X509_STORE_CTX* store) {
    SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* self = ssl ? static_cast<DtlsTransport*>(SSL_get_ex_data(ssl, transport_index())) : nullptr;
    if (!self) return 0;
    // Only the peer's own certificate counts; it is self-signed, so the
    // chain errors OpenSSL reports for it are expected.
    if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
    Sha256Fingerprint seen{};
    if (!certificate_fingerprint(X509_STORE_CTX_get_current_cert(store), seen)) return 0;
    bool match = CRYPTO_memcmp(seen.data(), self->config_.remote_fingerprint.data(), seen.size()) == 0;
    self->fingerprint_verified_ = match;
    return match ? 1 : 0;
}

// Reports only; callers store state_ under the lock and call this after releasing it, so the
// callback can call state() or send() without blocking on the same mutex.
void DtlsTransport::set_state(DtlsState state) {
    if (callbacks_.state_changed) callbacks_.state_changed(state);
}

void DtlsTransport::on_ice_state(IceState s, bool report) {
    if (report && callbacks_.ice_state_changed) callbacks_.ice_state_changed(s);
    bool start = false;
    bool failed = false;
    {
        std::lock_guard lock(ssl_mutex_);
        if ((s == IceState::connected || s == IceState::completed) && !started_) {
            started_ = true;
            start = true;
        }
        if ((s == IceState::failed || s == IceState::disconnected) && state_ != DtlsState::failed &&
            state_ != DtlsState::closed) {
            state_ = DtlsState::failed;
            failed = true;
        }
    }
    if (failed) return set_state(DtlsState::failed);
    if (!start) return;
    std::vector<Bytes> delivered;
    bool connecting = false;
    {
        std::lock_guard lock(ssl_mutex_);
        // A datagram from the peer may have moved the state on already; connecting is then not
        // reported again.
        if (state_ == DtlsState::new_) {
            state_ = DtlsState::connecting;
            connecting = true;
        }
    }
    if (connecting) set_state(DtlsState::connecting);
    DtlsState before, after;
    {
        std::lock_guard lock(ssl_mutex_);
        before = state_;
        // The client speaks first; a server waits until on_datagram brings the peer's hello.
        if (config_.client) advance_locked(delivered);
        after = state_;
    }
    if (after != before) set_state(after);
}

void DtlsTransport::on_datagram(ByteView datagram) {
    // RFC 7983: DTLS records start with 20..63.
    if (datagram.empty() || datagram[0] < 20 || datagram[0] > 63) return;
    std::vector<Bytes> delivered;
    DtlsState before, after;
    bool connecting = false;
    {
        std::lock_guard lock(ssl_mutex_);
        if (state_ == DtlsState::failed || state_ == DtlsState::closed) return;
        // The peer can send before this side has seen ICE connect, so the first DTLS datagram also
        // starts the session.
        if (state_ == DtlsState::new_) {
            state_ = DtlsState::connecting;
            connecting = true;
        }
        before = connecting ? DtlsState::new_ : state_;
        BIO_write(read_bio_, datagram.data(), static_cast<int>(datagram.size()));
        advance_locked(delivered);
        after = state_;
    }
    if (connecting) set_state(DtlsState::connecting);
    if (after != before && after != DtlsState::connecting) set_state(after);
    // The state goes out before the data, so a user hears of connected before the first message.
    // With the lock released, the callback may answer through send().
    if (after == DtlsState::connected && callbacks_.data)
        for (const auto& d : delivered) callbacks_.data(d);
}

void DtlsTransport::on_timer(std::uint64_t) {
    DtlsState before, after;
    {
        std::lock_guard lock(ssl_mutex_);
        if (state_ != DtlsState::connecting) return;
        before = state_;
        // OpenSSL checks its own clock: a call that comes early returns 0, sends nothing and only
        // leads to the timer being set again.
        if (DTLSv1_handle_timeout(ssl_) < 0) {
            state_ = DtlsState::failed;  // retransmissions exhausted
        } else {
            flush_locked();
            arm_timer_locked();
        }
        after = state_;
    }
    if (after != before) set_state(after);
}

void DtlsTransport::advance_locked(std::vector<Bytes>& delivered) {
    if (state_ == DtlsState::connecting || state_ == DtlsState::new_) {
        int result = SSL_do_handshake(ssl_);
        if (result == 1) {
            // The verify callback has run for the leaf; check once more
            // against the certificate the session actually holds.
            Sha256Fingerprint seen{};
            X509* peer = SSL_get0_peer_certificate(ssl_);
            if (!fingerprint_verified_ || !certificate_fingerprint(peer, seen) ||
                CRYPTO_memcmp(seen.data(), config_.remote_fingerprint.data(), seen.size()) != 0) {
                state_ = DtlsState::failed;
                flush_locked();
                return;
            }
            // Reading goes on below in the same call, since application records may have arrived
            // with the last handshake flight.
            state_ = DtlsState::connected;
        } else {
            int error = SSL_get_error(ssl_, result);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                // SSL_get_error also looks at the thread's error queue; a leftover entry would
                // make a later call seem to fail.
                ERR_clear_error();
                state_ = DtlsState::failed;
                flush_locked();  // the alert
                return;
            }
        }
    }
    if (state_ == DtlsState::connected) {
        std::uint8_t buffer[65536];
        for (int k = 0; k < max_record_reads; ++k) {
            int got = SSL_read(ssl_, buffer, sizeof buffer);
            if (got > 0) {
                // One SSL_read returns at most one record, and a record's plaintext is far below
                // 65536 bytes, so each entry is one whole record of the peer.
                delivered.emplace_back(buffer, buffer + got);
                continue;
            }
            int error = SSL_get_error(ssl_, got);
            if (error == SSL_ERROR_ZERO_RETURN) state_ = DtlsState::closed;
            else if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) state_ = DtlsState::failed;
            ERR_clear_error();
            break;
        }
    }
    flush_locked();
    arm_timer_locked();
}

void DtlsTransport::flush_locked() {
    // The write BIO is a byte stream: cut it at record boundaries and pack
    // whole records into datagrams of at most one MTU.
    char* data = nullptr;
    long size = BIO_get_mem_data(write_bio_, &data);
    if (size <= 0) return;
    const auto* p = reinterpret_cast<const std::uint8_t*>(data);
    std::size_t total = static_cast<std::size_t>(size);
    Bytes datagram;
    std::size_t at = 0;
    while (at + record_header <= total) {
        // Bytes 11 and 12 hold the body length, high byte first: 01 2C is 300, so the record takes
        // 313 bytes.
        std::size_t length = record_header + (static_cast<std::size_t>(p[at + 11]) << 8 | p[at + 12]);
        if (at + length > total) break;
        // Records of 700, 400 and 300 bytes leave as 1100 and 300. One record longer than the MTU
        // still goes out, alone, because an empty datagram skips this test.
        if (!datagram.empty() && datagram.size() + length > static_cast<std::size_t>(dtls_mtu)) {
            ice_->send(datagram);
            datagram.clear();
        }
        datagram.insert(datagram.end(), p + at, p + at + length);
        at += length;
    }
    if (!datagram.empty()) ice_->send(datagram);
    (void)BIO_reset(write_bio_);
}

void DtlsTransport::arm_timer_locked() {
    if (state_ != DtlsState::connecting) return;
    timeval left{};
    if (DTLSv1_get_timeout(ssl_, &left) == 1) {
        // Rounded down to whole milliseconds, so the deadline can come slightly early; on_timer
        // copes with that.
        std::uint64_t ms = static_cast<std::uint64_t>(left.tv_sec) * 1000 + static_cast<std::uint64_t>(left.tv_usec) / 1000;
        ice_->set_upper_deadline(IceTransport::now_ms() + ms);
    }
}

bool DtlsTransport::send(ByteView data) {
    std::lock_guard lock(ssl_mutex_);
    if (state_ != DtlsState::connected) return false;
    int written = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
    if (written <= 0) {
        ERR_clear_error();
        return false;
    }
    flush_locked();
    // True means the record was handed to ICE, not that the peer got it.
    return true;
}

DtlsState DtlsTransport::state() const {
    std::lock_guard lock(ssl_mutex_);
    return state_;
}

bool DtlsTransport::fingerprint_verified() const {
    std::lock_guard lock(ssl_mutex_);
    return fingerprint_verified_;
}

}  // namespace rtc::impl
