/*
 * Accepts SDP texts and signal payloads by whitelist: one line that no rule knows refuses the
 * whole text. validate_p2p_signal checks the members of the payload and hands an SDP to
 * validate_sdp, which cuts it into lines. Each line goes first to classify_required and, when it
 * is of no required kind, to accept_optional. A text passes when each required kind was seen
 * exactly once; the order of the lines is not checked. The counters are locals of one call, so
 * calls do not affect each other.
 */
#include "direct/signal_validation.h"

#include <array>
#include <cstdint>

#include "foundation/signal_codecs.h"

namespace qor::direct {
namespace {

constexpr std::size_t max_sdp_bytes = 49152;
// Measured after the line end is cut off, so 2048 characters plus CR LF still pass.
constexpr std::size_t max_line_chars = 2048;
constexpr std::size_t max_lines = 256;
// Candidate lines also count towards max_lines.
constexpr std::size_t max_candidate_lines = 128;

// Plain comparisons do not depend on the locale, and a negative char simply matches nothing.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_token_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '+' || c == '/' || c == '_' ||
           c == '-';
}
bool is_hex(char c) { return is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// True for an empty text, so callers that need a character test the size themselves.
bool all_of(std::string_view text, bool (*pred)(char)) {
    for (char c : text)
        if (!pred(c)) return false;
    return true;
}

bool is_token(std::string_view text, std::size_t min, std::size_t max) {
    return text.size() >= min && text.size() <= max && all_of(text, is_token_char);
}

// 1..20 digits whose value fits 64 bits; the value, when wanted.
bool parse_digits(std::string_view text, std::uint64_t& value) {
    if (text.empty() || text.size() > 20 || !all_of(text, is_digit)) return false;
    value = 0;
    for (char c : text) {
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, because unsigned overflow would wrap silently. With
        // 18446744073709551616 the value is 1844674407370955161 when the last digit 6 comes, and
        // (UINT64_MAX - 6) / 10 is 1844674407370955160, so it is refused. A last digit of 5 raises
        // that bound by one and passes.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

bool digits_in(std::string_view text, std::uint64_t min, std::uint64_t max) {
    std::uint64_t value = 0;
    return parse_digits(text, value) && value >= min && value <= max;
}

// The separator is required so that a bare hex word such as "beef" is refused; "localhost" already
// fails at its first letter.
bool is_address(std::string_view text) {
    if (text.empty() || text.size() > 45) return false;
    bool separator = false;
    for (char c : text) {
        if (c == '.' || c == ':') separator = true;
        else if (!is_hex(c)) return false;
    }
    return separator;
}

bool is_origin(std::string_view rest) {
    auto f = split_words(rest);
    std::uint64_t v = 0;
    // Both numbers go through the same v, since only their being valid 64-bit values matters here.
    return f.size() == 6 && is_token(f[0], 1, 64) && parse_digits(f[1], v) && parse_digits(f[2], v) &&
           f[3] == "IN" && f[4] == "IP4" && f[5] == "127.0.0.1";
}

bool is_media(std::string_view rest) {
    auto f = split_words(rest);
    return f.size() == 4 && f[0] == "application" && digits_in(f[1], 1, 65535) && f[2] == "UDP/DTLS/SCTP" &&
           f[3] == "webrtc-datachannel";
}

bool is_connection(std::string_view rest) {
    auto f = split_words(rest);
    return f.size() == 3 && f[0] == "IN" && (f[1] == "IP4" || f[1] == "IP6") && is_address(f[2]);
}

bool is_fingerprint(std::string_view line) {
    constexpr std::string_view prefix = "a=fingerprint:sha-256 ";
    // The prefix has 22 characters, and 32 hex pairs joined by 31 colons have 95, together 117.
    // With the length fixed, the loop needs a colon at k = 2, 5, ... 92 and ends on a hex digit at
    // k = 94.
    if (line.size() != 117 || !line.starts_with(prefix)) return false;
    std::string_view hex = line.substr(prefix.size());
    for (std::size_t k = 0; k < hex.size(); ++k) {
        if (k % 3 == 2 ? hex[k] != ':' : !is_hex(hex[k])) return false;
    }
    return true;
}

// The values index the seen array, and required_count is both its size and the mark for "no
// required kind". A new kind needs its own branch in classify_required; without one its entry
// would stay false and every SDP would be refused.
enum Required : std::size_t {
    req_version, req_origin, req_session, req_timing, req_group, req_fingerprint, req_media, req_connection,
    req_mid, req_sctp_port, req_max_message, req_setup, req_ufrag, req_pwd, required_count
};

// Which required kind a line is, or required_count when it is none; false
// when it is of that kind but breaks its rule.
bool classify_required(std::string_view line, bool offer, std::size_t& kind) {
    kind = required_count;
    auto after = [&](std::string_view prefix) { return line.substr(prefix.size()); };
    // The comma operator stores the kind and then returns the comparison to its right. A line with
    // a required prefix but a wrong value, such as "v=1", therefore returns false at once and
    // never reaches the optional list.
    if (line.starts_with("v=")) return kind = req_version, line == "v=0";
    if (line.starts_with("o=")) return kind = req_origin, is_origin(after("o="));
    if (line.starts_with("s=")) return kind = req_session, line == "s=-";
    if (line.starts_with("t=")) return kind = req_timing, line == "t=0 0";
    if (line.starts_with("m=")) return kind = req_media, is_media(after("m="));
    if (line.starts_with("c=")) return kind = req_connection, is_connection(after("c="));
    if (line.starts_with("a=group:")) return kind = req_group, line == "a=group:BUNDLE 0";
    if (line.starts_with("a=fingerprint:")) return kind = req_fingerprint, is_fingerprint(line);
    if (line.starts_with("a=mid:")) return kind = req_mid, line == "a=mid:0";
    if (line.starts_with("a=sctp-port:")) return kind = req_sctp_port, digits_in(after("a=sctp-port:"), 1, 65535);
    if (line.starts_with("a=max-message-size:"))
        return kind = req_max_message, digits_in(after("a=max-message-size:"), 65536, 8388608);
    if (line.starts_with("a=setup:")) {
        kind = req_setup;
        // An offer leaves the DTLS role open with actpass, and the answer has to choose one side,
        // so neither accepts the other's values.
        return offer ? line == "a=setup:actpass" : (line == "a=setup:active" || line == "a=setup:passive");
    }
    if (line.starts_with("a=ice-ufrag:")) return kind = req_ufrag, is_token(after("a=ice-ufrag:"), 4, 256);
    if (line.starts_with("a=ice-pwd:")) return kind = req_pwd, is_token(after("a=ice-pwd:"), 22, 256);
    return true;
}

struct OptionalCounts {
    std::size_t msid = 0, ice_options = 0, candidates = 0, end_of_candidates = 0, sendrecv = 0;
};

// The counters are raised before the comparison, so a second occurrence makes 2 and fails. The
// three ice-options spellings share one counter: "trickle" followed by "ice2" is refused too.
bool accept_optional(std::string_view line, OptionalCounts& n) {
    if (line == "a=msid-semantic:WMS *") return ++n.msid <= 1;
    if (line == "a=ice-options:trickle" || line == "a=ice-options:ice2" || line == "a=ice-options:ice2 trickle")
        return ++n.ice_options <= 1;
    // Dropping "a=" leaves "candidate:...", the form a candidate payload also carries, so one
    // check serves both.
    if (line.starts_with("a=candidate:"))
        return ++n.candidates <= max_candidate_lines && qor::is_valid_ice_candidate(line.substr(2));
    if (line == "a=end-of-candidates") return ++n.end_of_candidates <= 1;
    if (line == "a=sendrecv") return ++n.sendrecv <= 1;
    return false;
}

bool validate_sdp_lines(std::string_view sdp, bool offer) {
    if (sdp.empty() || sdp.size() > max_sdp_bytes) return false;
    std::array<bool, required_count> seen{};
    OptionalCounts optional;
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < sdp.size()) {
        std::size_t end = sdp.find('\n', i);
        std::string_view line = sdp.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
        // A final line end puts i at the end of the text and stops the loop, so it does not
        // produce an empty last line.
        i = end == std::string_view::npos ? sdp.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.size() > max_line_chars || ++count > max_lines) return false;
        // Where char is signed, bytes from 0x80 up are negative and fail the first comparison;
        // where it is unsigned they fail the second. A CR left inside a line is refused here as
        // well.
        for (char c : line)
            if (c < 0x20 || c > 0x7E) return false;
        std::size_t kind = required_count;
        if (!classify_required(line, offer, kind)) return false;
        if (kind != required_count) {
            // Refusing a repeated kind also limits the SDP to one media section, since a second
            // "m=" line ends the check.
            if (seen[kind]) return false;
            seen[kind] = true;
        } else if (!accept_optional(line, optional)) {
            return false;
        }
    }
    for (bool s : seen)
        if (!s) return false;
    return true;
}

}  // namespace

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !is_space(text[i])) ++i;
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

bool validate_sdp(std::string_view sdp, bool offer) noexcept {
    try {
        return validate_sdp_lines(sdp, offer);
    } catch (...) {
        return false;  // only allocation can throw: a text that cannot be examined is refused
    }
}

bool validate_p2p_signal(const Json& payload) noexcept {
    try {
        if (!payload.is_object()) return false;
        const std::string* kind = payload.get("kind").string_ptr();
        const std::string* type = payload.get("signalType").string_ptr();
        if (!kind || *kind != "p2p.signal" || !type) return false;
        // The total is compared with the number of members looked up by name. When all of those
        // are present and the total matches, there is no room for an unknown extra member.
        std::size_t members = payload.as_object().size();
        if (*type == "offer" || *type == "answer") {
            const std::string* sdp = payload.get("sdp").string_ptr();
            return members == 3 && sdp && validate_sdp(*sdp, *type == "offer");
        }
        if (*type == "candidate") {
            const std::string* line = payload.get("candidate").string_ptr();
            const std::string* mid = payload.get("mid").string_ptr();
            return members == 4 && line && mid && *mid == "0" && qor::is_valid_ice_candidate(*line);
        }
        return false;
    } catch (...) {
        return false;
    }
}

}  // namespace qor::direct
