#include "rtc/candidate.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace rtc {
namespace {

std::vector<std::string_view> split_spaces(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

template <typename T>
bool parse_number(std::string_view text, T& out) {
    if (text.empty() || text.size() > 20) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc{} && end == text.data() + text.size();
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x | 0x20) == (y | 0x20);
           });
}

const char* type_name(Candidate::Type type) {
    switch (type) {
    case Candidate::Type::Host: return "host";
    case Candidate::Type::ServerReflexive: return "srflx";
    case Candidate::Type::PeerReflexive: return "prflx";
    case Candidate::Type::Relayed: return "relay";
    default: return "unknown";
    }
}

}  // namespace

Candidate::Candidate(std::string_view line, std::string mid) : mid_(std::move(mid)) {
    if (line.starts_with("a=")) line.remove_prefix(2);
    if (!line.starts_with("candidate:")) throw std::invalid_argument("not a candidate line");
    line.remove_prefix(10);
    // All trailing white space, not only the line end: a carriage return
    // before a final space would otherwise stay in the last word and the
    // line would read differently the second time.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    auto words = split_spaces(line);
    if (words.size() < 8 || words[6] != "typ") throw std::invalid_argument("short candidate line");
    foundation_ = words[0];
    if (!parse_number(words[1], component_) || !parse_number(words[3], priority_) ||
        !parse_number(words[5], port_)) {
        throw std::invalid_argument("bad candidate numbers");
    }
    transport_text_ = words[2];
    host_ = words[4];
    type_text_ = words[7];
    if (type_text_ == "host") type_ = Type::Host;
    else if (type_text_ == "srflx") type_ = Type::ServerReflexive;
    else if (type_text_ == "prflx") type_ = Type::PeerReflexive;
    else if (type_text_ == "relay") type_ = Type::Relayed;
    for (std::size_t k = 8; k + 1 < words.size(); k += 2) extensions_.emplace_back(words[k], words[k + 1]);
    if (words.size() % 2 != 0) throw std::invalid_argument("odd candidate extension");

    if (iequals(transport_text_, "udp")) {
        transport_ = TransportType::Udp;
    } else if (iequals(transport_text_, "tcp")) {
        transport_ = TransportType::TcpUnknown;
        for (auto& [key, value] : extensions_) {
            if (key != "tcptype") continue;
            if (value == "active") transport_ = TransportType::TcpActive;
            else if (value == "passive") transport_ = TransportType::TcpPassive;
            else if (value == "so") transport_ = TransportType::TcpSo;
        }
    }
}

Candidate Candidate::make_local(Type type, const impl::SocketAddress& address, std::uint32_t priority,
                                std::string foundation, const std::optional<impl::SocketAddress>& related,
                                std::string mid) {
    Candidate c;
    c.foundation_ = std::move(foundation);
    c.transport_text_ = "UDP";
    c.transport_ = TransportType::Udp;
    c.priority_ = priority;
    c.host_ = address.ip_text();
    c.port_ = address.port;
    c.type_ = type;
    c.type_text_ = type_name(type);
    if (related) {
        c.extensions_.emplace_back("raddr", related->ip_text());
        c.extensions_.emplace_back("rport", std::to_string(related->port));
    }
    c.mid_ = std::move(mid);
    c.resolved_ = address;
    return c;
}

bool Candidate::resolve(ResolveMode) {
    resolved_ = impl::SocketAddress::from_numeric(host_, port_);
    return resolved_.has_value();
}

std::optional<std::string> Candidate::address() const {
    if (!resolved_) return std::nullopt;
    return resolved_->ip_text();
}

std::optional<std::uint16_t> Candidate::port() const {
    if (!resolved_) return std::nullopt;
    return resolved_->port;
}

std::string Candidate::candidate() const {
    std::string line = "candidate:" + foundation_ + " " + std::to_string(component_) + " " + transport_text_ + " " +
                       std::to_string(priority_) + " " + host_ + " " + std::to_string(port_) + " typ " + type_text_;
    for (const auto& [key, value] : extensions_) line += " " + key + " " + value;
    return line;
}

namespace impl {

std::string candidate_foundation(Candidate::Type type, const SocketAddress& base, std::string_view stun_server) {
    // FNV-1a over what makes two candidates equivalent.
    std::uint32_t hash = 2166136261u;
    auto mix = [&](std::string_view text) {
        for (char c : text) hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
        hash = (hash ^ 0xff) * 16777619u;
    };
    mix(type_name(type));
    mix(base.ip_text());
    mix(stun_server);
    mix("udp");
    return std::to_string(hash);
}

}  // namespace impl
}  // namespace rtc
