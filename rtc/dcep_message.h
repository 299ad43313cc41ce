// The Data Channel Establishment Protocol's two messages (RFC 8832 5),
// carried on the channel's own stream with payload type 50, and the
// payload types of the channels' messages (RFC 8831 8).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "rtc/stun_message.h"

namespace rtc::impl {

constexpr std::uint32_t ppid_dcep = 50;
constexpr std::uint32_t ppid_string = 51;
constexpr std::uint32_t ppid_binary = 53;
constexpr std::uint32_t ppid_string_empty = 56;
constexpr std::uint32_t ppid_binary_empty = 57;

// RFC 8832 5.1 channel types: bit 7 unordered, low bits the reliability.
enum class DcepChannelType : std::uint8_t {
    reliable = 0x00,
    partial_reliable_rexmit = 0x01,
    partial_reliable_timed = 0x02,
    reliable_unordered = 0x80,
    partial_reliable_rexmit_unordered = 0x81,
    partial_reliable_timed_unordered = 0x82,
};

struct DcepOpen {
    DcepChannelType channel_type = DcepChannelType::reliable;
    std::uint16_t priority = 0;
    std::uint32_t reliability_parameter = 0;  // retransmissions or milliseconds
    std::string label;
    std::string protocol;

    bool unordered() const { return static_cast<std::uint8_t>(channel_type) & 0x80; }
    Bytes encode() const;
};

constexpr std::uint8_t dcep_open_type = 0x03;
constexpr std::uint8_t dcep_ack_type = 0x02;

// A DATA_CHANNEL_OPEN; nothing for anything else (lengths that do not add
// up, an unknown channel type).
std::optional<DcepOpen> parse_dcep_open(ByteView message);
inline bool is_dcep_ack(ByteView message) { return message.size() == 1 && message[0] == dcep_ack_type; }
inline Bytes dcep_ack() { return Bytes{dcep_ack_type}; }

}  // namespace rtc::impl
