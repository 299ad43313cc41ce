// One ICE candidate (RFC 8839 5.1) as the "candidate:" line of an SDP or a
// trickled signal carries it. Lines of other agents are read leniently (TCP
// and relayed candidates, host names and unknown extensions are kept and
// reported for what they are); lines this library writes use only the
// fields the signalling checks accept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rtc/socket_address.h"

namespace rtc {

class Candidate {
public:
    enum class Type { Unknown, Host, ServerReflexive, PeerReflexive, Relayed };
    enum class TransportType { Unknown, Udp, TcpActive, TcpPassive, TcpSo, TcpUnknown };
    // Only numeric resolution exists: remote candidates are never looked up.
    enum class ResolveMode { Simple };

    Candidate() = default;
    // From "candidate:..." or "a=candidate:..."; throws std::invalid_argument
    // when the line is not a candidate.
    explicit Candidate(std::string_view line, std::string mid = "");

    // A candidate this library gathered (host, srflx or prflx over UDP).
    static Candidate make_local(Type type, const impl::SocketAddress& address, std::uint32_t priority,
                                std::string foundation, const std::optional<impl::SocketAddress>& related,
                                std::string mid);

    // Parses the address as a numeric IP; false (and unresolved) for a name.
    bool resolve(ResolveMode mode = ResolveMode::Simple);
    bool isResolved() const noexcept { return resolved_.has_value(); }
    std::optional<std::string> address() const;
    std::optional<std::uint16_t> port() const;
    const std::optional<impl::SocketAddress>& socket_address() const noexcept { return resolved_; }

    std::string candidate() const;  // "candidate:..." without "a="
    const std::string& mid() const noexcept { return mid_; }
    void setMid(std::string mid) { mid_ = std::move(mid); }
    Type type() const noexcept { return type_; }
    TransportType transportType() const noexcept { return transport_; }
    std::uint32_t priority() const noexcept { return priority_; }
    const std::string& foundation() const noexcept { return foundation_; }
    const std::string& host_text() const noexcept { return host_; }

    friend bool operator==(const Candidate& a, const Candidate& b) {
        return a.candidate() == b.candidate() && a.mid_ == b.mid_;
    }

private:
    std::string foundation_;
    std::uint32_t component_ = 1;
    std::string transport_text_;
    std::uint32_t priority_ = 0;
    std::string host_;
    std::uint16_t port_ = 0;
    std::string type_text_;
    Type type_ = Type::Unknown;
    TransportType transport_ = TransportType::Unknown;
    std::vector<std::pair<std::string, std::string>> extensions_;
    std::string mid_;
    std::optional<impl::SocketAddress> resolved_;
};

namespace impl {

// RFC 8445 5.1.2.1 type preferences.
constexpr std::uint32_t type_preference_host = 126;
constexpr std::uint32_t type_preference_prflx = 110;
constexpr std::uint32_t type_preference_srflx = 100;

// RFC 8445 5.1.2.1: (2^24) type + (2^8) local + (256 - component).
constexpr std::uint32_t candidate_priority(std::uint32_t type_preference, std::uint32_t local_preference,
                                           std::uint32_t component = 1) {
    return (type_preference << 24) + (local_preference << 8) + (256 - component);
}

// RFC 8445 6.1.2.3, G the controlling agent's candidate priority.
constexpr std::uint64_t pair_priority(std::uint32_t controlling, std::uint32_t controlled) {
    std::uint64_t g = controlling, d = controlled;
    return (std::uint64_t{1} << 32) * std::min(g, d) + 2 * std::max(g, d) + (g > d ? 1 : 0);
}

// RFC 8445 5.1.1.3: equal for candidates of one type, base address, STUN
// server and transport; digits only, so any grammar accepts it.
std::string candidate_foundation(Candidate::Type type, const SocketAddress& base, std::string_view stun_server);

}  // namespace impl
}  // namespace rtc
