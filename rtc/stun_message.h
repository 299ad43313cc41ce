// STUN messages (RFC 8489) as ICE uses them: Binding requests, responses
// and indications with the short-term credential mechanism, the ICE
// attributes of RFC 8445, MESSAGE-INTEGRITY (HMAC-SHA1) and FINGERPRINT.
// Parsing never trusts a length: every attribute is bounds-checked, and
// integrity is checked over the exact bytes received.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/socket_address.h"

namespace rtc::impl {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using TransactionId = std::array<std::uint8_t, 12>;

enum class StunClass : std::uint8_t { request = 0, indication = 1, success = 2, error = 3 };

constexpr std::uint16_t stun_binding = 0x001;
constexpr std::uint32_t stun_magic_cookie = 0x2112A442;  // RFC 8489 5
constexpr std::size_t stun_header_size = 20;             // RFC 8489 5

// Error codes used by ICE (RFC 8489 14.8, RFC 8445 7.3.1.1).
constexpr std::uint16_t stun_error_bad_request = 400;
constexpr std::uint16_t stun_error_unauthorized = 401;
constexpr std::uint16_t stun_error_unknown_attribute = 420;
constexpr std::uint16_t stun_error_role_conflict = 487;

struct StunMessage {
    StunClass message_class = StunClass::request;
    std::uint16_t method = stun_binding;
    TransactionId transaction_id{};

    std::optional<SocketAddress> xor_mapped_address;
    std::optional<SocketAddress> mapped_address;
    std::optional<std::string> username;
    std::optional<std::string> software;
    std::optional<std::uint32_t> priority;
    std::optional<std::uint64_t> ice_controlling;
    std::optional<std::uint64_t> ice_controlled;
    bool use_candidate = false;
    std::optional<std::uint16_t> error_code;
    std::string error_reason;
    // Comprehension-required attribute types this codec does not know
    // (RFC 8489 14: a request carrying one gets a 420 answer).
    std::vector<std::uint16_t> unknown_required;

    // Set by parse_stun: where MESSAGE-INTEGRITY starts in the received
    // bytes, and whether a FINGERPRINT was present (it is checked there).
    std::optional<std::size_t> integrity_offset;
    bool has_fingerprint = false;
};

// True when the datagram can be STUN (RFC 7983 first-byte range 0..3 and the
// magic cookie); DTLS and other traffic on the same socket is told apart by it.
bool looks_like_stun(ByteView datagram) noexcept;

// The message, or nothing when it is malformed, has trailing bytes, or
// carries a FINGERPRINT that does not match. Attributes after
// MESSAGE-INTEGRITY other than FINGERPRINT are ignored (RFC 8489 14.5).
std::optional<StunMessage> parse_stun(ByteView datagram);

// Whether the MESSAGE-INTEGRITY of a parsed message matches the key (the
// password for short-term credentials). False when there is none.
bool check_stun_integrity(ByteView datagram, const StunMessage& message, std::string_view key);

// Serialises the message; with a key it adds MESSAGE-INTEGRITY, with
// fingerprint a FINGERPRINT after it.
Bytes serialize_stun(const StunMessage& message, std::string_view integrity_key, bool fingerprint);

// CRC-32 of ISO 3309 (the FINGERPRINT's checksum before its XOR).
std::uint32_t crc32(ByteView data) noexcept;

}  // namespace rtc::impl
