// Two of our peer connections on loopback through the public API, the way
// the direct path drives it: the offerer makes "screen", "control" and
// "file", the answerer takes them; messages keep their kind and order,
// buffered amounts drain, close and release work from inside callbacks, and
// loss is survived (ordered) or skipped (partially reliable).
#include "rtc/peer_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "rtc/ice_transport.h"
#include "rtc/peer_core.h"

namespace rtc {
namespace {

using namespace std::chrono_literals;

constexpr const char* protocol = "vln-direct-v2";

DataChannelInit screen_init() {
    DataChannelInit init;
    init.protocol = protocol;
    init.reliability.unordered = true;
    init.reliability.maxRetransmits = 1;
    return init;
}

DataChannelInit reliable_init() {
    DataChannelInit init;
    init.protocol = protocol;
    return init;
}

// Everything one side saw, under one lock, with a wait on it.
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<PeerConnection::State> states;
    std::map<std::string, std::shared_ptr<DataChannel>> channels;
    std::map<std::string, std::vector<message_variant>> messages;
    std::map<std::string, int> opened, closed;

    template <typename Pred>
    bool wait(Pred pred, std::chrono::milliseconds limit = 10000ms) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return pred(*this); });
    }
    template <typename F>
    void update(F f) {
        {
            std::lock_guard lock(mutex);
            f(*this);
        }
        changed.notify_all();
    }
    bool has_state(PeerConnection::State s) {
        return std::find(states.begin(), states.end(), s) != states.end();
    }
};

// The callbacks share what they fill in: one may still run while the test
// lets go of it.
void watch(const std::shared_ptr<DataChannel>& channel, const std::shared_ptr<Seen>& seen) {
    std::string label = channel->label();
    channel->onOpen([seen, label] { seen->update([&](Seen& s) { ++s.opened[label]; }); });
    channel->onClosed([seen, label] { seen->update([&](Seen& s) { ++s.closed[label]; }); });
    channel->onMessage([seen, label](message_variant m) {
        seen->update([&](Seen& s) { s.messages[label].push_back(std::move(m)); });
    });
}

// Drops a fixed pseudo-random share of the datagrams once armed.
class LossFilter : public impl::DatagramFilter {
public:
    std::optional<std::uint32_t> on_send(impl::ByteView) override {
        std::lock_guard lock(mutex_);
        if (silent_) return std::nullopt;
        if (loss_ > 0 && std::uniform_real_distribution<double>(0, 1)(random_) < loss_) return std::nullopt;
        return 0;
    }
    void set_loss(double loss) {
        std::lock_guard lock(mutex_);
        loss_ = loss;
    }
    void silence() {
        std::lock_guard lock(mutex_);
        silent_ = true;
    }

private:
    std::mutex mutex_;
    std::mt19937 random_{20261227};
    double loss_ = 0;
    bool silent_ = false;
};

struct Pair {
    ~Pair() {
        for (auto* seen : {&offerer_seen, &answerer_seen}) {
            std::lock_guard lock(seen->mutex);
            for (auto& [label, channel] : seen->channels) channel->resetCallbacks();
            seen->channels.clear();
        }
        for (auto* c : {&screen, &control, &file})
            if (*c) (*c)->resetCallbacks();
        for (auto* pc : {&offerer, &answerer})
            if (*pc) (*pc)->resetCallbacks();
        offerer.reset();
        answerer.reset();
        screen.reset();
        control.reset();
        file.reset();
        // Every shut-down ends, none hangs.
        EXPECT_TRUE(impl::PeerCore::wait_for_shutdowns(10000ms));
    }
    std::shared_ptr<Seen> offerer_state = std::make_shared<Seen>(), answerer_state = std::make_shared<Seen>();
    Seen& offerer_seen = *offerer_state;
    Seen& answerer_seen = *answerer_state;
    std::shared_ptr<PeerConnection> offerer, answerer;
    std::shared_ptr<LossFilter> offerer_filter = std::make_shared<LossFilter>();
    std::shared_ptr<LossFilter> answerer_filter = std::make_shared<LossFilter>();
    std::shared_ptr<DataChannel> screen, control, file;

    static Configuration config() {
        Configuration c;
        c.disableAutoNegotiation = true;
        c.maxMessageSize = 1048576;
        c.bindAddress = "127.0.0.1";
        return c;
    }

    void wire(PeerConnection& pc, const std::shared_ptr<Seen>& seen, std::shared_ptr<PeerConnection>* other,
              bool answerer) {
        pc.onStateChange([seen](PeerConnection::State s) { seen->update([&](Seen& v) { v.states.push_back(s); }); });
        pc.onLocalCandidate([other](Candidate c) {
            try {
                if (*other) (*other)->addRemoteCandidate(Candidate(c.candidate(), "0"));
            } catch (const std::logic_error&) {
            }
        });
        pc.onLocalDescription([other, answerer, this](Description d) {
            Description copy(d.generateSdp(), d.typeString());
            (*other)->setRemoteDescription(copy);
            if (!answerer) answerer_ready();
        });
        pc.onDataChannel([seen](std::shared_ptr<DataChannel> channel) {
            watch(channel, seen);
            seen->update([&](Seen& s) { s.channels[channel->label()] = channel; });
        });
    }
    void answerer_ready() { answerer->setLocalDescription(Description::Type::Answer); }

    void connect() {
        offerer = std::make_shared<PeerConnection>(config(), impl::PeerConnectionHooks{offerer_filter});
        answerer = std::make_shared<PeerConnection>(config(), impl::PeerConnectionHooks{answerer_filter});
        wire(*offerer, offerer_state, &answerer, false);
        wire(*answerer, answerer_state, &offerer, true);
        screen = offerer->createDataChannel("screen", screen_init());
        control = offerer->createDataChannel("control", reliable_init());
        file = offerer->createDataChannel("file", reliable_init());
        for (auto* c : {&screen, &control, &file}) watch(*c, offerer_state);
        offerer->setLocalDescription(Description::Type::Offer);
    }

    bool all_open() {
        return offerer_seen.wait([](Seen& s) { return s.opened.size() == 3; }) &&
               answerer_seen.wait([](Seen& s) { return s.opened.size() == 3; });
    }
};

std::string text_of(const message_variant& m) { return std::get<std::string>(m); }

TEST(PeerConnection, ThreeChannelsArriveWithLabelProtocolAndReliabilityAndCarryBothKinds) {
    Pair pair;
    pair.connect();
    ASSERT_TRUE(pair.all_open());
    EXPECT_TRUE(pair.offerer_seen.wait([](Seen& s) { return s.has_state(PeerConnection::State::Connected); }));
    Candidate local, remote;
    ASSERT_TRUE(pair.offerer->getSelectedCandidatePair(&local, &remote));
    EXPECT_EQ(local.type(), Candidate::Type::Host);
    EXPECT_EQ(local.transportType(), Candidate::TransportType::Udp);

    std::map<std::string, std::shared_ptr<DataChannel>> theirs;
    {
        std::lock_guard lock(pair.answerer_seen.mutex);
        theirs = pair.answerer_seen.channels;
    }
    ASSERT_EQ(theirs.size(), 3u);
    for (auto& [label, channel] : theirs) {
        EXPECT_EQ(channel->protocol(), protocol) << label;
        EXPECT_TRUE(channel->isOpen()) << label;
        EXPECT_EQ(channel->maxMessageSize(), 1048576u) << label;
    }
    EXPECT_TRUE(theirs["screen"]->reliability().unordered);
    EXPECT_EQ(theirs["screen"]->reliability().maxRetransmits, 1u);
    EXPECT_FALSE(theirs["screen"]->reliability().maxPacketLifeTime);
    for (const char* label : {"control", "file"}) {
        EXPECT_FALSE(theirs[label]->reliability().unordered);
        EXPECT_FALSE(theirs[label]->reliability().maxRetransmits);
        EXPECT_FALSE(theirs[label]->reliability().maxPacketLifeTime);
    }
    // The DTLS server (the offerer here) opens odd streams.
    EXPECT_EQ(*pair.screen->id() % 2, 1);

    // Text stays text and bytes stay bytes, the empty forms included.
    pair.control->send(std::string("hello"));
    pair.control->send(binary{std::byte{1}, std::byte{2}});
    pair.control->send(std::string());
    pair.control->send(binary{});
    std::string big(1048576, 'x');
    for (std::size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('a' + i % 26);
    pair.control->send(big);
    ASSERT_TRUE(pair.answerer_seen.wait([](Seen& s) { return s.messages["control"].size() == 5; }));
    {
        std::lock_guard lock(pair.answerer_seen.mutex);
        auto& got = pair.answerer_seen.messages["control"];
        EXPECT_EQ(text_of(got[0]), "hello");
        EXPECT_EQ(std::get<binary>(got[1]), (binary{std::byte{1}, std::byte{2}}));
        EXPECT_EQ(text_of(got[2]), "");
        EXPECT_TRUE(std::holds_alternative<binary>(got[3]));
        EXPECT_TRUE(std::get<binary>(got[3]).empty());
        EXPECT_TRUE(text_of(got[4]) == big);
    }

    // 300 binary 16 KiB messages on the partially reliable channel: the
    // buffered amount rises and drains to exactly 0.
    // Sent in windows of 50, as the screen pacing does with its
    // acknowledgements: an unpaced burst may lose a message for good on
    // this channel, which is what it is for.
    std::size_t peak = 0;
    for (int i = 0; i < 300; ++i) {
        binary chunk(16384, std::byte(i & 0xff));
        pair.screen->send(chunk);
        peak = std::max(peak, pair.screen->bufferedAmount());
        if (i % 50 == 49) {
            ASSERT_TRUE(pair.answerer_seen.wait([i](Seen& s) { return s.messages["screen"].size() == std::size_t(i + 1); }))
                << pair.answerer_seen.messages["screen"].size() << " of " << i + 1;
        }
    }
    ASSERT_TRUE(pair.answerer_seen.wait([](Seen& s) { return s.messages["screen"].size() == 300; }))
        << pair.answerer_seen.messages["screen"].size() << " of 300";
    auto drained = [&] { return pair.screen->bufferedAmount() == 0; };
    for (int i = 0; i < 200 && !drained(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(pair.screen->bufferedAmount(), 0u);
    EXPECT_EQ(pair.control->bufferedAmount(), 0u);
    RecordProperty("screen_peak_buffered", static_cast<int>(peak));

    // The answerer's side answers the same way.
    theirs["file"]->send(std::string("back"));
    ASSERT_TRUE(pair.offerer_seen.wait([](Seen& s) { return s.messages["file"].size() == 1; }));
}

TEST(PeerConnection, SendRefusesOversizedMessagesAndClosedChannels) {
    Pair pair;
    pair.connect();
    ASSERT_TRUE(pair.all_open());
    EXPECT_THROW(pair.control->send(std::string(1048577, 'x')), std::invalid_argument);
    pair.file->close();
    EXPECT_FALSE(pair.file->isOpen());
    EXPECT_THROW(pair.file->send(std::string("late")), std::runtime_error);
    // The reset stream closes the other side's channel.
    EXPECT_TRUE(pair.answerer_seen.wait([](Seen& s) { return s.closed["file"] == 1; }));
    EXPECT_TRUE(pair.offerer_seen.wait([](Seen& s) { return s.closed["file"] == 1; }));
    pair.control->send(std::string("still here"));
    EXPECT_TRUE(pair.answerer_seen.wait([](Seen& s) { return s.messages["control"].size() == 1; }));
}

TEST(PeerConnection, CloseResetAndLastReleaseFromInsideCallbacksReturn) {
    Pair pair;
    pair.connect();
    ASSERT_TRUE(pair.all_open());
    std::shared_ptr<DataChannel> their_control;
    {
        std::lock_guard lock(pair.answerer_seen.mutex);
        their_control = pair.answerer_seen.channels["control"];
    }
    std::mutex mutex;
    std::condition_variable done;
    bool closed_inside = false;
    their_control->onMessage([&, weak = std::weak_ptr<DataChannel>(their_control)](message_variant) {
        if (auto self = weak.lock()) {
            self->close();
            self->resetCallbacks();
        }
        std::lock_guard lock(mutex);
        closed_inside = true;
        done.notify_all();
    });
    pair.control->send(std::string("close yourself"));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, 5000ms, [&] { return closed_inside; }));
    }
    EXPECT_TRUE(pair.offerer_seen.wait([](Seen& s) { return s.closed["control"] == 1; }));

    // The connection's last owner lets go of it inside its own callback.
    std::shared_ptr<PeerConnection> answerer = std::move(pair.answerer);
    bool released = false;
    auto holder = std::make_shared<std::shared_ptr<PeerConnection>>(answerer);
    answerer->onStateChange([&, holder](PeerConnection::State) {
        holder->reset();
        std::lock_guard lock(mutex);
        released = true;
        done.notify_all();
    });
    answerer.reset();
    pair.offerer->close();  // the answerer learns it from the SCTP abort
    std::unique_lock lock(mutex);
    EXPECT_TRUE(done.wait_for(lock, 5000ms, [&] { return released; }));
}

// Polls until the predicate holds or 5 s passed.
template <typename Pred>
bool poll_until(Pred pred) {
    for (auto end = std::chrono::steady_clock::now() + 5000ms; !pred();) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(PeerConnection, NoCallbackStartsAfterResetCallbacksAndNoneKeepsItsObjectAlive) {
    Pair pair;
    pair.connect();
    ASSERT_TRUE(pair.all_open());
    std::shared_ptr<DataChannel> theirs;
    {
        std::lock_guard lock(pair.answerer_seen.mutex);
        theirs = pair.answerer_seen.channels["file"];
    }
    std::atomic<bool> resetting{false}, reset_returned{false};
    std::atomic<int> started{0}, late{0};
    theirs->onMessage([&](message_variant) {
        if (reset_returned.load()) ++late;
        // From the 50th on the deliveries wait for the reset to begin, so
        // messages are still arriving when it comes, however late the test
        // thread runs on a loaded machine.
        if (++started >= 50) {
            while (!resetting.load()) std::this_thread::yield();
        }
        std::this_thread::sleep_for(100us);  // a callback still running while the reset comes
    });
    // Messages keep arriving while the test thread resets the callbacks.
    std::thread sender([&] {
        for (int i = 0; i < 4000; ++i) pair.file->send(std::string(200, 'x'));
        pair.control->send(std::string("after"));
    });
    const bool fifty = poll_until([&] { return started.load() >= 50; });
    resetting = true;
    if (!fifty) sender.join();
    ASSERT_TRUE(fifty);
    theirs->resetCallbacks();
    reset_returned = true;
    const int at_reset = started.load();
    sender.join();
    // "after" left behind the rest of "file": once it arrived, the file
    // messages after the reset did too, without a callback.
    EXPECT_TRUE(pair.answerer_seen.wait([](Seen& s) {
        for (auto& m : s.messages["control"])
            if (std::holds_alternative<std::string>(m) && std::get<std::string>(m) == "after") return true;
        return false;
    }));
    // The one callback the delivery thread may have taken just before the
    // reset can begin just after it returns; none after that.
    EXPECT_LE(late.load(), 1);
    EXPECT_LE(started.load() - at_reset, 1);
    EXPECT_LT(at_reset, 4000) << "every message came before the reset: nothing was shown";

    // The library's own callbacks hold their objects weakly: once the
    // application lets go, the answerer and its channel are gone.
    std::weak_ptr<PeerConnection> weak_answerer = pair.answerer;
    std::weak_ptr<DataChannel> weak_channel = theirs;
    {
        std::lock_guard lock(pair.answerer_seen.mutex);
        for (auto& [label, channel] : pair.answerer_seen.channels) channel->resetCallbacks();
        pair.answerer_seen.channels.clear();
    }
    pair.answerer->resetCallbacks();
    theirs.reset();
    pair.answerer.reset();
    EXPECT_TRUE(poll_until([&] { return weak_answerer.expired() && weak_channel.expired(); }));
}

TEST(PeerConnection, ConcurrentSendersOnTwoChannelsLoseNothing) {
    Pair pair;
    pair.connect();
    ASSERT_TRUE(pair.all_open());
    constexpr int per_thread = 150;
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&, t] {
            auto& channel = t % 2 ? pair.file : pair.control;
            for (int i = 0; i < per_thread; ++i) {
                channel->send(std::to_string(t) + ":" + std::to_string(i) + std::string(2000, '.'));
                (void)channel->bufferedAmount();
            }
        });
    }
    for (auto& s : senders) s.join();
    EXPECT_TRUE(pair.answerer_seen.wait([](Seen& s) {
        return s.messages["control"].size() == 2 * per_thread && s.messages["file"].size() == 2 * per_thread;
    }));
    // Each sender's messages stay in its order on an ordered channel.
    std::lock_guard lock(pair.answerer_seen.mutex);
    for (const char* label : {"control", "file"}) {
        std::map<std::string, int> next;
        for (auto& m : pair.answerer_seen.messages[label]) {
            std::string text = text_of(m);
            std::string sender = text.substr(0, text.find(':'));
            int index = std::stoi(text.substr(text.find(':') + 1));
            EXPECT_EQ(index, next[sender]++) << label;
        }
    }
}

TEST(PeerConnection, LossDeliversOrderedChannelsInOrderAndSkipsOnThePartiallyReliableOne) {
    Pair pair;
    pair.connect();
    ASSERT_TRUE(pair.all_open());
    pair.offerer_filter->set_loss(0.1);
    constexpr int count = 200;
    for (int i = 0; i < count; ++i) {
        pair.control->send(std::to_string(i) + std::string(3000, '.'));
        pair.screen->send(binary(3000, std::byte(i & 0xff)));
    }
    ASSERT_TRUE(pair.answerer_seen.wait([](Seen& s) { return s.messages["control"].size() == count; }, 30000ms));
    // The screen channel does not wait for what it lost: a marker sent
    // after the burst arrives without every earlier message.
    pair.screen->send(binary{std::byte{0xee}});
    ASSERT_TRUE(pair.answerer_seen.wait(
        [](Seen& s) {
            auto& m = s.messages["screen"];
            return !m.empty() && std::get<binary>(m.back()) == binary{std::byte{0xee}};
        },
        10000ms));
    std::lock_guard lock(pair.answerer_seen.mutex);
    auto& control = pair.answerer_seen.messages["control"];
    for (int i = 0; i < count; ++i) EXPECT_EQ(text_of(control[i]).substr(0, text_of(control[i]).find('.')), std::to_string(i));
    RecordProperty("screen_delivered", static_cast<int>(pair.answerer_seen.messages["screen"].size()));
    EXPECT_LE(pair.answerer_seen.messages["screen"].size(), static_cast<std::size_t>(count + 1));
}

TEST(PeerConnection, SettingsThisLibraryRefusesThrow) {
    Configuration tcp;
    tcp.enableIceTcp = true;
    EXPECT_THROW(PeerConnection{tcp}, std::invalid_argument);
    Configuration unverified;
    unverified.disableFingerprintVerification = true;
    EXPECT_THROW(PeerConnection{unverified}, std::invalid_argument);
    {
        PeerConnection pc(Pair::config());
        EXPECT_THROW(pc.addRemoteCandidate(Candidate("candidate:1 1 UDP 2122317823 127.0.0.1 4000 typ host", "0")),
                     std::logic_error);
        DataChannelInit both;
        both.reliability.maxRetransmits = 1;
        both.reliability.maxPacketLifeTime = 100ms;
        EXPECT_THROW(pc.createDataChannel("x", both), std::invalid_argument);
    }
    EXPECT_TRUE(impl::PeerCore::wait_for_shutdowns(10000ms));
}

}  // namespace
}  // namespace rtc
