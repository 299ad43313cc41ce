// p2p.wan: the small message family on "control" that proves the direct
// path alive (ping and echo) and acknowledges completed screen messages
// (frame). Exactly five members; the sequence is a decimal string because
// JSON numbers cannot carry every 64-bit value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qor::direct {

enum class WanKind : int { not_wan = 0, malformed = 1, ping = 2, echo = 3, frame = 4 };

struct WanMessage {
    WanKind kind = WanKind::not_wan;
    std::string nonce;
    std::uint64_t sequence = 0;
};

// Longer control texts are never p2p.wan messages.
inline constexpr std::size_t wan_message_limit = 512;

// Empty when the kind is not ping, echo or frame, the nonce is not 32
// lower-case hex characters or the sequence is 0.
std::string make_wan_message(WanKind kind, std::string_view nonce, std::uint64_t sequence);

WanMessage parse_wan_message(std::string_view text) noexcept;

}  // namespace qor::direct
