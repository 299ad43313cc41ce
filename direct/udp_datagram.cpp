/*
 * Builds and reads the plain parts of the relay's datagrams and cuts frames into chunks. A sender
 * takes fragment_count, then fragment_chunk for each index, and wraps each chunk with
 * encode_fragment_record; a receiver runs classify_datagram first and parse_fragment_record on the
 * opened plaintext. Parsed results are views, valid only while the input buffer lives.
 */
#include "direct/udp_datagram.h"

#include <algorithm>
#include <cstring>

namespace qor::udp {
namespace {

constexpr std::uint8_t kMagic[4] = {'V', 'L', 'N', 'U'};

// High byte first: 0x1234 becomes 0x12, 0x34. get16 reads the same order.
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

std::uint16_t get16(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

// Magic at 0 to 3, token at 4 to 19, type at 20.
Header encode_header(const Token& token, std::uint8_t type) noexcept {
    Header header{};
    std::memcpy(header.data(), kMagic, 4);
    std::memcpy(header.data() + 4, token.data(), kTokenSize);
    header[20] = type;
    return header;
}

Classified classify_datagram(std::span<const std::uint8_t> datagram, const Token& token,
                             std::uint8_t media_type) noexcept {
    Classified out;
    // The size test comes first, since the comparisons and the read of byte 20 rely on it.
    if (datagram.size() < kHeaderSize || std::memcmp(datagram.data(), kMagic, 4) != 0 ||
        std::memcmp(datagram.data() + 4, token.data(), kTokenSize) != 0) {
        return out;
    }
    out.type = datagram[20];
    if (out.type == kTypeAck) {
        out.kind = DatagramKind::ack;
        return out;
    }
    // The minimum is 21 + 12 + 13 + 16 = 62 bytes, so sealed has at least 29. An ignored datagram
    // may still carry its type in out.
    if (out.type != media_type || datagram.size() < kMinMediaDatagram) return out;
    out.kind = DatagramKind::media;
    out.header = datagram.first(kHeaderSize);
    out.nonce = datagram.subspan(kHeaderSize, kNonceSize);
    out.sealed = datagram.subspan(kHeaderSize + kNonceSize);
    return out;
}

std::vector<std::uint8_t> encode_fragment_record(const FragmentHeader& header, std::span<const std::uint8_t> chunk) {
    std::vector<std::uint8_t> out;
    out.reserve(kRecordHeaderSize + chunk.size());
    out.push_back(kRecordVersion);
    put16(out, static_cast<std::uint16_t>(header.frame_id >> 16));
    put16(out, static_cast<std::uint16_t>(header.frame_id));
    put16(out, header.index);
    put16(out, header.count);
    put16(out, header.width);
    put16(out, header.height);
    out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

// Checks length and version only; index, count and dimensions are passed on as read.
std::optional<Fragment> parse_fragment_record(std::span<const std::uint8_t> plaintext) noexcept {
    if (plaintext.size() < kRecordHeaderSize || plaintext[0] != kRecordVersion) return std::nullopt;
    const std::uint8_t* p = plaintext.data();
    Fragment f;
    // Widened before the shift, because a promoted 16-bit value of 0x8000 or more would not fit an
    // int afterwards.
    f.header.frame_id = (static_cast<std::uint32_t>(get16(p + 1)) << 16) | get16(p + 3);
    f.header.index = get16(p + 5);
    f.header.count = get16(p + 7);
    f.header.width = get16(p + 9);
    f.header.height = get16(p + 11);
    f.chunk = plaintext.subspan(kRecordHeaderSize);
    return f;
}

std::optional<std::uint16_t> fragment_count(std::size_t size) noexcept {
    if (size == 0) return std::nullopt;
    // Rounds up: 1150 bytes give 2299 / 1150 = 1, and 1151 give 2300 / 1150 = 2.
    const std::size_t count = (size + kChunkSize - 1) / kChunkSize;
    if (count > kMaxFragments) return std::nullopt;
    return static_cast<std::uint16_t>(count);
}

std::span<const std::uint8_t> fragment_chunk(std::span<const std::uint8_t> frame, std::uint16_t index) noexcept {
    const std::size_t begin = static_cast<std::size_t>(index) * kChunkSize;
    // Keeps the subtraction below from wrapping. For 2500 bytes, index 2 starts at 2300 and gets
    // 200 bytes; index 3 starts at 3450 and gets none.
    if (begin >= frame.size()) return {};
    return frame.subspan(begin, std::min(kChunkSize, frame.size() - begin));
}

}  // namespace qor::udp
