/*
 * Reads session description text into fields and writes such fields back as text. The parsing
 * constructor cuts the text into lines, walks them once while tracking which media section it is
 * in, and checks the required parts only after the walk, because their lines may come in different
 * orders. make_local fills the same fields from the caller's values without those checks.
 * generateSdp prints the fields in one fixed order, so lines the parser skipped do not come back.
 */
#include "rtc/description.h"

#include <charconv>
#include <cstdio>
#include <stdexcept>

namespace rtc {
namespace {

// The views point into sdp, which must outlive them. Both CRLF and bare LF end a line, a last line
// needs no ending, and empty lines are dropped.
std::vector<std::string_view> split_lines(std::string_view sdp) {
    std::vector<std::string_view> lines;
    std::size_t i = 0;
    while (i < sdp.size()) {
        std::size_t end = sdp.find('\n', i);
        std::string_view line = sdp.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.push_back(line);
        if (end == std::string_view::npos) break;
        i = end + 1;
    }
    return lines;
}

// Takes the text only as a whole: for a 16-bit T, an empty text, 80x and 70000 all give nothing.
template <typename T>
std::optional<T> number(std::string_view text) {
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<Sha256Fingerprint> parse_fingerprint(std::string_view value) {
    std::size_t space = value.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string algorithm(value.substr(0, space));
    // Setting bit 0x20 lowers ASCII letters and leaves digits and the hyphen as they are, so
    // SHA-256 matches too.
    for (char& c : algorithm) c = static_cast<char>(c | 0x20);
    if (algorithm != "sha-256") return std::nullopt;
    std::string_view hex = value.substr(space + 1);
    while (!hex.empty() && hex.front() == ' ') hex.remove_prefix(1);
    // 32 pairs of digits and 31 colons make 95 characters; this exact length keeps the fixed
    // offsets below in range.
    if (hex.size() != 32 * 3 - 1) return std::nullopt;
    Sha256Fingerprint out{};
    for (std::size_t k = 0; k < 32; ++k) {
        if (k > 0 && hex[k * 3 - 1] != ':') return std::nullopt;
        unsigned byte = 0;
        auto [end, error] = std::from_chars(hex.data() + k * 3, hex.data() + k * 3 + 2, byte, 16);
        // A pair such as 4: parses as one digit, so the end is checked as well.
        if (error != std::errc{} || end != hex.data() + k * 3 + 2) return std::nullopt;
        out[k] = static_cast<std::uint8_t>(byte);
    }
    return out;
}

}  // namespace

std::optional<Description::Type> Description::parse_type(std::string_view text) {
    if (text == "offer") return Type::Offer;
    if (text == "answer") return Type::Answer;
    if (text == "pranswer") return Type::Pranswer;
    if (text == "rollback") return Type::Rollback;
    return std::nullopt;
}

// A type word that parse_type does not know is no error here; the description gets Unspec.
Description::Description(std::string_view sdp, std::string_view type_string)
    : Description(sdp, parse_type(type_string).value_or(Type::Unspec)) {}

Description::Description(std::string_view sdp, Type type) : type_(type) {
    bool in_application = false;
    bool seen_application = false;
    bool in_other_media = false;
    std::optional<Role> role;
    for (std::string_view line : split_lines(sdp)) {
        if (line.starts_with("m=")) {
            // Only the first application section is read; a second one counts as other media and
            // its attributes are skipped.
            in_other_media = seen_application || !line.starts_with("m=application ");
            in_application = !in_other_media;
            if (in_application) {
                seen_application = true;
                std::string_view rest = line.substr(14);
                auto port = number<std::uint16_t>(rest.substr(0, rest.find(' ')));
                if (port) media_port_ = *port;
            }
            continue;
        }
        if (in_other_media || !line.starts_with("a=")) {
            if (line.starts_with("o=")) {
                // o=<user> <session id> ...
                std::string_view rest = line.substr(2);
                std::size_t a = rest.find(' ');
                if (a != std::string_view::npos) {
                    std::size_t b = rest.find(' ', a + 1);
                    // With no second space b is npos, and substr cuts the huge count to the rest
                    // of the line. An id that is not a 64-bit number leaves session_id_ as it was.
                    if (auto id = number<std::uint64_t>(rest.substr(a + 1, b - a - 1))) session_id_ = *id;
                }
            }
            continue;
        }
        std::string_view attribute = line.substr(2);
        std::size_t colon = attribute.find(':');
        std::string_view name = attribute.substr(0, colon);
        std::string_view value = colon == std::string_view::npos ? std::string_view{} : attribute.substr(colon + 1);
        // A later value replaces an earlier one, so credentials in the application section win
        // over those at session level.
        if (name == "ice-ufrag") ice_ufrag_ = value;
        else if (name == "ice-pwd") ice_pwd_ = value;
        else if (name == "fingerprint") {
            // A fingerprint that cannot be read, such as one with another hash, does not erase a
            // usable one read before.
            if (auto f = parse_fingerprint(value)) fingerprint_ = f;
        } else if (name == "setup") {
            if (value == "actpass") role = Role::ActPass;
            else if (value == "active") role = Role::Active;
            else if (value == "passive") role = Role::Passive;
        } else if (name == "ice-options") {
            trickle_ = value.find("trickle") != std::string_view::npos;
        } else if (in_application && name == "mid") {
            mid_ = value;
        } else if (in_application && name == "sctp-port") {
            sctp_port_ = number<std::uint16_t>(value);
        } else if (in_application && name == "max-message-size") {
            max_message_size_ = number<std::uint64_t>(value);
        } else if (in_application && name == "candidate") {
            try {
                // The mid line may still follow, so the mid given here is provisional and is set
                // again after the loop.
                candidates_.emplace_back(line, mid_);
            } catch (const std::invalid_argument&) {
                // A candidate line this library cannot read is not one it could use.
            }
        } else if (in_application && name == "end-of-candidates") {
            end_of_candidates_ = true;
        }
    }
    if (!seen_application) throw std::invalid_argument("no application media section");
    if (ice_ufrag_.empty() || ice_pwd_.empty()) throw std::invalid_argument("no ICE credentials");
    if (!fingerprint_) throw std::invalid_argument("no sha-256 fingerprint");
    // With no readable setup line an offer leaves the choice of role open, while any other type,
    // Unspec included, is taken as active.
    role_ = role.value_or(type == Type::Offer ? Role::ActPass : Role::Active);
    for (auto& c : candidates_) c.setMid(mid_);
}

// The mid and the media port keep their defaults, 0 and 9. Trickle is set because generateSdp
// writes that option in every description.
Description Description::make_local(LocalParameters p) {
    Description d;
    d.type_ = p.type;
    d.role_ = p.role;
    d.ice_ufrag_ = std::move(p.ice_ufrag);
    d.ice_pwd_ = std::move(p.ice_pwd);
    d.fingerprint_ = p.fingerprint;
    d.session_id_ = p.session_id;
    d.sctp_port_ = p.sctp_port;
    d.max_message_size_ = p.max_message_size;
    d.candidates_ = std::move(p.candidates);
    d.end_of_candidates_ = p.end_of_candidates;
    d.trickle_ = true;
    return d;
}

std::string Description::typeString() const {
    switch (type_) {
    case Type::Offer: return "offer";
    case Type::Answer: return "answer";
    case Type::Pranswer: return "pranswer";
    case Type::Rollback: return "rollback";
    default: return "unspec";
    }
}

std::vector<Candidate> Description::extractCandidates() {
    std::vector<Candidate> out = std::move(candidates_);
    // A moved-from vector has no promised content; clearing it makes sure that candidates() is
    // empty afterwards.
    candidates_.clear();
    return out;
}

void Description::addCandidate(Candidate candidate) {
    candidate.setMid(mid_);
    candidates_.push_back(std::move(candidate));
}

std::string fingerprint_text(const Sha256Fingerprint& fingerprint) {
    std::string text;
    // Room for a colon, two digits and the terminating zero; the first byte has no colon.
    char byte[4];
    for (std::size_t k = 0; k < fingerprint.size(); ++k) {
        std::snprintf(byte, sizeof byte, k ? ":%02X" : "%02X", fingerprint[k]);
        text += byte;
    }
    return text;
}

std::string Description::generateSdp(std::string_view eol) const {
    std::string e(eol);
    std::string sdp;
    sdp += "v=0" + e;
    // The origin's address is a placeholder (RFC 8866 5.2); the checks of
    // the direct path expect the loopback text.
    sdp += "o=rtc " + std::to_string(session_id_) + " 0 IN IP4 127.0.0.1" + e;
    sdp += "s=-" + e;
    sdp += "t=0 0" + e;
    sdp += "a=group:BUNDLE " + mid_ + e;
    sdp += "a=ice-options:ice2 trickle" + e;
    if (fingerprint_) sdp += "a=fingerprint:sha-256 " + fingerprint_text(*fingerprint_) + e;
    sdp += "m=application " + std::to_string(media_port_) + " UDP/DTLS/SCTP webrtc-datachannel" + e;
    sdp += "c=IN IP4 0.0.0.0" + e;
    sdp += "a=mid:" + mid_ + e;
    const char* setup = role_ == Role::ActPass ? "actpass" : role_ == Role::Active ? "active" : "passive";
    sdp += std::string("a=setup:") + setup + e;
    sdp += "a=ice-ufrag:" + ice_ufrag_ + e;
    sdp += "a=ice-pwd:" + ice_pwd_ + e;
    if (sctp_port_) sdp += "a=sctp-port:" + std::to_string(*sctp_port_) + e;
    if (max_message_size_) sdp += "a=max-message-size:" + std::to_string(*max_message_size_) + e;
    for (const auto& c : candidates_) sdp += "a=" + c.candidate() + e;
    if (end_of_candidates_) sdp += "a=end-of-candidates" + e;
    return sdp;
}

}  // namespace rtc
