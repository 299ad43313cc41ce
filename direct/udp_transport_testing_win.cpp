#include "direct/udp_transport_testing.h"

#include <cstring>
#include <stdexcept>

#include "direct/udp_cipher_win.h"
#include "foundation/utilities.h"

namespace qor::testing_udp {

template <std::size_t N>
std::array<std::uint8_t, N> token_bytes(const std::string& base64) {
    const std::string bytes = qor::base64_decode(base64);
    std::array<std::uint8_t, N> out{};
    if (bytes.size() != N) throw std::invalid_argument("wrong size");
    std::memcpy(out.data(), bytes.data(), N);
    return out;
}
template std::array<std::uint8_t, 16> token_bytes<16>(const std::string&);
template std::array<std::uint8_t, 32> token_bytes<32>(const std::string&);

Bytes pattern(std::size_t size) {
    Bytes out(size);
    std::uint32_t x = 2463534242u;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return out;
}

Bytes ack(const udp::Token& token, std::size_t extra) {
    const udp::Header h = udp::encode_header(token, udp::kTypeAck);
    Bytes out(h.begin(), h.end());
    out.resize(out.size() + extra, 0x42);
    return out;
}

Relay::Relay() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket_ == INVALID_SOCKET || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        throw std::runtime_error("relay socket");
    }
    int length = sizeof(address);
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
}

Relay::~Relay() {
    ::closesocket(socket_);
    ::WSACleanup();
}

std::optional<Datagram> Relay::receive(std::chrono::milliseconds limit) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket_, &readable);
    const long ms = static_cast<long>(limit.count());
    timeval timeout{ms / 1000, (ms % 1000) * 1000};
    if (::select(0, &readable, nullptr, nullptr, &timeout) != 1) return std::nullopt;
    Datagram d;
    d.bytes.resize(2048);
    int from_length = sizeof(d.from);
    const int n = ::recvfrom(socket_, reinterpret_cast<char*>(d.bytes.data()), static_cast<int>(d.bytes.size()), 0,
                             reinterpret_cast<sockaddr*>(&d.from), &from_length);
    if (n < 0) return std::nullopt;
    d.bytes.resize(static_cast<std::size_t>(n));
    return d;
}

std::optional<Datagram> Relay::receive_media(std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
        auto d = receive(std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now()));
        if (d && d->bytes.size() > udp::kHeaderSize) return d;
    }
    return std::nullopt;
}

void Relay::drain() {
    while (receive(std::chrono::milliseconds(0))) {
    }
}

void Relay::send_to(const sockaddr_in& to, const Bytes& bytes) {
    ::sendto(socket_, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0,
             reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

Forwarder::Forwarder(Relay& relay, const udp::Token& token, const std::string& key_base64)
    : relay_(relay), token_(token), key_(key_base64) {
    thread_ = std::thread([this] {
        const udp::GcmCipher cipher(token_bytes<32>(key_));
        std::optional<sockaddr_in> viewer;
        while (!stop_.load()) {
            std::optional<Datagram> d = relay_.receive(std::chrono::milliseconds(50));
            if (!d || d->bytes.size() < udp::kHeaderSize) continue;
            const std::uint8_t type = d->bytes[20];
            if (d->bytes.size() == udp::kHeaderSize) {
                if (type == udp::kTypeViewer) viewer = d->from;
                relay_.send_to(d->from, ack(token_));
                continue;
            }
            if (type != udp::kTypeHost || !viewer) continue;
            const udp::Classified c = udp::classify_datagram(d->bytes, token_, udp::kTypeHost);
            const std::vector<std::uint8_t> plain = cipher.open(c.sealed, c.header, c.nonce);
            const auto f = udp::parse_fragment_record(plain);
            if (f && f->header.frame_id == corrupt_.load()) d->bytes[d->bytes.size() / 2] ^= 0x10;
            relay_.send_to(*viewer, d->bytes);
        }
    });
}

Forwarder::~Forwarder() {
    stop_ = true;
    thread_.join();
}

void FaultyIo::fail_sends(int n) {
    std::lock_guard lock(mutex_);
    failing_sends_ = n;
}
void FaultyIo::reset_receives(int n) {
    std::lock_guard lock(mutex_);
    resets_ = n;
}
int FaultyIo::resets_left() {
    std::lock_guard lock(mutex_);
    return resets_;
}
void FaultyIo::hold_sends() {
    std::lock_guard lock(mutex_);
    hold_ = true;
}
bool FaultyIo::wait_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_; });
}
void FaultyIo::let_go() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    changed_.notify_all();
}
namespace {

// The calling thread, to wait for its end; kept once, by its first call.
void note_calling_thread(UniqueKernelHandle& slot) {
    if (slot) return;
    HANDLE thread = nullptr;
    if (::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &thread, SYNCHRONIZE,
                          FALSE, 0)) {
        slot.reset(thread);
    }
}

}  // namespace

bool FaultyIo::wait_transport_threads_ended(std::chrono::milliseconds limit) {
    HANDLE threads[2];
    {
        std::lock_guard lock(mutex_);
        if (!poller_ || !hello_sender_) return false;
        threads[0] = poller_.get();
        threads[1] = hello_sender_.get();
    }
    const DWORD waited = ::WaitForMultipleObjects(2, threads, TRUE, static_cast<DWORD>(limit.count()));
    return waited < WAIT_OBJECT_0 + 2;
}

std::uint64_t FaultyIo::received() {
    std::lock_guard lock(mutex_);
    return received_;
}

std::uint64_t FaultyIo::media_sends() {
    std::lock_guard lock(mutex_);
    return media_sends_;
}

int FaultyIo::send(SOCKET socket, const std::uint8_t* data, int length, int& error) {
    {
        std::unique_lock lock(mutex_);
        if (length > static_cast<int>(udp::kHeaderSize)) ++media_sends_;
        else note_calling_thread(hello_sender_);
        if (failing_sends_ > 0) {
            --failing_sends_;
            error = WSAEWOULDBLOCK;
            return SOCKET_ERROR;
        }
        if (length > static_cast<int>(udp::kHeaderSize) && hold_) {
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return !hold_; });
        }
    }
    return real_->send(socket, data, length, error);
}

int FaultyIo::wait_readable(SOCKET socket, int timeout_ms) {
    {
        std::lock_guard lock(mutex_);
        note_calling_thread(poller_);
        if (resets_ > 0) return 1;
    }
    return real_->wait_readable(socket, timeout_ms);
}

int FaultyIo::receive(SOCKET socket, std::uint8_t* buffer, int length, int& error) {
    {
        std::lock_guard lock(mutex_);
        if (resets_ > 0) {
            --resets_;
            error = WSAECONNRESET;
            return SOCKET_ERROR;
        }
    }
    const int n = real_->receive(socket, buffer, length, error);
    std::lock_guard lock(mutex_);
    if (n >= 0) ++received_;
    return n;
}

}  // namespace qor::testing_udp
