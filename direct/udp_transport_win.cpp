#include "direct/udp_transport.h"

#include <mstcpip.h>
#include <mswsock.h>
#include <objbase.h>

#include <chrono>
#include <cstring>
#include <utility>
#include <optional>
#include <stdexcept>

#include "direct/udp_cipher_win.h"
#include "direct/udp_frame_assembler.h"
#include "foundation/connect_wait.h"
#include "foundation/utilities.h"

#ifndef SIO_UDP_NETRESET
#define SIO_UDP_NETRESET _WSAIOW(IOC_VENDOR, 15)
#endif

namespace qor {
namespace {

constexpr const char* kCancelled = "UDP 연결 작업이 취소되었습니다.";

// Which transport the current thread is a receive or hello thread of.
thread_local const UdpTransport* g_own_transport = nullptr;

class WinsockIo final : public udp::SocketIo {
public:
    int send(SOCKET socket, const std::uint8_t* data, int length, int& error) override {
        const int n = ::send(socket, reinterpret_cast<const char*>(data), length, 0);
        error = n == SOCKET_ERROR ? ::WSAGetLastError() : 0;
        return n;
    }
    int wait_readable(SOCKET socket, int timeout_ms) override {
        fd_set readable;
        fd_set failed;
        FD_ZERO(&readable);
        FD_ZERO(&failed);
        FD_SET(socket, &readable);
        FD_SET(socket, &failed);
        timeval timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        const int n = ::select(0, &readable, nullptr, &failed, &timeout);
        if (n == SOCKET_ERROR || FD_ISSET(socket, &failed)) return -1;
        return n > 0 && FD_ISSET(socket, &readable) ? 1 : 0;
    }
    int receive(SOCKET socket, std::uint8_t* buffer, int length, int& error) override {
        const int n = ::recv(socket, reinterpret_cast<char*>(buffer), length, 0);
        error = n == SOCKET_ERROR ? ::WSAGetLastError() : 0;
        return n;
    }
};

struct ResolveResult {
    int error = 0;
    bool found = false;
    ResolvedAddress address;
};

ResolveResult resolve_udp_endpoint(const std::string& host, std::uint32_t port) {
    ResolveResult result;
    WSADATA data;
    if (const int e = ::WSAStartup(MAKEWORD(2, 2), &data); e != 0) {
        result.error = e;
        return result;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (const int e = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list); e != 0) {
        result.error = e;
    } else {
        int seen = 0;
        for (const addrinfo* a = list; a && seen < 64; a = a->ai_next, ++seen) {
            const bool v4 = a->ai_family == AF_INET && a->ai_addrlen == sizeof(sockaddr_in);
            const bool v6 = a->ai_family == AF_INET6 && a->ai_addrlen == sizeof(sockaddr_in6);
            if ((!v4 && !v6) || !a->ai_addr || a->ai_socktype != SOCK_DGRAM || a->ai_protocol != IPPROTO_UDP) continue;
            std::memcpy(result.address.storage.data(), a->ai_addr, a->ai_addrlen);
            result.address.length = static_cast<int>(a->ai_addrlen);
            result.address.family = a->ai_family;
            result.address.socket_type = SOCK_DGRAM;
            result.address.protocol = IPPROTO_UDP;
            result.found = true;
            break;
        }
        if (!result.found) result.error = 11001;
        ::freeaddrinfo(list);
    }
    ::WSACleanup();
    return result;
}

// UDP resolver threads still running in this process (at most two).
const connect_wait211::Slots& udp_resolver_slots() {
    static const connect_wait211::Slots slots = std::make_shared<std::atomic<int>>(0);
    return slots;
}

template <std::size_t N>
bool decode_exact(const std::string& base64, std::array<std::uint8_t, N>& out) {
    std::string bytes = qor::base64_decode(base64);
    const bool ok = bytes.size() == N;
    if (ok) std::memcpy(out.data(), bytes.data(), N);
    qor::wipe_string(bytes);
    return ok;
}

}  // namespace

std::shared_ptr<udp::SocketIo> udp::winsock_io() { return std::make_shared<WinsockIo>(); }

UdpTransport::UdpTransport(std::string host, std::uint16_t port, int role, const std::string& token,
                           const std::string& key, FrameCallback on_frame, ReadyCallback on_ready)
    : UdpTransport(std::move(host), port, role, token, key, std::move(on_frame), std::move(on_ready),
                   udp::winsock_io()) {}

UdpTransport::UdpTransport(std::string host, std::uint16_t port, int role, const std::string& token,
                           const std::string& key, FrameCallback on_frame, ReadyCallback on_ready,
                           std::shared_ptr<udp::SocketIo> io)
    : host_(std::move(host)), port_(port), role_(role), on_frame_(std::move(on_frame)),
      on_ready_(std::move(on_ready)), io_(io ? std::move(io) : udp::winsock_io()) {
    std::array<std::uint8_t, 32> key_bytes{};
    const bool token_ok = decode_exact(token, token_);
    const bool key_ok = decode_exact(key, key_bytes);
    if ((role != 1 && role != 2) || !token_ok || !key_ok) {
        secure_wipe(key_bytes.data(), key_bytes.size());
        throw std::invalid_argument("UDP 세션 정보가 올바르지 않습니다.");
    }
    try {
        cipher_ = std::make_unique<udp::GcmCipher>(key_bytes);
    } catch (...) {
        secure_wipe(key_bytes.data(), key_bytes.size());
        throw;
    }
    secure_wipe(key_bytes.data(), key_bytes.size());
}

UdpTransport::~UdpTransport() {
    close();
    if (winsock_started_) ::WSACleanup();
}

std::int64_t UdpTransport::now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool UdpTransport::on_own_thread() const noexcept { return g_own_transport == this; }

void UdpTransport::request_stop() {
    stop_ = true;
    std::lock_guard lock(stop_mutex_);
    stop_changed_.notify_all();
}

UdpTransport::SocketLease UdpTransport::acquire_lease() {
    std::lock_guard lock(socket_mutex_);
    if (stop_.load() || socket_ == INVALID_SOCKET) return {};
    ++lease_count_;
    return SocketLease(this, socket_);
}

void UdpTransport::SocketLease::release() {
    UdpTransport* owner = std::exchange(owner_, nullptr);
    if (!owner) return;
    std::lock_guard lock(owner->socket_mutex_);
    --owner->lease_count_;
    owner->lease_ended_.notify_all();
}

bool UdpTransport::start(std::string& error, const std::function<bool()>& cancelled_test) {
    error.clear();
    const auto cancelled = [&] {
        if (stop_.load()) return true;
        bool yes = false;
        try {
            yes = cancelled_test && cancelled_test();
        } catch (...) {
            yes = true;
        }
        if (yes) request_stop();
        return yes;
    };
    const auto fail = [&](const char* text) {
        error = text;
        return false;
    };
    {
        std::lock_guard lock(close_mutex_);
        if (started_) return fail("새 UDP 연결 객체가 필요합니다.");
        started_ = true;
    }
    if (cancelled()) return fail(kCancelled);
    if (host_.empty() || host_.size() > 253 || host_.find('\0') != std::string::npos) {
        return fail("UDP 서버 주소를 확인해 주세요.");
    }

    // The resolver may hang in the name service: it runs detached, and the
    // wait gives up at the deadline or on a cancel.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto state = connect_wait211::launch<ResolveResult>(
        udp_resolver_slots(), [host = host_, port = port_] { return resolve_udp_endpoint(host, port); });
    std::optional<ResolveResult> resolved;
    const std::atomic<bool> never{false};
    bool was_cancelled = false;
    while (state) {
        if (cancelled()) {
            was_cancelled = true;
            break;
        }
        const auto slice = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
        const connect_wait211::WaitResult r = connect_wait211::wait(state, never, slice, resolved);
        if (r != connect_wait211::WaitResult::timed_out) break;
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    if (!resolved || !resolved->found || resolved->error != 0) {
        return fail(was_cancelled || cancelled() ? kCancelled : "UDP 서버 주소를 찾지 못했습니다.");
    }

    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return fail("UDP 소켓을 만들지 못했습니다.");
    winsock_started_ = true;
    SOCKET s = ::socket(resolved->address.family, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return fail("UDP 소켓을 만들지 못했습니다.");
    u_long non_blocking = 1;
    const auto* relay = reinterpret_cast<const sockaddr*>(resolved->address.storage.data());
    // Connected to the relay, the socket takes datagrams from the relay's
    // address alone, so nobody else who reaches the port can feed it.
    if (::ioctlsocket(s, FIONBIO, &non_blocking) != 0 || ::connect(s, relay, resolved->address.length) != 0) {
        ::closesocket(s);
        return fail("취소 가능한 UDP 연결을 준비하지 못했습니다.");
    }
    // An ICMP port-unreachable (the relay restarting) must not end the
    // receive loop: Windows reports it on the next receive unless told not
    // to. Where the calls are not supported the loop drops such errors.
    for (const DWORD code : {static_cast<DWORD>(SIO_UDP_CONNRESET), static_cast<DWORD>(SIO_UDP_NETRESET)}) {
        BOOL report = FALSE;
        DWORD returned = 0;
        ::WSAIoctl(s, code, &report, sizeof(report), nullptr, 0, &returned, nullptr, nullptr);
    }
    std::memcpy(relay_address_.data(), resolved->address.storage.data(), relay_address_.size());
    relay_address_length_ = resolved->address.length;

    bool installed = false;
    if (!cancelled()) {
        std::lock_guard lock(socket_mutex_);
        if (!stop_.load() && socket_ == INVALID_SOCKET) {
            socket_ = s;
            installed = true;
        }
    }
    if (!installed) {
        ::closesocket(s);
        request_stop();
        return fail(kCancelled);
    }
    try {
        std::lock_guard lock(close_mutex_);
        // A callback that throws ends the transport: its threads stop and
        // send_frame refuses, so frames go by the server connection.
        receive_thread_ = std::thread([this] {
            g_own_transport = this;
            try {
                receive_loop();
            } catch (...) {
                request_stop();
            }
        });
        hello_thread_ = std::thread([this] {
            g_own_transport = this;
            try {
                hello_loop();
            } catch (...) {
                request_stop();
            }
        });
    } catch (...) {
        close();
        throw;
    }
    return true;
}

bool UdpTransport::send_datagram(const std::uint8_t* data, std::size_t length) {
    SocketLease lease = acquire_lease();
    if (!lease) return false;
    int error = 0;
    const int sent = io_->send(lease.socket(), data, static_cast<int>(length), error);
    return sent == static_cast<int>(length);
}

void UdpTransport::hello_loop() {
    const udp::Header hello = udp::encode_header(token_, static_cast<std::uint8_t>(role_));
    while (!stop_.load()) {
        {
            SocketLease lease = acquire_lease();
            if (!lease) return;
        }
        // A hello that could not go (a full buffer, a network that is not
        // there yet) is simply tried again at the next one.
        send_datagram(hello.data(), hello.size());
        std::unique_lock lock(stop_mutex_);
        stop_changed_.wait_for(lock, std::chrono::milliseconds(kHelloIntervalMs), [&] { return stop_.load(); });
    }
}

void UdpTransport::receive_loop() {
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    udp::FrameAssembler assembler;
    std::vector<std::uint8_t> buffer(udp::kReceiveBufferSize);
    while (!stop_.load()) {
        SocketLease lease = acquire_lease();
        if (!lease) break;
        const int readable = io_->wait_readable(lease.socket(), 100);
        if (stop_.load() || readable < 0) break;
        if (readable == 0) continue;
        int error = 0;
        const int n = io_->receive(lease.socket(), buffer.data(), static_cast<int>(buffer.size()), error);
        lease.release();
        if (n == SOCKET_ERROR) {
            // Would-block, a datagram longer than the buffer, and the ICMP
            // reports of an unreachable or reset relay leave the loop running.
            if (error == WSAEWOULDBLOCK || error == WSAEMSGSIZE || error == WSAECONNRESET || error == WSAENETRESET) {
                continue;
            }
            break;
        }
        handle_datagram(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)), assembler);
    }
    if (SUCCEEDED(com)) ::CoUninitialize();
}

void UdpTransport::handle_datagram(std::span<const std::uint8_t> datagram, udp::FrameAssembler& assembler) {
    const udp::Classified c = udp::classify_datagram(datagram, token_, udp::kTypeHost);
    if (c.kind == udp::DatagramKind::ack) {
        last_ack_ms_ = now_ms();
        if (!ready_.exchange(true) && on_ready_) on_ready_();
        return;
    }
    // Only the receiving side takes media, and only the host's.
    if (c.kind != udp::DatagramKind::media || role_ != 2) return;
    const std::vector<std::uint8_t> plaintext = cipher_->open(c.sealed, c.header, c.nonce);
    const std::optional<udp::Fragment> fragment = udp::parse_fragment_record(plaintext);
    if (!fragment) return;
    const std::int64_t now_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    std::optional<udp::AssembledFrame> frame = assembler.add(*fragment, now_ns);
    if (frame && on_frame_) on_frame_(std::move(frame->bytes), frame->frame_id, frame->width, frame->height);
}

bool UdpTransport::send_frame(const std::vector<std::uint8_t>& data, std::uint32_t frame_id, int width, int height) {
    if (stop_.load() || !ready_.load()) return false;
    if (now_ms() - last_ack_ms_.load() >= kAckFreshMs) return false;
    if (width < 1 || width > 65535 || height < 1 || height > 65535) return false;
    const std::optional<std::uint16_t> count = udp::fragment_count(data.size());
    if (!count) return false;
    const udp::Header header = udp::encode_header(token_, static_cast<std::uint8_t>(role_));
    std::vector<std::uint8_t> datagram;
    datagram.reserve(udp::kMaxMediaDatagram);
    for (std::uint16_t index = 0; index < *count; ++index) {
        if (stop_.load()) return false;
        const udp::FragmentHeader fragment{frame_id, index, *count, static_cast<std::uint16_t>(width),
                                           static_cast<std::uint16_t>(height)};
        const std::vector<std::uint8_t> record = udp::encode_fragment_record(fragment, udp::fragment_chunk(data, index));
        const std::string nonce = qor::random_bytes(udp::kNonceSize);
        const std::span<const std::uint8_t> nonce_bytes(reinterpret_cast<const std::uint8_t*>(nonce.data()),
                                                        nonce.size());
        const std::vector<std::uint8_t> sealed = cipher_->seal(record, header, nonce_bytes);
        if (sealed.empty()) return false;
        datagram.assign(header.begin(), header.end());
        datagram.insert(datagram.end(), nonce_bytes.begin(), nonce_bytes.end());
        datagram.insert(datagram.end(), sealed.begin(), sealed.end());
        if (!send_datagram(datagram.data(), datagram.size())) return false;
    }
    return true;
}

void UdpTransport::close() {
    request_stop();
    if (on_own_thread()) return;
    std::lock_guard lock(close_mutex_);
    if (receive_thread_.joinable()) receive_thread_.join();
    if (hello_thread_.joinable()) hello_thread_.join();
    request_stop();
    SOCKET s = INVALID_SOCKET;
    {
        std::unique_lock socket_lock(socket_mutex_);
        lease_ended_.wait(socket_lock, [&] { return lease_count_ == 0; });
        s = std::exchange(socket_, INVALID_SOCKET);
    }
    if (s != INVALID_SOCKET) ::closesocket(s);
}

}  // namespace qor
