#include "direct/wan_message.h"

#include "direct/vlw2_fragment.h"
#include "foundation/json.h"

namespace qor::direct {
namespace {

const char* type_name(WanKind kind) {
    switch (kind) {
        case WanKind::ping: return "ping";
        case WanKind::echo: return "echo";
        case WanKind::frame: return "frame";
        default: return nullptr;
    }
}

bool parse_sequence(const std::string& text, std::uint64_t& value) {
    if (text.empty() || text.size() > 20 || text[0] == '0') return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

WanMessage read(std::string_view text) {
    WanMessage out;
    if (text.size() > wan_message_limit) return out;
    Json json;
    try {
        json = Json::parse(text);
    } catch (const std::exception&) {
        return out;
    }
    const std::string* kind = json.get("kind").string_ptr();
    if (!kind || *kind != "p2p.wan") return out;
    out.kind = WanKind::malformed;
    const Json& version = json.get("version");
    const std::string* type = json.get("type").string_ptr();
    const std::string* nonce = json.get("nonce").string_ptr();
    const std::string* sequence = json.get("sequence").string_ptr();
    std::uint64_t value = 0;
    if (json.as_object().size() != 5 || !version.is_number() || version.number_or(0) != 2.0 || !type || !nonce ||
        !sequence || !is_peer_nonce(*nonce) || !parse_sequence(*sequence, value)) {
        return out;
    }
    WanKind parsed = *type == "ping" ? WanKind::ping : *type == "echo" ? WanKind::echo
                   : *type == "frame"  ? WanKind::frame : WanKind::malformed;
    if (parsed == WanKind::malformed) return out;
    out.kind = parsed;
    out.nonce = *nonce;
    out.sequence = value;
    return out;
}

}  // namespace

std::string make_wan_message(WanKind kind, std::string_view nonce, std::uint64_t sequence) {
    const char* type = type_name(kind);
    if (!type || !is_peer_nonce(nonce) || sequence == 0) return {};
    return Json{{"kind", "p2p.wan"},
                {"version", 2},
                {"type", type},
                {"nonce", std::string(nonce)},
                {"sequence", std::to_string(sequence)}}
        .dump();
}

WanMessage parse_wan_message(std::string_view text) noexcept {
    try {
        return read(text);
    } catch (...) {
        return {};  // only allocation can fail here; such a text is not read as p2p.wan
    }
}

}  // namespace qor::direct
