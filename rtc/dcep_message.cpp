/*
 * Builds and reads the message that opens a channel: a 12-byte head with big-endian numbers, then
 * the label and the protocol. The encoder writes the fields in the order in which the parser picks
 * them out by offset, so the two must change together, along with the head's size.
 */
#include "rtc/dcep_message.h"

namespace rtc::impl {
namespace {

constexpr std::size_t open_header = 12;

void put16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

std::uint16_t get16(ByteView in, std::size_t at) { return static_cast<std::uint16_t>(in[at] << 8 | in[at + 1]); }

bool known_type(std::uint8_t type) {
    switch (type) {
    case 0x00: case 0x01: case 0x02: case 0x80: case 0x81: case 0x82:
        return true;
    default:
        return false;
    }
}

}  // namespace

Bytes DcepOpen::encode() const {
    Bytes out;
    out.reserve(open_header + label.size() + protocol.size());
    out.push_back(dcep_open_type);
    out.push_back(static_cast<std::uint8_t>(channel_type));
    put16(out, priority);
    put16(out, static_cast<std::uint16_t>(reliability_parameter >> 16));
    put16(out, static_cast<std::uint16_t>(reliability_parameter));
    put16(out, static_cast<std::uint16_t>(label.size()));
    put16(out, static_cast<std::uint16_t>(protocol.size()));
    out.insert(out.end(), label.begin(), label.end());
    out.insert(out.end(), protocol.begin(), protocol.end());
    return out;
}

std::optional<DcepOpen> parse_dcep_open(ByteView message) {
    if (message.size() < open_header || message[0] != dcep_open_type || !known_type(message[1])) return std::nullopt;
    DcepOpen open;
    open.channel_type = static_cast<DcepChannelType>(message[1]);
    open.priority = get16(message, 2);
    // Widened to 32 bits before the shift, so a high half of 0x8000 or more does not run into the
    // sign of an int; bytes 00 01 00 02 give 65538.
    open.reliability_parameter = std::uint32_t{get16(message, 4)} << 16 | get16(message, 6);
    std::size_t label_length = get16(message, 8), protocol_length = get16(message, 10);
    // An exact match refuses both cut and trailing bytes and keeps the two assigns below inside
    // the message.
    if (message.size() != open_header + label_length + protocol_length) return std::nullopt;
    const char* text = reinterpret_cast<const char*>(message.data()) + open_header;
    open.label.assign(text, label_length);
    open.protocol.assign(text + label_length, protocol_length);
    return open;
}

}  // namespace rtc::impl
