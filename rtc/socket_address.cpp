/*
 * Converts between numeric address text and SocketAddress, and classifies addresses by their
 * leading or trailing bytes. from_numeric picks a parser by whether the text holds a colon. Both
 * parsers must consume the whole text and give bytes in network order, or nothing at all. ip_text
 * goes the other way, rebuilding the eight 16-bit groups from the bytes before it shortens them.
 * No state is kept between calls.
 */
#include "rtc/socket_address.h"

#include <algorithm>
#include <cstdio>

namespace rtc::impl {
namespace {

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) {
    std::array<std::uint8_t, 4> out{};
    std::size_t part = 0;
    std::size_t i = 0;
    while (part < 4) {
        std::size_t start = i;
        unsigned value = 0;
        // Stopping after three digits keeps value at 999 or less; a fourth digit is then met where
        // a dot or the end must stand, and the text is refused.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
        }
        std::size_t digits = i - start;
        // A lone "0" passes, but "01" is refused, since other readers may take a leading zero as
        // octal.
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
        out[part++] = static_cast<std::uint8_t>(value);
        if (part < 4) {
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
    }
    // Four parts are read by now, so leftover text such as the ".5" of "1.2.3.4.5" fails here.
    if (i != text.size()) return std::nullopt;
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Collects the written groups in order and remembers in gap how many came before "::"; the zeros
// are put in only at the end, once the count is known.
std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text) {
    std::array<std::uint16_t, 8> groups{};
    int count = 0;
    int gap = -1;  // index where "::" stands
    std::size_t i = 0;
    if (text.size() >= 2 && text[0] == ':' && text[1] == ':') {
        gap = 0;
        i = 2;
        if (i == text.size()) return std::array<std::uint8_t, 16>{};
    } else if (!text.empty() && text[0] == ':') {
        return std::nullopt;
    }
    while (i < text.size()) {
        if (count >= 8) return std::nullopt;
        // A dotted quad may close the address.
        std::size_t end = text.find(':', i);
        std::string_view group = text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
        if (end == std::string_view::npos && group.find('.') != std::string_view::npos) {
            auto v4 = parse_ipv4(group);
            // The quad fills two groups, so at most six may come before it.
            if (!v4 || count > 6) return std::nullopt;
            groups[count++] = static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]);
            groups[count++] = static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]);
            i = text.size();
            break;
        }
        // An empty group here means a stray colon, as in ":::"; the limit of four digits keeps
        // value within 16 bits.
        if (group.empty() || group.size() > 4) return std::nullopt;
        unsigned value = 0;
        for (char c : group) {
            int h = hex_value(c);
            if (h < 0) return std::nullopt;
            value = value << 4 | static_cast<unsigned>(h);
        }
        groups[count++] = static_cast<std::uint16_t>(value);
        if (end == std::string_view::npos) {
            i = text.size();
            break;
        }
        i = end + 1;
        // i is just past one colon, so another one here makes "::". A second "::" is refused
        // because the zeros could not be shared out unambiguously.
        if (i < text.size() && text[i] == ':') {
            if (gap >= 0) return std::nullopt;
            gap = count;
            ++i;
        } else if (i == text.size()) {
            return std::nullopt;  // a single trailing colon
        }
    }
    if (gap < 0 && count != 8) return std::nullopt;
    // With eight groups written, "::" would stand for nothing, so it must replace at least one
    // group.
    if (gap >= 0 && count > 7) return std::nullopt;
    std::array<std::uint16_t, 8> full{};
    if (gap < 0) {
        full = groups;
    } else {
        // Groups after the gap move to the right end. For "fe80::1:2", gap is 1 and count 3, so
        // tail is 2: fe80 stays at index 0, and 1 and 2 land at 6 and 7.
        int tail = count - gap;
        for (int k = 0; k < gap; ++k) full[k] = groups[k];
        for (int k = 0; k < tail; ++k) full[8 - tail + k] = groups[gap + k];
    }
    std::array<std::uint8_t, 16> out{};
    for (int k = 0; k < 8; ++k) {
        out[2 * k] = static_cast<std::uint8_t>(full[k] >> 8);
        out[2 * k + 1] = static_cast<std::uint8_t>(full[k] & 0xff);
    }
    return out;
}

}  // namespace

std::optional<SocketAddress> SocketAddress::from_numeric(std::string_view ip, std::uint16_t port) {
    SocketAddress address;
    address.port = port;
    if (ip.find(':') == std::string_view::npos) {
        auto v4 = parse_ipv4(ip);
        if (!v4) return std::nullopt;
        // The other twelve bytes stay zero, which the defaulted operator== relies on, as it
        // compares all sixteen.
        std::copy(v4->begin(), v4->end(), address.bytes.begin());
        return address;
    }
    auto v6 = parse_ipv6(ip);
    if (!v6) return std::nullopt;
    address.family = AddressFamily::ipv6;
    address.bytes = *v6;
    return address;
}

std::string SocketAddress::ip_text() const {
    char buffer[64];
    if (family == AddressFamily::ipv4) {
        std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
        return buffer;
    }
    std::array<unsigned, 8> groups{};
    for (int k = 0; k < 8; ++k) groups[k] = static_cast<unsigned>(bytes[2 * k] << 8 | bytes[2 * k + 1]);
    // RFC 5952 4.2: the longest run of two or more zero groups becomes "::".
    int best_start = -1, best_len = 0;
    for (int k = 0; k < 8;) {
        if (groups[k] != 0) {
            ++k;
            continue;
        }
        int start = k;
        while (k < 8 && groups[k] == 0) ++k;
        // The strict comparison keeps the first of equally long runs: 2001:db8:0:0:1:0:0:1 becomes
        // 2001:db8::1:0:0:1.
        if (k - start > best_len && k - start >= 2) {
            best_start = start;
            best_len = k - start;
        }
    }
    std::string text;
    for (int k = 0; k < 8; ++k) {
        if (k == best_start) {
            text += "::";
            // The loop's own ++k adds the last step over the run.
            k += best_len - 1;
            continue;
        }
        // After "::" the text already ends in a colon, so no second separator is added.
        if (!text.empty() && text.back() != ':') text += ':';
        std::snprintf(buffer, sizeof buffer, "%x", groups[k]);
        text += buffer;
    }
    return text;
}

bool SocketAddress::is_loopback() const noexcept {
    if (family == AddressFamily::ipv4) return bytes[0] == 127;
    for (int k = 0; k < 15; ++k)
        if (bytes[k] != 0) return false;
    return bytes[15] == 1;
}

bool SocketAddress::is_link_local() const noexcept {
    if (family == AddressFamily::ipv4) return bytes[0] == 169 && bytes[1] == 254;
    // The mask keeps the top two bits of the second byte, so the prefix is fe80::/10, fe80 through
    // febf.
    return bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
}

bool SocketAddress::is_unspecified() const noexcept {
    for (std::size_t k = 0; k < byte_count(); ++k)
        if (bytes[k] != 0) return false;
    return true;
}

}  // namespace rtc::impl
