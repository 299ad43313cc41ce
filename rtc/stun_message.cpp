/*
 * Encodes and decodes STUN messages as flat byte buffers. parse_stun checks the header, walks the
 * attributes once into a StunMessage and records where MESSAGE-INTEGRITY starts.
 * check_stun_integrity then needs that offset together with the same datagram to recompute the
 * HMAC. serialize_stun appends the integrity and then the fingerprint last, because each covers
 * the bytes before it. The header's length field is among those covered bytes, so it has to hold
 * the right value before either checksum is computed.
 */
#include "rtc/stun_message.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>

namespace rtc::impl {
namespace {

enum Attribute : std::uint16_t {
    attr_mapped_address = 0x0001,
    attr_username = 0x0006,
    attr_message_integrity = 0x0008,
    attr_error_code = 0x0009,
    attr_unknown_attributes = 0x000A,
    attr_xor_mapped_address = 0x0020,
    attr_priority = 0x0024,
    attr_use_candidate = 0x0025,
    attr_software = 0x8022,
    attr_fingerprint = 0x8028,
    attr_ice_controlled = 0x8029,
    attr_ice_controlling = 0x802A,
};

constexpr std::uint32_t fingerprint_xor = 0x5354554e;  // RFC 8489 14.7
constexpr std::size_t integrity_size = 20;            // HMAC-SHA1, RFC 8489 14.5
constexpr std::size_t max_username = 513;             // RFC 8489 14.3
constexpr std::size_t max_reason = 763;               // RFC 8489 14.8

// These readers take big-endian values and check no bounds; the caller must already know that the
// bytes are there.
std::uint16_t read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t read32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
std::uint64_t read64(const std::uint8_t* p) { return static_cast<std::uint64_t>(read32(p)) << 32 | read32(p + 4); }

void put16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void put32(Bytes& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v >> 16));
    put16(out, static_cast<std::uint16_t>(v));
}
// Overwrites two bytes that already exist; used to patch the length field at offset 2 once the
// size is known.
void set16(Bytes& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<std::uint8_t>(v >> 8);
    out[at + 1] = static_cast<std::uint8_t>(v);
}

// Spreads the method's bits around the two class bits; parse_stun reverses it. A Binding success
// has class 2 and method 1, so 2 << 7 gives 0x0100 and the type is 0x0101; an error response gives
// 0x0111.
std::uint16_t message_type(StunClass c, std::uint16_t method) {
    unsigned cls = static_cast<unsigned>(c);
    // RFC 8489 5: the class bits sit at positions 4 and 8 of the method.
    return static_cast<std::uint16_t>((method & 0x000F) | (method & 0x0070) << 1 | (method & 0x0F80) << 2 |
                                      (cls & 1) << 4 | (cls & 2) << 7);
}

// Reads a MAPPED-ADDRESS or XOR-MAPPED-ADDRESS value: an ignored byte, the family, the port, then
// the address. The length must fit the family exactly, 8 bytes for IPv4 or 20 for IPv6.
std::optional<SocketAddress> read_address(const std::uint8_t* p, std::size_t length, bool xored,
                                          const TransactionId& id) {
    if (length < 4) return std::nullopt;
    SocketAddress address;
    std::uint8_t family = p[1];
    std::uint16_t port = read16(p + 2);
    std::uint8_t mask[16];
    // The mask is the magic cookie followed by the transaction id. IPv4 uses only the cookie part:
    // e1 12 a6 43 becomes c0 00 02 01, which is 192.0.2.1.
    mask[0] = 0x21, mask[1] = 0x12, mask[2] = 0xA4, mask[3] = 0x42;
    std::memcpy(mask + 4, id.data(), 12);
    if (family == 0x01) {
        if (length != 8) return std::nullopt;
        address.family = AddressFamily::ipv4;
    } else if (family == 0x02) {
        if (length != 20) return std::nullopt;
        address.family = AddressFamily::ipv6;
    } else {
        return std::nullopt;
    }
    for (std::size_t k = 0; k < address.byte_count(); ++k)
        address.bytes[k] = static_cast<std::uint8_t>(p[4 + k] ^ (xored ? mask[k] : 0));
    // The port is masked with the upper half of the cookie: 0xa147 ^ 0x2112 is 0x8055, or 32853.
    address.port = xored ? static_cast<std::uint16_t>(port ^ 0x2112) : port;
    return address;
}

// The length written excludes the padding: a 9-byte value is recorded as 9 and followed by three
// zero bytes. Padding by the size of the whole buffer works because the header is 20 bytes and
// every attribute ends on a multiple of four.
void put_attribute(Bytes& out, std::uint16_t type, const void* data, std::size_t length) {
    put16(out, type);
    put16(out, static_cast<std::uint16_t>(length));
    const auto* p = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), p, p + length);
    while (out.size() % 4) out.push_back(0);
}

// The inverse of read_address with xored set. The id must be the one in the message header, or the
// reader unmasks an IPv6 address wrongly.
void put_xor_address(Bytes& out, const SocketAddress& address, const TransactionId& id) {
    Bytes value;
    value.push_back(0);
    value.push_back(address.family == AddressFamily::ipv4 ? 0x01 : 0x02);
    put16(value, static_cast<std::uint16_t>(address.port ^ 0x2112));
    std::uint8_t mask[16] = {0x21, 0x12, 0xA4, 0x42};
    std::memcpy(mask + 4, id.data(), 12);
    for (std::size_t k = 0; k < address.byte_count(); ++k)
        value.push_back(static_cast<std::uint8_t>(address.bytes[k] ^ mask[k]));
    put_attribute(out, attr_xor_mapped_address, value.data(), value.size());
}

std::array<std::uint8_t, integrity_size> hmac_sha1(std::string_view key, const std::uint8_t* data, std::size_t size) {
    std::array<std::uint8_t, integrity_size> out{};
    unsigned length = 0;
    // SHA-1 yields 20 bytes, exactly the size of out.
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data, size, out.data(), &length);
    return out;
}

}  // namespace

std::uint32_t crc32(ByteView data) noexcept {
    // Built on the first call; initialisation of a function-local static is thread-safe. Each
    // entry is the effect of one byte pushed through the reflected polynomial bit by bit, so the
    // loop below needs one look-up per byte.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

bool looks_like_stun(ByteView d) noexcept {
    // The size test must come first, as the reads after it reach into the header. The length is a
    // multiple of four because attributes are padded to that.
    return d.size() >= stun_header_size && d[0] < 4 && read32(d.data() + 4) == stun_magic_cookie &&
           read16(d.data() + 2) % 4 == 0;
}

std::optional<StunMessage> parse_stun(ByteView d) {
    if (!looks_like_stun(d)) return std::nullopt;
    std::size_t length = read16(d.data() + 2);
    // The datagram must hold exactly one message, with neither missing nor trailing bytes.
    if (stun_header_size + length != d.size()) return std::nullopt;
    StunMessage m;
    std::uint16_t type = read16(d.data());
    // Closes the gaps that the class bits leave in the type, undoing message_type: 0x0101 gives
    // method 1 and class 2.
    m.method = static_cast<std::uint16_t>((type & 0x000F) | (type & 0x00E0) >> 1 | (type & 0x3E00) >> 2);
    m.message_class = static_cast<StunClass>((type >> 4 & 1) | (type >> 7 & 2));
    std::memcpy(m.transaction_id.data(), d.data() + 8, 12);

    std::size_t at = stun_header_size;
    while (at < d.size()) {
        // Each comparison subtracts from the remaining size instead of adding to an offset, so a
        // large length cannot wrap past the check.
        if (d.size() - at < 4) return std::nullopt;
        std::uint16_t attr = read16(d.data() + at);
        std::size_t alen = read16(d.data() + at + 2);
        std::size_t value = at + 4;
        if (alen > d.size() - value) return std::nullopt;
        // Rounds up to a multiple of four, so 9 becomes 12. The value keeps its true length while
        // the walk advances by the padded one.
        std::size_t padded = (alen + 3) & ~std::size_t{3};
        if (padded > d.size() - value) return std::nullopt;
        const std::uint8_t* p = d.data() + value;

        // Tested before the integrity skip below, since a FINGERPRINT is still read after
        // MESSAGE-INTEGRITY.
        if (attr == attr_fingerprint) {
            // Must be the last attribute and match.
            if (alen != 4 || value + 4 != d.size()) return std::nullopt;
            // The CRC covers everything before this attribute, including a header length that
            // already counts the fingerprint's own 8 bytes.
            if ((crc32(d.first(at)) ^ fingerprint_xor) != read32(p)) return std::nullopt;
            m.has_fingerprint = true;
            break;
        }
        // Attributes here lie outside the HMAC, so their values are not stored, and unknown ones
        // are not added to unknown_required either.
        if (m.integrity_offset) {  // only FINGERPRINT may follow MESSAGE-INTEGRITY
            at = value + padded;
            continue;
        }
        switch (attr) {
        case attr_mapped_address:
            m.mapped_address = read_address(p, alen, false, m.transaction_id);
            if (!m.mapped_address) return std::nullopt;
            break;
        case attr_xor_mapped_address:
            m.xor_mapped_address = read_address(p, alen, true, m.transaction_id);
            if (!m.xor_mapped_address) return std::nullopt;
            break;
        case attr_username:
            if (alen > max_username) return std::nullopt;
            m.username.emplace(reinterpret_cast<const char*>(p), alen);
            break;
        case attr_software:
            if (alen > max_username) return std::nullopt;
            m.software.emplace(reinterpret_cast<const char*>(p), alen);
            break;
        case attr_message_integrity:
            if (alen != integrity_size) return std::nullopt;
            // Only the position is kept, as the key is not known here; a parsed message is not
            // authenticated until check_stun_integrity returns true.
            m.integrity_offset = at;
            break;
        case attr_error_code: {
            if (alen < 4 || alen - 4 > max_reason) return std::nullopt;
            // The code travels as a hundreds digit and a remainder: 487 arrives as 4 and 87.
            // Classes outside 3 to 6 refuse the whole message.
            unsigned cls = p[2] & 0x07, number = p[3];
            if (cls < 3 || cls > 6 || number > 99) return std::nullopt;
            m.error_code = static_cast<std::uint16_t>(cls * 100 + number);
            m.error_reason.assign(reinterpret_cast<const char*>(p + 4), alen - 4);
            break;
        }
        case attr_priority:
            if (alen != 4) return std::nullopt;
            m.priority = read32(p);
            break;
        case attr_use_candidate:
            if (alen != 0) return std::nullopt;
            m.use_candidate = true;
            break;
        case attr_ice_controlled:
            if (alen != 8) return std::nullopt;
            m.ice_controlled = read64(p);
            break;
        case attr_ice_controlling:
            if (alen != 8) return std::nullopt;
            m.ice_controlling = read64(p);
            break;
        // Recognised but not stored; without this case its type, below 0x8000, would be reported
        // as unknown.
        case attr_unknown_attributes:
            break;
        default:
            // RFC 8489 14: 0x0000-0x7FFF are comprehension-required.
            if (attr < 0x8000) m.unknown_required.push_back(attr);
            break;
        }
        at = value + padded;
    }
    return m;
}

// The datagram must be the one the message was parsed from, because the offset is only meaningful
// in those bytes.
bool check_stun_integrity(ByteView d, const StunMessage& m, std::string_view key) {
    if (!m.integrity_offset || *m.integrity_offset + 4 + integrity_size > d.size()) return false;
    std::size_t offset = *m.integrity_offset;
    // The length field counts up to and including MESSAGE-INTEGRITY (RFC 8489 14.5).
    Bytes covered(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(offset));
    // The sender computed the HMAC before adding a FINGERPRINT, so the received length may be 8
    // too large. In the RFC 5769 request the attribute starts at 76, and the 88 in the header
    // becomes 76 + 24 - 20 = 80. The change is made on a copy, leaving the datagram as it was.
    set16(covered, 2, static_cast<std::uint16_t>(offset + 4 + integrity_size - stun_header_size));
    auto mac = hmac_sha1(key, covered.data(), covered.size());
    const std::uint8_t* received = d.data() + offset + 4;
    // Constant time: the password is the secret here.
    std::uint8_t diff = 0;
    // Collects the differing bits of all 20 bytes and never leaves early.
    for (std::size_t k = 0; k < integrity_size; ++k) diff |= static_cast<std::uint8_t>(mac[k] ^ received[k]);
    return diff == 0;
}

Bytes serialize_stun(const StunMessage& m, std::string_view key, bool fingerprint) {
    Bytes out;
    out.reserve(128);
    put16(out, message_type(m.message_class, m.method));
    // A placeholder for the length, patched below as the message grows.
    put16(out, 0);
    put32(out, stun_magic_cookie);
    out.insert(out.end(), m.transaction_id.begin(), m.transaction_id.end());

    if (m.username) put_attribute(out, attr_username, m.username->data(), m.username->size());
    if (m.error_code) {
        // Two zero bytes, then the hundreds and the remainder, the split that parse_stun joins
        // again.
        Bytes value{0, 0, static_cast<std::uint8_t>(*m.error_code / 100), static_cast<std::uint8_t>(*m.error_code % 100)};
        value.insert(value.end(), m.error_reason.begin(), m.error_reason.end());
        put_attribute(out, attr_error_code, value.data(), value.size());
    }
    if (m.xor_mapped_address) put_xor_address(out, *m.xor_mapped_address, m.transaction_id);
    if (m.priority) {
        std::uint8_t v[4] = {static_cast<std::uint8_t>(*m.priority >> 24), static_cast<std::uint8_t>(*m.priority >> 16),
                             static_cast<std::uint8_t>(*m.priority >> 8), static_cast<std::uint8_t>(*m.priority)};
        put_attribute(out, attr_priority, v, 4);
    }
    auto put64 = [&](std::uint16_t type, std::uint64_t value) {
        std::uint8_t v[8];
        for (int k = 0; k < 8; ++k) v[k] = static_cast<std::uint8_t>(value >> (56 - 8 * k));
        put_attribute(out, type, v, 8);
    };
    if (m.ice_controlling) put64(attr_ice_controlling, *m.ice_controlling);
    if (m.ice_controlled) put64(attr_ice_controlled, *m.ice_controlled);
    // Has no value; its presence alone is the flag.
    if (m.use_candidate) put_attribute(out, attr_use_candidate, nullptr, 0);
    if (m.software) put_attribute(out, attr_software, m.software->data(), m.software->size());

    if (!key.empty()) {
        // The length must count the integrity attribute (4 + 20 bytes) before it is appended, as
        // check_stun_integrity assumes the same value.
        set16(out, 2, static_cast<std::uint16_t>(out.size() + 4 + integrity_size - stun_header_size));
        auto mac = hmac_sha1(key, out.data(), out.size());
        put_attribute(out, attr_message_integrity, mac.data(), mac.size());
    }
    if (fingerprint) {
        // Likewise counts the fingerprint's 8 bytes first. It must follow the integrity step,
        // because the CRC covers that attribute too and parse_stun accepts a fingerprint only at
        // the very end.
        set16(out, 2, static_cast<std::uint16_t>(out.size() + 8 - stun_header_size));
        std::uint32_t crc = crc32(out) ^ fingerprint_xor;
        std::uint8_t v[4] = {static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                             static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)};
        put_attribute(out, attr_fingerprint, v, 4);
    }
    // With neither checksum this sets the length for the first time; otherwise it writes the same
    // value again.
    set16(out, 2, static_cast<std::uint16_t>(out.size() - stun_header_size));
    return out;
}

}  // namespace rtc::impl
