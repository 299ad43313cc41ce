// The datagrams of the UDP screen relay, without the cipher: the 21-byte
// header ("VLNU", the session token, the sender's type) that is the whole of
// a hello and of an acknowledgement and the authenticated data of a media
// datagram; the 13-byte fragment record that a media datagram seals; and how
// a frame is cut into chunks. Pure; nothing here throws on outside input.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qor::udp {

inline constexpr std::size_t kTokenSize = 16;
inline constexpr std::size_t kHeaderSize = 21;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kRecordHeaderSize = 13;
inline constexpr std::size_t kChunkSize = 1150;
inline constexpr std::size_t kMaxFragments = 65535;
// Header, nonce, record header, a full chunk and the tag.
inline constexpr std::size_t kMaxMediaDatagram = kHeaderSize + kNonceSize + kRecordHeaderSize + kChunkSize + kTagSize;
// What the receiver reads at most; a longer datagram is dropped.
inline constexpr std::size_t kReceiveBufferSize = 1400;
// Header, nonce, an empty chunk's record and the tag.
inline constexpr std::size_t kMinMediaDatagram = kHeaderSize + kNonceSize + kRecordHeaderSize + kTagSize;
inline constexpr std::uint8_t kRecordVersion = 1;

inline constexpr std::uint8_t kTypeAck = 0;
inline constexpr std::uint8_t kTypeHost = 1;
inline constexpr std::uint8_t kTypeViewer = 2;

using Token = std::array<std::uint8_t, kTokenSize>;
using Header = std::array<std::uint8_t, kHeaderSize>;

Header encode_header(const Token& token, std::uint8_t type) noexcept;

// What a received datagram is for a side that holds `token`.
enum class DatagramKind { ignored, ack, media };
struct Classified {
    DatagramKind kind = DatagramKind::ignored;
    std::uint8_t type = 0;
    // Media only: views into the datagram.
    std::span<const std::uint8_t> header;
    std::span<const std::uint8_t> nonce;
    std::span<const std::uint8_t> sealed;  // ciphertext followed by the tag
};
// Shorter than a header, another magic or another token: ignored. Type 0:
// an acknowledgement (what follows the header does not matter). Media only
// for `media_type` and at least kMinMediaDatagram bytes.
Classified classify_datagram(std::span<const std::uint8_t> datagram, const Token& token,
                             std::uint8_t media_type) noexcept;

struct FragmentHeader {
    std::uint32_t frame_id = 0;
    std::uint16_t index = 0;
    std::uint16_t count = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

std::vector<std::uint8_t> encode_fragment_record(const FragmentHeader& header, std::span<const std::uint8_t> chunk);

struct Fragment {
    FragmentHeader header;
    std::span<const std::uint8_t> chunk;  // a view into the plaintext
};
// A record of at least 13 bytes with version 1; the chunk is the rest.
std::optional<Fragment> parse_fragment_record(std::span<const std::uint8_t> plaintext) noexcept;

// Fragments of a frame of `size` bytes, or nothing when the frame is empty
// or needs more than 65535.
std::optional<std::uint16_t> fragment_count(std::size_t size) noexcept;
// The index-th chunk of the frame (the last may be shorter).
std::span<const std::uint8_t> fragment_chunk(std::span<const std::uint8_t> frame, std::uint16_t index) noexcept;

}  // namespace qor::udp
