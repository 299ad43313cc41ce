// The host's link to the support server: one TCP socket, TLS 1.3 on top of it,
// one compact JSON text per line in both directions. An object serves exactly
// one connect; it is shared between threads: the network worker connects and
// receives, any thread sends or cancels.
#pragma once

#include "foundation/json.h"
#include "foundation/line_framing.h"
#include "foundation/service_hosts.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

struct ssl_st;
struct ssl_ctx_st;

namespace qor {

struct ServerEndpoint {
    // UTF-8 host name or address literal.
    std::string host{built_in_report_host};
    // Sent as the server name indication and compared with the certificate.
    std::string tls_name{built_in_report_host};
    // PEM file holding a CA certificate; empty when not used.
    std::wstring ca_file;
    std::uint16_t port = built_in_server_port;
    // Plain TCP without TLS: allowed only for the literal loopback hosts.
    bool plaintext = false;
    // Trust the Windows root store and let Windows check chain, name and
    // revocation a second time.
    bool windows_trust = false;
    // PEM text of one CA certificate; empty when not used.
    std::string ca_pem;
};

// Winsock and the TLS library for the life of the UI loop.
class NetworkRuntime {
public:
    // Throws std::runtime_error with a Korean text when Winsock cannot start.
    NetworkRuntime();
    ~NetworkRuntime();
    NetworkRuntime(const NetworkRuntime&) = delete;
    NetworkRuntime& operator=(const NetworkRuntime&) = delete;

private:
    bool started_ = false;
};

class Connection {
public:
    enum class ConnectError { none = 0, plaintext_refused = 1, address = 2, tcp = 3, tls = 4 };
    enum class ReceiveStatus { none = 0, tls_closed = 1, tcp_closed = 2, aborted = 3, tls_failed = 4, too_large = 6 };

    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Resolves, connects and (unless plaintext) sets up verified TLS. On
    // failure error is a Korean text for the customer and last_connect_error
    // tells the stage.
    bool connect(const ServerEndpoint& endpoint, std::string& error);

    // Any thread, any time, also during connect: ends every blocked wait,
    // read or write of other threads within about 100 ms. Never reopens.
    void cancel();
    void close() { cancel(); }

    // The next line parsed into message. Only the receiving thread calls it.
    // A line that is not valid JSON throws the parser's runtime error.
    bool receive(Json& message, std::string& error);
    // True when a whole line was already read and receive returns it at
    // once. The receiving thread's own question, like receive.
    bool line_waiting() const noexcept { return receive_buffer_.holds_line(); }
    // True when the whole line was written.
    bool send(const Json& message);
    // Like send, but only when allow() still returns true under the send lock,
    // right before the write: lets a sender drop a message whose session or
    // generation ended while it waited.
    bool send_if(const Json& message, const std::function<bool()>& allow);

    bool is_open() const noexcept { return open_.load(); }
    bool is_verified() const noexcept { return verified_.load(); }
    ReceiveStatus last_receive_status() const noexcept { return last_receive_status_.load(); }
    ConnectError last_connect_error() const noexcept { return last_connect_error_.load(); }

private:
    using Deadline = std::optional<std::chrono::steady_clock::time_point>;

    bool start_tls(const std::wstring& tls_name, const std::wstring& ca_file, const std::string& ca_pem,
                   bool windows_trust, std::string& error);
    bool connect_tcp(const ServerEndpoint& endpoint, std::string& error);
    bool next_line(std::string& line, std::string& error);
    bool read_plain(std::string& error);
    bool read_tls(std::string& error);
    bool write_line(const std::string& text, const std::function<bool()>* allow);
    bool write_plain(const std::string& bytes);
    bool write_tls(const std::string& bytes);
    bool wait_ready(bool for_write, Deadline deadline);
    void fail_receive(ReceiveStatus status, std::string& error, std::string text);

    // Fields in the order of their documentation; socket_ is a Winsock SOCKET.
    std::uintptr_t socket_;
    std::atomic<bool> open_{false};
    std::atomic<bool> cancelled_{false};
    // Guards socket_, the open flag change and the shutdown done by cancel.
    std::mutex state_mutex_;
    // Guards every call into ssl_ (one read or write step, never a wait).
    std::mutex tls_mutex_;
    // Under tls_mutex_: a TLS read or write failed for good.
    bool tls_failed_ = false;
    std::atomic<bool> verified_{false};
    ssl_ctx_st* tls_context_ = nullptr;
    ssl_st* tls_ = nullptr;
    // Only the receiving thread touches it.
    LineBuffer receive_buffer_;
    std::atomic<ReceiveStatus> last_receive_status_{ReceiveStatus::none};
    std::atomic<ConnectError> last_connect_error_{ConnectError::none};
    // Serialises whole outgoing lines; taken before the TLS or state mutex.
    std::mutex send_mutex_;
    // Under state_mutex_: connect made a socket once; the object is used up.
    bool socket_made_ = false;
};

}  // namespace qor
