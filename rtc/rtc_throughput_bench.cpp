// Data-channel throughput on loopback: one reliable ordered channel with
// 16 KiB and 64 KiB messages and the unordered channel with one
// retransmission, ours against ours here and libdatachannel against itself
// (node-datachannel in peer_host.mjs) in the same run, with CPU time per MB
// and peak memory of each process. The ratio ours / libdatachannel of the
// throughput is the figure to keep at or above 1.0. Run through
// run-with-peers.sh (rtc_bench.sh does).
//   rtc_throughput_bench [megabytes]
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "rtc/interop/peer_host_client.h"
#include "rtc/peer_connection.h"
#include "rtc/peer_core.h"

namespace {

using namespace rtc;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long peak_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Result {
    double mb_per_s = 0;
    double cpu_ms_per_mb = 0;
    double delivered = 0;  // share of the messages that arrived
};

// Two of ours in this process; the sender keeps at most 1 MiB buffered.
Result ours_with_ours(bool reliable, std::size_t message, std::size_t total) {
    Configuration config;
    config.disableAutoNegotiation = true;
    config.bindAddress = "127.0.0.1";
    auto a = std::make_shared<PeerConnection>(config);
    auto b = std::make_shared<PeerConnection>(config);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t received = 0, count = 0;
    Clock::time_point last{};  // when the last message arrived: a lost marker costs nothing
    bool open = false, done = false;
    a->onLocalDescription([b](Description d) {
        b->setRemoteDescription(Description(d.generateSdp(), d.typeString()));
        b->setLocalDescription(Description::Type::Answer);
    });
    b->onLocalDescription([a](Description d) { a->setRemoteDescription(Description(d.generateSdp(), d.typeString())); });
    std::size_t messages = total / message;
    std::shared_ptr<DataChannel> theirs;
    b->onDataChannel([&](std::shared_ptr<DataChannel> channel) {
        channel->onMessage([&](message_variant m) {
            std::lock_guard lock(mutex);
            if (auto* bytes = std::get_if<binary>(&m); bytes && bytes->size() == 1) done = true;
            else received += std::get<binary>(m).size(), ++count, last = Clock::now();
            changed.notify_all();
        });
        std::lock_guard lock(mutex);
        theirs = channel;
    });
    DataChannelInit init;
    if (!reliable) {
        init.reliability.unordered = true;
        init.reliability.maxRetransmits = 1;
    }
    auto channel = a->createDataChannel("bench", init);
    channel->onOpen([&] {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    });
    a->setLocalDescription(Description::Type::Offer);
    {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, 10s, [&] { return open; })) {
            std::fprintf(stderr, "the channel did not open (state %d)\n", static_cast<int>(a->state()));
            return {};
        }
    }
    binary chunk(message, std::byte{7});
    double cpu = cpu_seconds();
    auto start = Clock::now();
    for (std::size_t i = 0; i < messages; ++i) {
        while (channel->bufferedAmount() > (1u << 20)) std::this_thread::sleep_for(100us);
        channel->send(chunk);
    }
    std::unique_lock lock(mutex);
    if (reliable) {
        changed.wait_for(lock, 20s, [&] { return count == messages; });
    } else {
        lock.unlock();
        while (channel->bufferedAmount() > 0) std::this_thread::sleep_for(100us);
        channel->send(binary{std::byte{1}});
        lock.lock();
        changed.wait_for(lock, 10s, [&] { return done || count == messages; });
    }
    double seconds = std::chrono::duration<double>(last - start).count();
    if (count < messages)
        std::fprintf(stderr, "%zu of %zu messages (channel %s, their channel %s)\n", count, messages,
                     channel->isOpen() ? "open" : "not open", theirs ? "seen" : "not seen");
    Result r;
    r.mb_per_s = received / 1048576.0 / seconds;
    r.cpu_ms_per_mb = (cpu_seconds() - cpu) * 1000 / (received / 1048576.0);
    r.delivered = double(count) / messages;
    lock.unlock();
    {
        std::lock_guard guard(mutex);
        if (theirs) theirs->resetCallbacks();
    }
    a->resetCallbacks();
    b->resetCallbacks();
    a.reset();
    b.reset();
    impl::PeerCore::wait_for_shutdowns(10s);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    std::size_t total = megabytes << 20;
    impl::PeerHostClient host;
    struct Case {
        const char* name;
        bool reliable;
        std::size_t message;
    } cases[] = {{"reliable ordered, 16 KiB", true, 16384},
                 {"reliable ordered, 64 KiB", true, 65536},
                 {"unordered, 1 retransmission, 16 KiB", false, 16384}};
    std::printf("%-38s %12s %12s %10s | %12s %12s %10s | %6s\n", "channel", "ours MB/s", "CPU ms/MB", "delivered",
                "ldc MB/s", "CPU ms/MB", "delivered", "ratio");
    int id = 1;
    for (const Case& c : cases) {
        Result ours = ours_with_ours(c.reliable, c.message, total);
        host.send(qor::Json({{"op", "throughput"}, {"id", id}, {"reliable", c.reliable},
                             {"message", static_cast<double>(c.message)}, {"total", static_cast<double>(total)}}));
        auto reply = host.next(id, 120s);
        ++id;
        double ldc = reply ? reply->get("mbPerS").number_or(0) : 0;
        double ldc_cpu = reply ? reply->get("cpuMsPerMb").number_or(0) : 0;
        double ldc_delivered = reply ? reply->get("delivered").number_or(0) : 0;
        std::printf("%-38s %12.1f %12.2f %9.1f%% | %12.1f %12.2f %9.1f%% | %6.2f\n", c.name, ours.mb_per_s,
                    ours.cpu_ms_per_mb, ours.delivered * 100, ldc, ldc_cpu, ldc_delivered * 100,
                    ldc > 0 ? ours.mb_per_s / ldc : 0);
    }
    host.send(qor::Json({{"op", "peak"}, {"id", id}}));
    auto peak = host.next(id, 5s);
    std::printf("peak memory: ours (both ends in one process) %ld KiB, node-datachannel (both ends) %ld KiB\n", peak_kib(),
                peak ? static_cast<long>(peak->get("maxRssKib").number_or(0)) : 0L);
    return 0;
}
