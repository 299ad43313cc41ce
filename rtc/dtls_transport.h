// DTLS 1.2 (RFC 6347) over the ICE transport it owns, through OpenSSL
// memory BIOs: the role comes from a=setup (RFC 8842), and the remote
// certificate's SHA-256 must equal the remote a=fingerprint before the
// handshake completes, so nothing reaches the layer above from an
// unverified peer. Runs on the ICE transport's I/O thread; send() may be
// called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "rtc/certificate.h"
#include "rtc/ice_transport.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;
typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace rtc::impl {

enum class DtlsState { new_, connecting, connected, failed, closed };

// The DTLS settings of one peer connection with its certificate: made once,
// before any description, so that no handshake waits for it.
class DtlsContext {
public:
    // Throws std::runtime_error when OpenSSL fails to set up.
    explicit DtlsContext(std::shared_ptr<Certificate> certificate);
    ~DtlsContext();
    DtlsContext(const DtlsContext&) = delete;
    DtlsContext& operator=(const DtlsContext&) = delete;
    SSL_CTX* get() const noexcept { return ctx_; }
    const Certificate& certificate() const noexcept { return *certificate_; }

private:
    std::shared_ptr<Certificate> certificate_;
    SSL_CTX* ctx_ = nullptr;
};

class DtlsTransport : public std::enable_shared_from_this<DtlsTransport> {
public:
    struct Config {
        bool client = false;  // a=setup:active on this side
        std::shared_ptr<DtlsContext> context;
        Sha256Fingerprint remote_fingerprint{};
    };
    struct Callbacks {
        std::function<void(DtlsState)> state_changed;
        std::function<void(ByteView)> data;  // application records, after verification only
        // ICE changes that are not ours to decide (connected routes, losses).
        std::function<void(IceState)> ice_state_changed;
    };

    // Takes over the ICE transport's callbacks; the handshake starts once
    // ICE has a route. Throws std::runtime_error when OpenSSL fails to set up.
    static std::shared_ptr<DtlsTransport> create(std::shared_ptr<IceTransport> ice, Config config,
                                                 Callbacks callbacks);
    ~DtlsTransport();

    // One application record; false unless connected.
    bool send(ByteView data);
    DtlsState state() const;
    bool fingerprint_verified() const;
    IceTransport& ice() noexcept { return *ice_; }
    void stop();

private:
    DtlsTransport(std::shared_ptr<IceTransport> ice, Config config, Callbacks callbacks);
    void setup();
    // report: pass the state on (not for the catch-up after taking over).
    void on_ice_state(IceState state, bool report = true);
    void on_datagram(ByteView datagram);
    void on_timer(std::uint64_t now);
    // Under ssl_mutex_: the handshake or the reads, then everything written.
    void advance_locked(std::vector<Bytes>& delivered);
    void flush_locked();
    void arm_timer_locked();
    void set_state(DtlsState state);
    static int verify_callback(int ok, X509_STORE_CTX* store);
    friend class DtlsContext;

    std::shared_ptr<IceTransport> ice_;
    Config config_;
    Callbacks callbacks_;

    mutable std::mutex ssl_mutex_;  // guards the SSL objects and the state
    SSL* ssl_ = nullptr;
    BIO* read_bio_ = nullptr;
    BIO* write_bio_ = nullptr;
    DtlsState state_ = DtlsState::new_;
    bool started_ = false;
    bool fingerprint_verified_ = false;
};

}  // namespace rtc::impl
