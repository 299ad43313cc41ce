// A session description (RFC 8866) of a data-channel-only WebRTC session:
// one "application" media section over UDP/DTLS/SCTP (RFC 8841), its ICE
// credentials and candidates (RFC 8839), the DTLS fingerprint and role
// (RFC 8122, RFC 8842). Descriptions of other agents are read leniently:
// lines this library does not need are skipped. What it writes is exactly
// the set of lines the signalling checks of the direct path accept.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/candidate.h"

namespace rtc {

using Sha256Fingerprint = std::array<std::uint8_t, 32>;

class Description {
public:
    enum class Type { Unspec, Offer, Answer, Pranswer, Rollback };
    enum class Role { ActPass, Passive, Active };

    // Throws std::invalid_argument when the text has no application media
    // section, no ICE credentials or no usable fingerprint.
    Description(std::string_view sdp, Type type);
    Description(std::string_view sdp, std::string_view type_string);

    struct LocalParameters {
        Type type = Type::Offer;
        Role role = Role::ActPass;
        std::string ice_ufrag;
        std::string ice_pwd;
        Sha256Fingerprint fingerprint{};
        std::uint64_t session_id = 0;
        std::uint16_t sctp_port = 5000;             // RFC 8841 5: the usual SCTP port
        std::uint64_t max_message_size = 262144;    // RFC 8841 6: advertised receive limit
        std::vector<Candidate> candidates;
        bool end_of_candidates = false;
    };
    static Description make_local(LocalParameters parameters);

    Type type() const noexcept { return type_; }
    std::string typeString() const;
    Role role() const noexcept { return role_; }
    const std::string& mid() const noexcept { return mid_; }
    const std::string& iceUfrag() const noexcept { return ice_ufrag_; }
    const std::string& icePwd() const noexcept { return ice_pwd_; }
    const std::optional<Sha256Fingerprint>& fingerprint() const noexcept { return fingerprint_; }
    std::optional<std::uint16_t> sctpPort() const noexcept { return sctp_port_; }
    std::optional<std::uint64_t> maxMessageSize() const noexcept { return max_message_size_; }
    bool endOfCandidates() const noexcept { return end_of_candidates_; }
    bool hasIceTrickle() const noexcept { return trickle_; }

    std::vector<Candidate> candidates() const { return candidates_; }
    // Takes the candidates out: what the signalling applies one by one.
    std::vector<Candidate> extractCandidates();
    void addCandidate(Candidate candidate);

    std::string generateSdp(std::string_view eol = "\r\n") const;

    static std::optional<Type> parse_type(std::string_view text);

private:
    Description() = default;
    Type type_ = Type::Unspec;
    Role role_ = Role::ActPass;
    std::string mid_ = "0";
    std::string ice_ufrag_;
    std::string ice_pwd_;
    std::optional<Sha256Fingerprint> fingerprint_;
    std::optional<std::uint16_t> sctp_port_;
    std::optional<std::uint64_t> max_message_size_;
    std::uint64_t session_id_ = 0;
    std::uint16_t media_port_ = 9;
    std::vector<Candidate> candidates_;
    bool end_of_candidates_ = false;
    bool trickle_ = false;
};

std::string fingerprint_text(const Sha256Fingerprint& fingerprint);

}  // namespace rtc
