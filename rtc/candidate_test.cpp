#include "rtc/candidate.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "foundation/signal_codecs.h"

namespace rtc {
namespace {

TEST(Candidate, PriorityFollowsTheTypePreferences) {
    using namespace impl;
    // RFC 8445 5.1.2.1 with one component and the highest local preference.
    EXPECT_EQ(candidate_priority(type_preference_host, 65535), 2130706431u);
    EXPECT_EQ(candidate_priority(type_preference_srflx, 65535), 1694498815u);
    EXPECT_GT(candidate_priority(type_preference_host, 0), candidate_priority(type_preference_prflx, 65535));
    EXPECT_GT(candidate_priority(type_preference_prflx, 0), candidate_priority(type_preference_srflx, 65535));
}

TEST(Candidate, PairPriorityIsTheSameSeenFromEitherSide) {
    using impl::pair_priority;
    // RFC 8445 6.1.2.3: both agents order the pairs alike.
    EXPECT_EQ(pair_priority(100, 200), (std::uint64_t{100} << 32) + 400 + 0);
    EXPECT_EQ(pair_priority(200, 100), (std::uint64_t{100} << 32) + 400 + 1);
    EXPECT_GT(pair_priority(2130706431u, 2130706431u), pair_priority(2130706431u, 1694498815u));
    EXPECT_GT(pair_priority(5, 4), pair_priority(4, 5));  // the controlling side's tie break
}

TEST(Candidate, FoundationsAreEqualExactlyForEquivalentCandidates) {
    using impl::candidate_foundation;
    auto a = *impl::SocketAddress::from_numeric("10.0.0.1", 1000);
    auto b = *impl::SocketAddress::from_numeric("10.0.0.2", 1000);
    auto a_other_port = *impl::SocketAddress::from_numeric("10.0.0.1", 2000);
    EXPECT_EQ(candidate_foundation(Candidate::Type::Host, a, ""), candidate_foundation(Candidate::Type::Host, a_other_port, ""));
    EXPECT_NE(candidate_foundation(Candidate::Type::Host, a, ""), candidate_foundation(Candidate::Type::Host, b, ""));
    EXPECT_NE(candidate_foundation(Candidate::Type::Host, a, ""), candidate_foundation(Candidate::Type::ServerReflexive, a, ""));
    EXPECT_NE(candidate_foundation(Candidate::Type::ServerReflexive, a, "s1"),
              candidate_foundation(Candidate::Type::ServerReflexive, a, "s2"));
}

TEST(Candidate, OwnLinesPassTheSignallingCheck) {
    auto host = *impl::SocketAddress::from_numeric("192.168.1.20", 50123);
    auto mapped = *impl::SocketAddress::from_numeric("2001:db8::7", 61000);
    Candidate lines[] = {
        Candidate::make_local(Candidate::Type::Host, host, impl::candidate_priority(126, 65535),
                              impl::candidate_foundation(Candidate::Type::Host, host, ""), std::nullopt, "0"),
        Candidate::make_local(Candidate::Type::ServerReflexive, mapped, impl::candidate_priority(100, 65535),
                              impl::candidate_foundation(Candidate::Type::ServerReflexive, host, "stun"), host, "0"),
    };
    for (const auto& c : lines) {
        EXPECT_TRUE(qor::is_valid_ice_candidate(c.candidate())) << c.candidate();
        Candidate back(c.candidate(), "0");
        EXPECT_TRUE(back.resolve());
        EXPECT_EQ(back.candidate(), c.candidate());
        EXPECT_EQ(back.type(), c.type());
    }
    EXPECT_EQ(lines[1].candidate().substr(lines[1].candidate().find(" typ ")),
              " typ srflx raddr 192.168.1.20 rport 50123");
}

TEST(Candidate, TrailingWhiteSpaceDoesNotChangeTheLineOnASecondReading) {
    for (const char* line : {"candidate:1 1 udp 2122260223 127.0.0.1 40000 typ host\r ",
                             "candidate:1 1 udp 2122260223 127.0.0.1 40000 typ host \t\r\n",
                             "candidate:1 1 udp 2122260223 127.0.0.1 40000 typ host raddr x\r rport 9\r "}) {
        const Candidate first(line, "0");
        const Candidate second(first.candidate(), "0");
        EXPECT_EQ(second.candidate(), first.candidate()) << line;
    }
}

TEST(Candidate, ReadsOtherAgentsLines) {
    struct Case {
        const char* line;
        Candidate::Type type;
        Candidate::TransportType transport;
        bool resolves;
    } cases[] = {
        {"candidate:842163049 1 udp 1677729535 203.0.113.5 50000 typ srflx raddr 10.0.0.1 rport 50000 generation 0 "
         "ufrag abcd network-cost 999",
         Candidate::Type::ServerReflexive, Candidate::TransportType::Udp, true},
        {"a=candidate:1 1 UDP 2122260223 ::1 40000 typ host", Candidate::Type::Host, Candidate::TransportType::Udp, true},
        {"candidate:2 1 TCP 1518280447 10.0.0.1 9 typ host tcptype active", Candidate::Type::Host,
         Candidate::TransportType::TcpActive, true},
        {"candidate:3 1 udp 16777215 198.51.100.1 3478 typ relay raddr 0.0.0.0 rport 0", Candidate::Type::Relayed,
         Candidate::TransportType::Udp, true},
        {"candidate:4 1 udp 2122260223 3f8e3a2e-1111-2222-3333-444455556666.local 50000 typ host",
         Candidate::Type::Host, Candidate::TransportType::Udp, false},
    };
    for (const auto& c : cases) {
        Candidate candidate(c.line, "0");
        EXPECT_EQ(candidate.type(), c.type) << c.line;
        EXPECT_EQ(candidate.transportType(), c.transport) << c.line;
        EXPECT_EQ(candidate.resolve(), c.resolves) << c.line;
    }
    for (const char* bad : {"", "candidate:", "candidate:1 1 udp x 1.2.3.4 1 typ host", "foo:1 1 udp 1 1.2.3.4 1 typ host",
                            "candidate:1 1 udp 1 1.2.3.4 70000 typ host", "candidate:1 1 udp 1 1.2.3.4 1 type host",
                            "candidate:1 1 udp 1 1.2.3.4 1 typ host raddr"}) {
        EXPECT_THROW(Candidate(bad, "0"), std::invalid_argument) << bad;
    }
}

}  // namespace
}  // namespace rtc
