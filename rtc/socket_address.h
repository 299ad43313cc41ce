// A UDP endpoint (IPv4 or IPv6 address and port) read and written as text
// without any name look-up: candidates from the other side and the mapped
// addresses of STUN answers are always numeric.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rtc::impl {

enum class AddressFamily : std::uint8_t { ipv4 = 4, ipv6 = 6 };

struct SocketAddress {
    AddressFamily family = AddressFamily::ipv4;
    std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first 4
    std::uint16_t port = 0;

    // Dotted IPv4 or RFC 4291 IPv6 text (with "::" and a trailing dotted
    // quad); no zone ids, no brackets, no names.
    static std::optional<SocketAddress> from_numeric(std::string_view ip, std::uint16_t port);

    std::size_t byte_count() const noexcept { return family == AddressFamily::ipv4 ? 4 : 16; }
    // RFC 5952 text of the address alone.
    std::string ip_text() const;
    bool is_loopback() const noexcept;
    // Link-local IPv6 needs a zone id, which candidates cannot carry.
    bool is_link_local() const noexcept;
    bool is_unspecified() const noexcept;

    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

}  // namespace rtc::impl
