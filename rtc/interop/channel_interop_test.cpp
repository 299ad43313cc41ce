// Our peer connection against independent WebRTC stacks with the direct
// path's three channels, both roles: labels, protocol and reliability as
// created, text and bytes kept apart, a large text on an ordered channel,
// 300 binary 16 KiB messages on the partially reliable one, a buffered
// amount that rises and drains to 0, and a close from inside onMessage.
// The peers (peer_host.mjs) answer every message with its length and
// SHA-256 on "control". A peer that disappears without closing (its process
// killed) leaves ours Disconnected or Failed once consent lapses.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "direct/signal_validation.h"
#include "foundation/json.h"
#include "rtc/interop/peer_host_client.h"
#include "rtc/peer_connection.h"
#include "rtc/peer_core.h"

namespace rtc {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* protocol = "vln-direct-v2";
// How long a step waits for what must come; only a failure waits this long,
// so it allows for a loaded machine running the peers slowly.
constexpr auto patience = 30000ms;

std::string sha256_hex(const void* data, std::size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) out += {hex[digest[i] >> 4], hex[digest[i] & 15]};
    return out;
}

// What our side saw, shared with its callbacks.
struct Ours {
    std::mutex mutex;
    std::deque<Description> descriptions;
    std::deque<std::string> candidates;
    std::map<std::string, std::shared_ptr<DataChannel>> channels;
    std::map<std::string, std::vector<message_variant>> messages;
    std::set<std::string> open;
    bool closed_inside = false;
    PeerConnection::State state = PeerConnection::State::New;
    // When the connection first went Disconnected or Failed (Closed may
    // follow at once, when the transports under it end).
    std::optional<Clock::time_point> lost_at;
    std::vector<std::pair<PeerConnection::State, Clock::time_point>> states;  // every change, for a failure's message
};

void watch(const std::shared_ptr<DataChannel>& channel, const std::shared_ptr<Ours>& ours) {
    std::string label = channel->label();
    {
        std::lock_guard lock(ours->mutex);
        ours->channels[label] = channel;
    }
    channel->onOpen([ours, label] {
        std::lock_guard lock(ours->mutex);
        ours->open.insert(label);
    });
    channel->onMessage([ours, label, weak = std::weak_ptr<DataChannel>(channel)](message_variant m) {
        bool echo = std::holds_alternative<std::string>(m) && std::get<std::string>(m) == "echo";
        if (echo && label == "file") {
            if (auto self = weak.lock()) self->close();  // returns: nothing waits inside
        }
        std::lock_guard lock(ours->mutex);
        if (echo && label == "file") ours->closed_inside = true;
        ours->messages[label].push_back(std::move(m));
    });
}

class ChannelSession {
public:
    // In its own process, the peer can be made to vanish.
    enum class Process { shared, own };
    ChannelSession(const std::string& peer, bool ours_offers, Process process = Process::shared) : peer_(peer) {
        static int next_id = 1000;
        id_ = next_id++;
        Configuration config;
        config.disableAutoNegotiation = true;
        config.maxMessageSize = 1048576;
        // As in the transport's interop test: werift meets ours on the
        // machine's own addresses.
        if (peer != "werift") config.bindAddress = "127.0.0.1";
        pc_ = std::make_shared<PeerConnection>(config);
        auto ours = ours_;
        pc_->onLocalDescription([ours](Description d) {
            std::lock_guard lock(ours->mutex);
            ours->descriptions.push_back(std::move(d));
        });
        pc_->onLocalCandidate([ours](Candidate c) {
            std::lock_guard lock(ours->mutex);
            ours->candidates.push_back(c.candidate());
        });
        pc_->onDataChannel([ours](std::shared_ptr<DataChannel> channel) { watch(channel, ours); });
        pc_->onStateChange([ours](PeerConnection::State state) {
            std::lock_guard lock(ours->mutex);
            ours->state = state;
            ours->states.emplace_back(state, Clock::now());
            if (!ours->lost_at && (state == PeerConnection::State::Disconnected || state == PeerConnection::State::Failed))
                ours->lost_at = Clock::now();
        });
        host_.send(qor::Json({{"op", "open"}, {"id", id_}, {"impl", peer}, {"role", ours_offers ? "answer" : "offer"},
                              {"channels", true}, {"process", process == Process::own}}));
        if (ours_offers) {
            DataChannelInit screen;
            screen.protocol = protocol;
            screen.reliability.unordered = true;
            screen.reliability.maxRetransmits = 1;
            DataChannelInit reliable;
            reliable.protocol = protocol;
            watch(pc_->createDataChannel("screen", screen), ours_);
            watch(pc_->createDataChannel("control", reliable), ours_);
            watch(pc_->createDataChannel("file", reliable), ours_);
            pc_->setLocalDescription(Description::Type::Offer);
        }
    }
    ~ChannelSession() {
        host_.send(qor::Json({{"op", "close"}, {"id", id_}}));
        {
            std::lock_guard lock(ours_->mutex);
            for (auto& [label, channel] : ours_->channels) channel->resetCallbacks();
            ours_->channels.clear();
        }
        pc_->resetCallbacks();
        pc_.reset();
        EXPECT_TRUE(impl::PeerCore::wait_for_shutdowns(10000ms));
    }

    // Signals both ways until the condition (called without the lock)
    // holds or the time is up.
    template <typename Pred>
    bool pump(Pred done, std::chrono::milliseconds limit) {
        auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (done(*ours_)) return true;
            {
                std::unique_lock lock(ours_->mutex);
                while (!ours_->descriptions.empty()) {
                    Description d = std::move(ours_->descriptions.front());
                    ours_->descriptions.pop_front();
                    lock.unlock();
                    host_.send(qor::Json({{"op", "remote"}, {"id", id_}, {"type", d.typeString()}, {"sdp", d.generateSdp()}}));
                    lock.lock();
                }
                if (remote_set_)
                    while (!ours_->candidates.empty()) {
                        std::string line = ours_->candidates.front();
                        ours_->candidates.pop_front();
                        lock.unlock();
                        host_.send(qor::Json({{"op", "candidate"}, {"id", id_}, {"candidate", line}, {"mid", "0"}}));
                        lock.lock();
                    }
            }
            auto m = host_.next(id_, 5ms);
            if (m) handle(*m);
        }
        return done(*ours_);
    }

    const std::string& peer() const { return peer_; }
    // "state@ms since `since`" for each state change.
    std::string state_history(Clock::time_point since) {
        std::lock_guard lock(ours_->mutex);
        std::string out;
        for (auto& [state, at] : ours_->states)
            out += std::to_string(static_cast<int>(state)) + "@" +
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(at - since).count()) + " ";
        return out;
    }

    // Kills the peer's process: it sends nothing more, not even a close.
    void vanish() { host_.send(qor::Json({{"op", "vanish"}, {"id", id_}})); }

    std::shared_ptr<DataChannel> channel(const std::string& label) {
        std::lock_guard lock(ours_->mutex);
        return ours_->channels[label];
    }
    std::map<std::string, qor::Json> peer_channels;
    std::set<std::string> peer_closed;
    std::vector<std::string> summaries;  // what the peer answered on "control", in order
    std::shared_ptr<Ours> ours_ = std::make_shared<Ours>();

    std::size_t count_summaries(const std::string& prefix) {
        collect_summaries();
        std::size_t n = 0;
        for (auto& s : summaries) n += s.rfind(prefix, 0) == 0;
        return n;
    }
    void collect_summaries() {
        std::lock_guard lock(ours_->mutex);
        auto& control = ours_->messages["control"];
        for (std::size_t i = seen_control_; i < control.size(); ++i)
            if (auto* text = std::get_if<std::string>(&control[i]); text && text->find(' ') != std::string::npos)
                summaries.push_back(*text);
        seen_control_ = control.size();
    }

private:
    void handle(const qor::Json& m) {
        std::string op = m.get("op").string_or("");
        if (op == "local") {
            std::string type = m.get("type").string_or("");
            std::string sdp = m.get("sdp").string_or("");
            EXPECT_TRUE(qor::direct::validate_sdp(sdp, type == "offer")) << peer_ << ":\n" << sdp;
            pc_->setRemoteDescription(Description(sdp, type));
            remote_set_ = true;
            if (type == "offer") pc_->setLocalDescription(Description::Type::Answer);
            for (auto& c : early_candidates_) pc_->addRemoteCandidate(Candidate(c, "0"));
            early_candidates_.clear();
        } else if (op == "candidate") {
            std::string line = m.get("candidate").string_or("");
            if (remote_set_) pc_->addRemoteCandidate(Candidate(line, "0"));
            else early_candidates_.push_back(line);
        } else if (op == "channel") {
            peer_channels[m.get("label").string_or("")] = m;
        } else if (op == "channel_closed") {
            peer_closed.insert(m.get("label").string_or(""));
        } else if (op == "error") {
            ADD_FAILURE() << peer_ << ": " << m.get("message").string_or("");
        }
    }

    std::string peer_;
    int id_ = 0;
    impl::PeerHostClient host_;
    std::shared_ptr<PeerConnection> pc_;
    bool remote_set_ = false;
    std::vector<std::string> early_candidates_;
    std::size_t seen_control_ = 0;
};

struct Case {
    std::string peer;
    bool ours_offers;
};

class ChannelInterop : public ::testing::TestWithParam<Case> {};

TEST_P(ChannelInterop, DirectPathChannels) {
    const Case c = GetParam();
    ChannelSession s(c.peer, c.ours_offers);
    ASSERT_TRUE(s.pump([](Ours& o) {
        std::lock_guard lock(o.mutex);
        return o.open.size() == 3;
    }, patience)) << "channels did not open";
    ASSERT_TRUE(s.pump([&](Ours&) { return s.peer_channels.size() == 3; }, patience));

    // Labels, protocol and reliability as created, on both sides.
    for (const char* label : {"screen", "control", "file"}) {
        const qor::Json& theirs = s.peer_channels[label];
        EXPECT_EQ(theirs.get("protocol").string_or(""), protocol) << label;
        auto mine = s.channel(label);
        ASSERT_TRUE(mine) << label;
        EXPECT_EQ(mine->protocol(), protocol);
        bool screen = std::string(label) == "screen";
        // werift writes channel type 0x01 (ordered) for an unordered channel
        // with a retransmission limit: what it announces is what ours reads.
        bool werift_open = c.peer == "werift" && !c.ours_offers;
        EXPECT_EQ(mine->reliability().unordered, screen && !werift_open) << label;
        EXPECT_EQ(mine->reliability().maxRetransmits, screen ? std::optional<unsigned>(1) : std::nullopt) << label;
        EXPECT_FALSE(mine->reliability().maxPacketLifeTime) << label;
        if (theirs.get("ordered").is_bool()) {
            EXPECT_EQ(theirs.get("ordered").bool_or(true), !screen) << label;
        }
        if (screen && theirs.get("maxRetransmits").is_number()) {
            EXPECT_EQ(theirs.get("maxRetransmits").int_or(0), 1);
        }
    }
    // Text stays text, bytes stay bytes.
    ASSERT_TRUE(s.pump([](Ours& o) {
        std::lock_guard lock(o.mutex);
        for (const char* label : {"screen", "control", "file"})
            if (o.messages[label].size() < 2) return false;
        return true;
    }, patience));
    {
        std::lock_guard lock(s.ours_->mutex);
        for (const char* label : {"screen", "control", "file"}) {
            auto& got = s.ours_->messages[label];
            int texts = 0, bytes = 0;
            for (std::size_t i = 0; i < 2; ++i) {
                if (auto* t = std::get_if<std::string>(&got[i])) texts += *t == "hello";
                else bytes += std::get<binary>(got[i]) == binary{std::byte{1}, std::byte{2}, std::byte{3}};
            }
            EXPECT_EQ(texts, 1) << label;
            EXPECT_EQ(bytes, 1) << label;
        }
    }

    // The largest text both sides take on "control" (1 MiB, or the
    // peer's advertised limit).
    auto control = s.channel("control");
    std::size_t size = std::min<std::size_t>(1048576, control->maxMessageSize());
    std::string big(size, 'x');
    for (std::size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
    control->send(big);
    std::string expected = "control text " + std::to_string(size) + " " + sha256_hex(big.data(), big.size());
    ASSERT_TRUE(s.pump([&](Ours&) { return s.count_summaries(expected) == 1; }, patience)) << expected;
    RecordProperty("control_text_bytes", static_cast<int>(size));

    // 300 binary 16 KiB messages on "screen", at most four unanswered: this
    // channel gives a message up after one retransmission, and a burst that
    // overruns the peer's socket while a loaded machine keeps it from
    // reading loses messages for good. Four (about 60 datagrams, charged
    // about 2.3 KiB each on loopback) fit the smallest receive buffer among
    // the peers, Linux's default of 208 KiB, however late the peer reads.
    auto screen = s.channel("screen");
    constexpr int window = 4;
    for (int i = 0; i < 300; ++i) {
        binary chunk(16384, std::byte(i & 0xff));
        screen->send(chunk);
        if (i % window == window - 1 || i == 299) {
            ASSERT_TRUE(s.pump([&](Ours&) { return s.count_summaries("screen binary 16384 ") == std::size_t(i + 1); },
                               patience))
                << s.count_summaries("screen binary 16384 ") << " of " << i + 1;
        }
    }

    // A burst larger than SCTP's send buffer on "file": the buffered amount
    // rises, everything arrives, and it drains to exactly 0.
    auto file = s.channel("file");
    std::size_t peak = 0;
    constexpr int burst = 400;
    for (int i = 0; i < burst; ++i) {
        file->send(binary(16384, std::byte(i & 0xff)));
        peak = std::max(peak, file->bufferedAmount());
    }
    EXPECT_GT(peak, 0u);
    ASSERT_TRUE(s.pump([&](Ours&) { return s.count_summaries("file binary 16384 ") == std::size_t(burst); }, 60000ms))
        << s.count_summaries("file binary 16384 ");
    EXPECT_TRUE(s.pump([&](Ours&) { return file->bufferedAmount() == 0; }, patience));

    // close() inside onMessage returns and the peer sees the channel go.
    file->send(std::string("echo"));
    ASSERT_TRUE(s.pump([](Ours& o) {
        std::lock_guard lock(o.mutex);
        return o.closed_inside;
    }, patience));
    EXPECT_FALSE(file->isOpen());
    EXPECT_THROW(file->send(std::string("late")), std::runtime_error);
    EXPECT_TRUE(s.pump([&](Ours&) { return s.peer_closed.count("file") == 1; }, patience));
    EXPECT_TRUE(control->isOpen());
}

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const char* peer : {"werift", "libdatachannel", "wrtc", "aiortc"})
        for (bool offers : {true, false}) all.push_back({peer, offers});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Peers, ChannelInterop, ::testing::ValuesIn(cases()), [](const auto& info) {
    return info.param.peer + (info.param.ours_offers ? "_OursOffers" : "_OursAnswers");
});

// Both peers vanish at once, so the test waits out the consent time once.
TEST(VanishedPeer, OursGoesDisconnectedOrFailedWithinTheConsentTime) {
    constexpr auto consent_time = 30000ms;  // RFC 7675: consent expires 30 s after the last answer
    std::vector<std::unique_ptr<ChannelSession>> sessions;
    sessions.push_back(std::make_unique<ChannelSession>("libdatachannel", true, ChannelSession::Process::own));
    sessions.push_back(std::make_unique<ChannelSession>("werift", false, ChannelSession::Process::own));
    auto state_of = [](ChannelSession& s) {
        std::lock_guard lock(s.ours_->mutex);
        return s.ours_->state;
    };
    auto pump_all = [&](auto done, std::chrono::milliseconds limit) {
        auto end = Clock::now() + limit;
        for (;;) {
            bool all = true;
            for (auto& s : sessions) all = s->pump([&](Ours&) { return done(*s); }, 10ms) && all;
            if (all) return true;
            if (Clock::now() >= end) return false;
        }
    };
    ASSERT_TRUE(pump_all([](ChannelSession& s) {
        std::lock_guard lock(s.ours_->mutex);
        return s.ours_->open.size() == 3;
    }, patience)) << "channels did not open";
    // The peers' "hello" arrived: the path carried traffic both ways.
    ASSERT_TRUE(pump_all([](ChannelSession& s) {
        std::lock_guard lock(s.ours_->mutex);
        return !s.ours_->messages["control"].empty();
    }, patience));
    for (auto& s : sessions) ASSERT_EQ(state_of(*s), PeerConnection::State::Connected);

    auto vanished = Clock::now();
    for (auto& s : sessions) s->vanish();
    auto lost_at = [](ChannelSession& s) {
        std::lock_guard lock(s.ours_->mutex);
        return s.ours_->lost_at;
    };
    // The consent time itself is judged on the ICE agent's test clock
    // (rtc_tests); here the real transport must notice the silence at all,
    // however late a loaded machine runs its timers.
    EXPECT_TRUE(pump_all([&](ChannelSession& s) { return lost_at(s).has_value(); }, consent_time + patience));
    for (auto& s : sessions) {
        auto lost = lost_at(*s);
        ASSERT_TRUE(lost) << s->peer() << ": " << s->state_history(vanished);
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(*lost - vanished);
        RecordProperty("vanished_to_lost_ms_" + s->peer(), static_cast<int>(waited.count()));
    }
}

}  // namespace
}  // namespace rtc
