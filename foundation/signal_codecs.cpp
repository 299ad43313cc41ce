#include "foundation/signal_codecs.h"

#include <algorithm>
#include <array>
#include <vector>

#include "foundation/json_checks.h"

namespace qor {
namespace {

using direct::retry223::Attempt;

constexpr std::string_view candidate_prefix = "candidate:";
constexpr std::size_t max_candidate_bytes = 1024;

bool is_ice_char(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '/' || c == '_';
}

bool is_ice_text(std::string_view text, std::size_t min, std::size_t max) noexcept {
    return text.size() >= min && text.size() <= max && std::all_of(text.begin(), text.end(), is_ice_char);
}

// Only numeric IPv4 and IPv6 literals: a host name (such as an mDNS name)
// would make the peer resolve a name the operator chose.
bool is_numeric_address(std::string_view text) noexcept {
    if (text.empty() || text.size() > 45) return false;
    bool separator = false;
    for (const char c : text) {
        if (c == '.' || c == ':') {
            separator = true;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return separator;
}

// Candidate lines hold printable ASCII only, so the space is the one
// separator that can occur; tokens are views into the line.
std::vector<std::string_view> split_tokens(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i > start) tokens.push_back(text.substr(start, i - start));
    }
    return tokens;
}

struct ExtensionRule {
    std::string_view name;
    bool (*accepts)(std::string_view value) noexcept;
};

constexpr std::array<ExtensionRule, 6> extension_rules = {{
    {"raddr", [](std::string_view v) noexcept { return is_numeric_address(v); }},
    {"rport", [](std::string_view v) noexcept { return is_decimal_between(v, 0, 65535); }},
    {"generation", [](std::string_view v) noexcept { return is_decimal_between(v, 0, 65535); }},
    {"network-id", [](std::string_view v) noexcept { return is_decimal_between(v, 0, 65535); }},
    {"network-cost", [](std::string_view v) noexcept { return is_decimal_between(v, 0, 9999); }},
    {"ufrag", [](std::string_view v) noexcept { return is_ice_text(v, 4, 256); }},
}};

bool is_ice_candidate_line(std::string_view line) {
    if (line.size() < candidate_prefix.size() || line.size() > max_candidate_bytes) return false;
    if (line.substr(0, candidate_prefix.size()) != candidate_prefix) return false;
    for (const char c : line) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b > 0x7E) return false;
    }

    const std::vector<std::string_view> tokens = split_tokens(line.substr(candidate_prefix.size()));
    if (tokens.size() < 8 || tokens.size() > 20 || tokens.size() % 2 != 0) return false;
    if (!is_ice_text(tokens[0], 1, 64)) return false;
    if (tokens[1] != "1") return false;
    if (tokens[2] != "udp" && tokens[2] != "UDP") return false;
    if (!is_decimal_between(tokens[3], 1, 4294967295u)) return false;
    if (!is_numeric_address(tokens[4])) return false;
    if (!is_decimal_between(tokens[5], 1, 65535)) return false;
    if (tokens[6] != "typ") return false;
    if (tokens[7] != "host" && tokens[7] != "srflx" && tokens[7] != "prflx") return false;

    std::array<bool, extension_rules.size()> seen{};
    for (std::size_t i = 8; i < tokens.size(); i += 2) {
        const auto rule = std::find_if(extension_rules.begin(), extension_rules.end(),
                                       [&](const ExtensionRule& r) { return r.name == tokens[i]; });
        if (rule == extension_rules.end()) return false;
        bool& once = seen[static_cast<std::size_t>(rule - extension_rules.begin())];
        if (once || !rule->accepts(tokens[i + 1])) return false;
        once = true;
    }
    return true;
}

constexpr std::array<std::string_view, 6> retry_actions = {"begin", "ready", "relay",
                                                           "disable", "start", "commit"};

bool is_number_one(const Json& value) noexcept {
    return value.is_number() && value.number_or(0.0) == 1.0;
}

}  // namespace

namespace direct::retry223 {

bool Attempt::valid() const noexcept {
    return number != 0 && is_lower_hex(nonce, 32);
}

bool Attempt::matches(const Attempt& other) const noexcept {
    return valid() && other.valid() && number == other.number && nonce == other.nonce;
}

}  // namespace direct::retry223

bool is_valid_ice_candidate(std::string_view line) noexcept {
    // Splitting allocates; a line that cannot be examined is not accepted.
    try {
        return is_ice_candidate_line(line);
    } catch (...) {
        return false;
    }
}

bool parse_attempt(const Json& attempt, const Json& nonce, Attempt& out) {
    out = Attempt{};
    if (!attempt.is_number() || !nonce.is_string()) return false;
    if (!is_uint_at_most(attempt, 4294967295u) || attempt.number_or(0.0) < 1.0) return false;
    const std::string& text = *nonce.string_ptr();
    if (!is_lower_hex(text, 32)) return false;
    out.number = static_cast<std::uint32_t>(attempt.number_or(0.0));
    out.nonce = text;
    return true;
}

bool parse_retry_signal(const Json& payload, RetrySignal& out) {
    out = RetrySignal{};
    if (!payload.is_object() || payload.as_object().size() != 5) return false;
    const std::string* kind = payload.get("kind").string_ptr();
    if (!kind || *kind != "p2p.retry") return false;
    const std::string* action = payload.get("action").string_ptr();
    if (!action || !retry_action_known(*action)) return false;
    // With kind and action present, the attempt tag's three members complete
    // the five: no other member can be there.
    Attempt attempt;
    if (!parse_retry_attempt(payload, attempt)) return false;
    out.action = *action;
    out.attempt = std::move(attempt);
    return true;
}

bool parse_retry_attempt(const Json& message, Attempt& out) {
    out = Attempt{};
    if (!message.is_object() || !is_number_one(message.get("retryVersion"))) return false;
    return parse_attempt(message.get("attempt"), message.get("attemptNonce"), out);
}

bool retry_action_known(std::string_view action) noexcept {
    return std::find(retry_actions.begin(), retry_actions.end(), action) != retry_actions.end();
}

bool is_recovery_signal(const Json& payload, TaggedSignalSplitter split) {
    if (payload.get("kind").string_or("") == "p2p.signal") {
        if (split == nullptr) return false;
        Attempt attempt;
        Json signal;
        return split(payload, attempt, signal);
    }
    RetrySignal retry;
    if (!parse_retry_signal(payload, retry)) return false;
    return retry.action == "begin" || retry.action == "ready" || retry.action == "relay" ||
           retry.action == "disable";
}

}  // namespace qor
