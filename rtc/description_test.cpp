/*
 * Checks that descriptions survive being written and read, that generated text meets an outside
 * validator, and that text in another agent's style is read or refused as intended.
 * local_description builds the input for the first two tests; foreign_offer serves the last two,
 * once as it stands and once with single lines removed or changed.
 */
#include "rtc/description.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "direct/signal_validation.h"

namespace rtc {
namespace {

Description local_description(Description::Type type, Description::Role role, std::size_t candidates) {
    Description::LocalParameters p;
    p.type = type;
    p.role = role;
    p.ice_ufrag = "Ab3+";
    p.ice_pwd = "0123456789abcdefghijkl/+";
    // The highest value, 31 * 7 = 217, still fits a byte, so all 32 bytes differ and a swapped
    // pair would show.
    for (std::size_t k = 0; k < p.fingerprint.size(); ++k) p.fingerprint[k] = static_cast<std::uint8_t>(k * 7);
    // The largest 64-bit value, which a signed or narrower conversion would spoil.
    p.session_id = 18446744073709551615ull;
    p.max_message_size = 1048576;
    for (std::size_t k = 0; k < candidates; ++k) {
        // Even k gives an IPv4 address and odd k an IPv6 one; the port grows with k, so no two
        // candidates share an endpoint.
        auto a = *impl::SocketAddress::from_numeric(k % 2 ? "::1" : "127.0.0.1", static_cast<std::uint16_t>(1024 + k));
        p.candidates.push_back(Candidate::make_local(Candidate::Type::Host, a, impl::candidate_priority(126, 65535),
                                                     impl::candidate_foundation(Candidate::Type::Host, a, ""),
                                                     std::nullopt, "0"));
    }
    return Description::make_local(std::move(p));
}

TEST(Description, OwnOffersAndAnswersPassTheDirectPathsWhitelist) {
    struct Case {
        Description::Type type;
        Description::Role role;
        bool offer;
    } cases[] = {{Description::Type::Offer, Description::Role::ActPass, true},
                 {Description::Type::Answer, Description::Role::Active, false},
                 {Description::Type::Answer, Description::Role::Passive, false}};
    for (const auto& c : cases) {
        // No candidates, one of each address family, and a long list.
        for (std::size_t candidates : {0u, 2u, 128u}) {
            std::string sdp = local_description(c.type, c.role, candidates).generateSdp();
            EXPECT_TRUE(qor::direct::validate_sdp(sdp, c.offer)) << sdp;
            EXPECT_FALSE(qor::direct::validate_sdp(sdp, !c.offer)) << "setup line fits only its own type";
        }
    }
    std::string sdp = local_description(Description::Type::Offer, Description::Role::ActPass, 0).generateSdp();
    // The line ends on both sides make the search match a whole line, not a part of one.
    EXPECT_NE(sdp.find("\r\na=ice-options:ice2 trickle\r\n"), std::string::npos);
    EXPECT_NE(sdp.find("\r\no=rtc 18446744073709551615 0 IN IP4 127.0.0.1\r\n"), std::string::npos);
}

TEST(Description, RoundTripsItsOwnText) {
    Description d = local_description(Description::Type::Answer, Description::Role::Passive, 3);
    std::string sdp = d.generateSdp();
    Description back(sdp, "answer");
    EXPECT_EQ(back.generateSdp(), sdp);
    // An answer without a setup line would read as active, so passive shows that the line was
    // read.
    EXPECT_EQ(back.role(), Description::Role::Passive);
    EXPECT_EQ(back.iceUfrag(), "Ab3+");
    EXPECT_EQ(back.fingerprint(), d.fingerprint());
    EXPECT_EQ(back.maxMessageSize(), 1048576u);
    EXPECT_EQ(back.candidates().size(), 3u);
    EXPECT_EQ(back.extractCandidates().size(), 3u);
    EXPECT_TRUE(back.candidates().empty());
    // Bare line feeds read the same.
    Description lf(d.generateSdp("\n"), Description::Type::Answer);
    EXPECT_EQ(lf.generateSdp(), sdp);
}

// The shape other agents write: session-level credentials, extra media
// and attributes this library skips.
constexpr const char* foreign_offer =
    "v=0\r\n"
    "o=- 4215775240449105457 2 IN IP4 0.0.0.0\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0\r\n"
    "a=extmap-allow-mixed\r\n"
    "a=msid-semantic: WMS\r\n"
    "a=ice-ufrag:sess\r\n"
    "a=ice-pwd:sessionpasswordsessionpw\r\n"
    "a=fingerprint:sha-256 a0:B1:c2:D3:e4:F5:06:17:28:39:4A:5B:6C:7D:8E:9F:A0:B1:C2:D3:E4:F5:06:17:28:39:4A:5B:6C:7D:8E:9F\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "b=AS:30\r\n"
    "a=mid:0\r\n"
    "a=ice-options:trickle\r\n"
    "a=setup:actpass\r\n"
    "a=sctp-port:5000\r\n"
    "a=max-message-size:262144\r\n"
    "a=candidate:1 1 udp 2130706431 127.0.0.1 51000 typ host generation 0\r\n"
    "a=candidate:2 1 tcp 1518280447 127.0.0.1 9 typ host tcptype active\r\n"
    "a=end-of-candidates\r\n";

TEST(Description, ReadsOtherAgentsDescriptions) {
    Description d(foreign_offer, Description::Type::Offer);
    // The credentials stand before the m= line in this text, so they come from the session level.
    EXPECT_EQ(d.iceUfrag(), "sess");
    EXPECT_EQ(d.icePwd(), "sessionpasswordsessionpw");
    ASSERT_TRUE(d.fingerprint());
    // The text mixes upper and lower case hex digits; the first and the last byte check both ends
    // of the conversion.
    EXPECT_EQ((*d.fingerprint())[0], 0xa0);
    EXPECT_EQ((*d.fingerprint())[31], 0x9f);
    EXPECT_EQ(d.role(), Description::Role::ActPass);
    EXPECT_EQ(d.sctpPort(), 5000);
    EXPECT_EQ(d.candidates().size(), 2u);
    EXPECT_TRUE(d.endOfCandidates());
    EXPECT_TRUE(d.hasIceTrickle());
}

TEST(Description, RefusesWhatCannotCarryASession) {
    std::string text = foreign_offer;
    auto without = [&](std::string_view needle) {
        std::string copy = text;
        std::size_t at = copy.find(needle);
        // Erases from the needle to the end of its line, line feed included. The needle must
        // occur, since erase throws at npos.
        copy.erase(at, copy.find('\n', at) - at + 1);
        return copy;
    };
    std::string sha1 = text;
    // Only the name changes; the value keeps its 32 bytes, so the refusal comes from the
    // algorithm.
    sha1.replace(sha1.find("sha-256"), 7, "sha-1");
    // Without the m= line the attributes after it count as session level, so the missing section
    // is the sole cause.
    for (const std::string& bad : {without("m=application"), without("a=ice-ufrag"), without("a=ice-pwd"),
                                   without("a=fingerprint"), sha1, std::string()}) {
        EXPECT_THROW(Description(bad, Description::Type::Offer), std::invalid_argument);
    }
}

}  // namespace
}  // namespace rtc
