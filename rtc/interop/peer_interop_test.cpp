// Our transport against independent WebRTC stacks on loopback, signalling
// through this test: ours offering to each of them, each offering to ours,
// and a wrong fingerprint refused. The peers run in peer_host.mjs (started
// by run-with-peers.sh); their descriptions arrive already rewritten to the
// form the direct path's checks accept, and are checked here again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "direct/signal_validation.h"
#include "foundation/json.h"
#include "foundation/signal_codecs.h"
#include "rtc/transport_session.h"
#include "rtc/interop/peer_host_client.h"

namespace rtc::impl {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
// How long a session waits for what must come; only a failure waits this
// long, so it allows for a loaded machine running the peers slowly.
constexpr auto patience = 30s;

// What our side reports, gathered under a lock for the test thread.
struct OurSide {
    std::mutex mutex;
    std::deque<std::string> candidates;
    DtlsState dtls = DtlsState::new_;
    int records = 0;  // application records from the peer: its DTLS is up
    std::shared_ptr<TransportSession> session;

    explicit OurSide(TransportSession::Config config) {
        TransportSession::Callbacks c;
        c.local_candidate = [this](const Candidate& candidate) {
            std::lock_guard lock(mutex);
            candidates.push_back(candidate.candidate());
        };
        c.dtls_state_changed = [this](DtlsState s) {
            std::lock_guard lock(mutex);
            dtls = s;
        };
        c.data = [this](ByteView) {
            std::lock_guard lock(mutex);
            ++records;
        };
        session = TransportSession::create(config, c);
    }
    DtlsState state() {
        std::lock_guard lock(mutex);
        return dtls;
    }
    int records_received() {
        std::lock_guard lock(mutex);
        return records;
    }
    std::optional<std::string> take_candidate() {
        std::lock_guard lock(mutex);
        if (candidates.empty()) return std::nullopt;
        std::string line = candidates.front();
        candidates.pop_front();
        return line;
    }
};

enum class Outcome { connected, refused };

struct SessionResult {
    std::chrono::milliseconds took{};
    // The peer's DTLS state as it reports it; libdatachannel reports none
    // before SCTP is up, but its first SCTP packet proves its DTLS end.
    std::string peer_state;
    bool peer_sent_records = false;
    DtlsState ours = DtlsState::new_;
    std::optional<std::pair<Candidate, Candidate>> selected;
    std::vector<Candidate> signalled;  // the peer's candidates as it sent them
    bool verified = false;
};

int next_id = 1;

bool is_host_or_srflx(const Candidate& c) {
    return c.type() == Candidate::Type::Host || c.type() == Candidate::Type::ServerReflexive;
}

// A candidate of the peer's at c's address and port, host or server-reflexive.
// A signalled line is read unresolved: its address is only known once resolved.
bool signalled_at(const std::vector<Candidate>& signalled, const Candidate& c) {
    return std::any_of(signalled.begin(), signalled.end(), [&](Candidate s) {
        return is_host_or_srflx(s) && s.resolve() && s.address() == c.address() && s.port() == c.port();
    });
}

// One session between ours and the named peer; ours offers when asked to.
SessionResult run_session(const std::string& impl, bool ours_offers, bool break_fingerprint) {
    PeerHostClient host;
    int id = next_id++;
    SessionResult run;
    TransportSession::Config config;
    // werift advertises the machine's interface addresses but sends from a
    // wildcard socket, so on 127.0.0.1 its checks arrive from an address it
    // never signalled: it meets ours on the machine's own addresses (which
    // never leave the machine either).
    if (impl != "werift") config.bind_address = SocketAddress::from_numeric("127.0.0.1", 0);
    OurSide ours(config);
    host.send(qor::Json({{"op", "open"}, {"id", id}, {"impl", impl}, {"role", ours_offers ? "answer" : "offer"}}));
    auto start = Clock::now();
    if (ours_offers) {
        std::string sdp = ours.session->create_offer().generateSdp();
        host.send(qor::Json({{"op", "remote"}, {"id", id}, {"type", "offer"}, {"sdp", sdp}}));
    }
    auto end = start + patience;
    auto settled = [&] {
        DtlsState s = ours.state();
        bool ours_done = s == DtlsState::connected || s == DtlsState::failed;
        if (break_fingerprint) return s == DtlsState::failed;
        return ours_done && (!run.peer_state.empty() || ours.records_received() > 0);
    };
    while (Clock::now() < end && !settled()) {
        while (auto line = ours.take_candidate())
            host.send(qor::Json({{"op", "candidate"}, {"id", id}, {"candidate", *line}, {"mid", "0"}}));
        auto m = host.next(id, 5ms);
        if (!m) continue;
        std::string op = m->get("op").string_or("");
        if (op == "local") {
            std::string type = m->get("type").string_or("");
            std::string sdp = m->get("sdp").string_or("");
            EXPECT_TRUE(qor::direct::validate_sdp(sdp, type == "offer")) << impl << " wrote:\n" << m->get("raw").string_or("") << "\nrewritten:\n" << sdp;
            if (break_fingerprint) {
                std::size_t at = sdp.find("a=fingerprint:sha-256 ") + 22;
                sdp[at] = sdp[at] == 'A' ? 'B' : 'A';
            }
            try {
                ours.session->set_remote_description(Description(sdp, type));
                if (type == "offer") {
                    start = Clock::now();
                    std::string answer = ours.session->create_answer().generateSdp();
                    host.send(qor::Json({{"op", "remote"}, {"id", id}, {"type", "answer"}, {"sdp", answer}}));
                }
            } catch (const std::exception& e) {
                ADD_FAILURE() << impl << ": " << e.what();
                break;
            }
        } else if (op == "candidate") {
            std::string line = m->get("candidate").string_or("");
            EXPECT_TRUE(qor::is_valid_ice_candidate(line)) << line;
            ours.session->add_remote_candidate(Candidate(line, "0"));
            run.signalled.emplace_back(line, "0");
        } else if (op == "state") {
            run.peer_state = m->get("state").string_or("");
        } else if (op == "error") {
            ADD_FAILURE() << impl << ": " << m->get("message").string_or("");
        }
    }
    run.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    run.ours = ours.state();
    // DTLS may finish over the route of the peer's check before our own check
    // of that pair is answered (a loaded machine delays the answer): the pair
    // is read until one is valid. A peer-reflexive end: the peer's check came
    // before its signal, which may still be on its way. Each is waited for
    // until it came, or 10 s.
    const auto signal_end = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        run.selected = ours.session->selected_pair();
        const bool pair_pending = !run.selected && run.ours == DtlsState::connected;
        const bool signal_pending = run.selected && run.selected->second.type() == Candidate::Type::PeerReflexive &&
                                    !signalled_at(run.signalled, run.selected->second);
        if ((!pair_pending && !signal_pending) || Clock::now() >= signal_end) break;
        auto m = host.next(id, 5ms);
        if (m && m->get("op").string_or("") == "candidate") run.signalled.emplace_back(m->get("candidate").string_or(""), "0");
    }
    run.verified = ours.session->fingerprint_verified();
    run.peer_sent_records = ours.records_received() > 0;
    host.send(qor::Json({{"op", "close"}, {"id", id}}));
    ours.session->close();
    return run;
}

class PeerInterop : public ::testing::TestWithParam<std::string> {};

void expect_connected(const SessionResult& run) {
    EXPECT_EQ(run.ours, DtlsState::connected);
    EXPECT_TRUE(run.peer_state == "connected" || (run.peer_state.empty() && run.peer_sent_records)) << run.peer_state;
    EXPECT_TRUE(run.verified);
    ASSERT_TRUE(run.selected);
    EXPECT_TRUE(is_host_or_srflx(run.selected->first)) << run.selected->first.candidate();
    // The peer's end: one it signalled, or the address of one it signalled
    // that its check brought before the signal did (peer-reflexive, which
    // a loaded machine's late signalling makes).
    const Candidate& theirs = run.selected->second;
    const bool signalled = signalled_at(run.signalled, theirs);
    std::string signals;
    for (const Candidate& s : run.signalled) signals += "\n  " + s.candidate();
    EXPECT_TRUE(is_host_or_srflx(theirs) || (theirs.type() == Candidate::Type::PeerReflexive && signalled))
        << theirs.candidate() << "\nthe peer signalled:" << signals;
}

TEST_P(PeerInterop, OursOffers) {
    SessionResult run = run_session(GetParam(), true, false);
    expect_connected(run);
    std::printf("%s answering: DTLS connected %lld ms after the offer\n", GetParam().c_str(),
                static_cast<long long>(run.took.count()));
}

TEST_P(PeerInterop, OursAnswers) { expect_connected(run_session(GetParam(), false, false)); }

TEST_P(PeerInterop, WrongFingerprintIsRefused) {
    SessionResult run = run_session(GetParam(), true, true);
    EXPECT_EQ(run.ours, DtlsState::failed);
    EXPECT_FALSE(run.verified);
    EXPECT_NE(run.peer_state, "connected");
    EXPECT_FALSE(run.peer_sent_records);
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerInterop, ::testing::Values("werift", "libdatachannel", "wrtc", "aiortc"),
                         [](const auto& info) { return info.param; });

TEST(DevelopmentServerStun, ServerReflexiveCandidateAppears) {
    std::uint16_t port = port_from_environment("VLN_RTC_STUN_PORT");
    ASSERT_NE(port, 0);
    TransportSession::Config config;
    config.stun_host = "localhost";  // may resolve to ::1 first
    config.stun_port = port;
    OurSide ours(config);
    ours.session->create_offer();
    auto end = Clock::now() + patience;
    std::optional<Candidate> srflx;
    while (Clock::now() < end && !srflx) {
        if (auto line = ours.take_candidate()) {
            Candidate c(*line, "0");
            EXPECT_TRUE(qor::is_valid_ice_candidate(*line)) << *line;
            if (c.type() == Candidate::Type::ServerReflexive) srflx = c;
        } else {
            std::this_thread::sleep_for(5ms);
        }
    }
    ASSERT_TRUE(srflx) << "no server-reflexive candidate from the development server";
    EXPECT_NE(srflx->candidate().find(" raddr "), std::string::npos);
    ours.session->close();
}

}  // namespace
}  // namespace rtc::impl
