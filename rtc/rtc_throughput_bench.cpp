// Data-channel throughput on loopback: one reliable ordered channel with
// 16 KiB and 64 KiB messages and the unordered channel with one
// retransmission, for ours against ours, ours sending to libdatachannel
// and libdatachannel against itself (node-datachannel in peer_host.mjs) in
// the same run, with CPU time per MB and peak memory of each process. The
// ratio ours / libdatachannel of the throughput is the figure to keep at or
// above 1.0. Prints a table and the figure lines scripts/bench reads; with a
// context word (rtc_bench.sh passes "Wine" under Wine) the figures carry it
// in their names and no target. Run through run-with-peers.sh (rtc_bench.sh
// does).
//   rtc_throughput_bench [megabytes [context]]
#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rtc/interop/peer_host_client.h"
#include "rtc/peer_connection.h"
#include "rtc/peer_core.h"

namespace {

using namespace rtc;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#ifdef _WIN32
// FILETIME counts steps of 100 ns split over two 32-bit halves, so the halves are joined before
// the division by 1e7: 15,000,000 steps give 1.5 s. Kernel and user time are added for the whole
// process, threads included; a failed query gives 0.
double cpu_seconds() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    auto seconds = [](const FILETIME& t) {
        return ((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

// The peak is a high-water mark of the whole process and never falls, so it can't be split by
// case. The counter is in bytes and is divided down to KiB; a failed query gives 0.
long peak_kib() {
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return static_cast<long>(counters.PeakWorkingSetSize / 1024);
}
#else
// User plus system time of the whole process, threads included. Callers take the difference of two
// readings, so the absolute value doesn't matter.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Linux reports ru_maxrss in KiB already, so it is returned without conversion.
long peak_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
#endif

// A default Result, all zeros, stands for a run that measured nothing; main takes a zero rate as
// an incomplete bench.
struct Result {
    double mb_per_s = 0;
    double cpu_ms_per_mb = 0;
    double delivered = 0;  // share of the messages that arrived
};

// The messages, keeping at most 1 MiB buffered; on the unreliable channel
// then a 1-byte end marker once the rest left, so a lost message is not
// waited for.
void send_all(DataChannel& channel, bool reliable, std::size_t message, std::size_t messages) {
    // One chunk is reused for all sends. Its size must not be 1, because ours_with_ours takes a
    // 1-byte message for the end marker.
    binary chunk(message, std::byte{7});
    for (std::size_t i = 0; i < messages; ++i) {
        while (channel.bufferedAmount() > (1u << 20)) std::this_thread::sleep_for(100us);
        // The buffer is checked before the send, not after, so the amount held can pass the mark
        // by one message: with 64 KiB messages up to 1088 KiB.
        channel.send(chunk);
    }
    // A reliable receiver can simply count up to the full number, so it gets no marker.
    if (!reliable) {
        while (channel.bufferedAmount() > 0) std::this_thread::sleep_for(100us);
        // Draining the buffer first keeps the marker from overtaking messages still queued on this
        // side. The marker can be lost like the others, so a receiver that waits for it needs a
        // time limit as well.
        channel.send(binary{std::byte{1}});
    }
}

// The default init is left as it is for the reliable case. Otherwise a lost piece is sent once
// more and then given up, so fewer messages than were sent may arrive.
DataChannelInit channel_init(bool reliable) {
    DataChannelInit init;
    if (!reliable) {
        init.reliability.unordered = true;
        init.reliability.maxRetransmits = 1;
    }
    return init;
}

// Two of ours in this process; the sender keeps at most 1 MiB buffered.
Result ours_with_ours(bool reliable, std::size_t message, std::size_t total) {
    Configuration config;
    // With automatic negotiation off, the handshake starts only at the explicit
    // setLocalDescription calls: the offer below and the answer in a's callback.
    config.disableAutoNegotiation = true;
    config.bindAddress = "127.0.0.1";
    auto a = std::make_shared<PeerConnection>(config);
    auto b = std::make_shared<PeerConnection>(config);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t received = 0, count = 0;
    Clock::time_point last{};  // when the last message arrived: a lost marker costs nothing
    bool open = false, done = false;
    // The offer is passed on as SDP text and parsed again, as it would be after real signalling.
    // The remote offer has to be set before b can be asked for an answer. This callback holds b
    // and the next one holds a, a cycle that the end of the function breaks.
    a->onLocalDescription([b](Description d) {
        b->setRemoteDescription(Description(d.generateSdp(), d.typeString()));
        b->setLocalDescription(Description::Type::Answer);
    });
    b->onLocalDescription([a](Description d) { a->setRemoteDescription(Description(d.generateSdp(), d.typeString())); });
    // Integer division: 64 MiB gives 4096 messages of 16 KiB or 1024 of 64 KiB, and a remainder is
    // not sent.
    std::size_t messages = total / message;
    // Keeps the receiving channel beyond the callback that delivers it, so its callbacks can be
    // cleared at the end.
    std::shared_ptr<DataChannel> theirs;
    // These callbacks refer to locals of this function, which is why they are cleared before it
    // returns normally.
    b->onDataChannel([&](std::shared_ptr<DataChannel> channel) {
        channel->onMessage([&](message_variant m) {
            std::lock_guard lock(mutex);
            // A single byte is the marker and touches neither the counters nor the arrival time.
            // Anything longer updates bytes, count and time together under the mutex, so the
            // waiting thread sees matching values.
            if (auto* bytes = std::get_if<binary>(&m); bytes && bytes->size() == 1) done = true;
            else received += std::get<binary>(m).size(), ++count, last = Clock::now();
            changed.notify_all();
        });
        std::lock_guard lock(mutex);
        theirs = channel;
    });
    auto channel = a->createDataChannel("bench", channel_init(reliable));
    channel->onOpen([&] {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    });
    a->setLocalDescription(Description::Type::Offer);
    {
        std::unique_lock lock(mutex);
        // The predicate covers an open that comes before the wait starts; the notification alone
        // would then be missed.
        if (!changed.wait_for(lock, 10s, [&] { return open; })) {
            std::fprintf(stderr, "the channel did not open (state %d)\n", static_cast<int>(a->state()));
            return {};
        }
    }
    // The handshake is over by now, so its CPU time and delay stay out of the figures. Both ends
    // run in this process, so the difference covers sending and receiving.
    double cpu = cpu_seconds();
    auto start = Clock::now();
    try {
        send_all(*channel, reliable, message, messages);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ours with ours: %s (states %d %d)\n", e.what(), static_cast<int>(a->state()), static_cast<int>(b->state()));
        throw;
    }
    std::unique_lock lock(mutex);
    // The result of either wait is ignored on purpose: after a timeout the figures are computed
    // from what did arrive, and the shortfall is printed.
    if (reliable) changed.wait_for(lock, 20s, [&] { return count == messages; });
    else changed.wait_for(lock, 10s, [&] { return done || count == messages; });
    // Time runs to the last data message, not to the end of the wait. If that message came after 2
    // s and the marker was lost, the 10 s wait still counts as 2 s, and 64 MB give 32 MB/s.
    double seconds = std::chrono::duration<double>(last - start).count();
    if (count < messages)
        std::fprintf(stderr, "%zu of %zu messages (channel %s, their channel %s)\n", count, messages,
                     channel->isOpen() ? "open" : "not open", theirs ? "seen" : "not seen");
    Result r;
    r.mb_per_s = received / 1048576.0 / seconds;
    // Seconds of CPU become milliseconds per MB received: 0.64 s for 64 MB is 10 ms/MB. Messages
    // that were lost still cost CPU but don't add to the divisor.
    r.cpu_ms_per_mb = (cpu_seconds() - cpu) * 1000 / (received / 1048576.0);
    r.delivered = double(count) / messages;
    // The mutex is not recursive and is locked again just below, so it has to be released first.
    lock.unlock();
    {
        std::lock_guard guard(mutex);
        if (theirs) theirs->resetCallbacks();
    }
    // Clearing the callbacks breaks the cycle in which each connection's callback holds the other
    // one; without this the two resets below would free nothing.
    a->resetCallbacks();
    b->resetCallbacks();
    a.reset();
    b.reset();
    // Gives the teardown up to 10 s, so that its work doesn't run into the next measurement.
    impl::PeerCore::wait_for_shutdowns(10s);
    return r;
}

// Ours sending to libdatachannel in peer_host.mjs, which counts what
// arrives and reports with its own CPU time per MB. Signalling runs through
// the host: ours offers, the host's answer and candidates come back.
struct Mixed {
    Result ours;               // the rate; CPU of our (sending) end
    double theirs_cpu_ms_per_mb = 0;  // of libdatachannel's (receiving) end
};

Mixed ours_to_libdatachannel(impl::PeerHostClient& host, int id, bool reliable, std::size_t message,
                             std::size_t total) {
    std::size_t messages = total / message;
    // The host must have its answering end before the offer reaches it. The sink value is the
    // number of messages that will be sent.
    host.send(qor::Json({{"op", "open"}, {"id", id}, {"impl", "libdatachannel"}, {"role", "answer"},
                         {"sink", static_cast<double>(messages)}}));
    Configuration config;
    config.disableAutoNegotiation = true;
    config.bindAddress = "127.0.0.1";
    auto pc = std::make_shared<PeerConnection>(config);
    // Filled by the connection's callbacks and emptied by the loop below. The callbacks share
    // ownership, so the data outlives this function's frame if one of them still runs late.
    struct Shared {
        std::mutex mutex;
        std::vector<Description> descriptions;
        std::vector<std::string> candidates;
        bool open = false;
    };
    auto shared = std::make_shared<Shared>();
    pc->onLocalDescription([shared](Description d) {
        std::lock_guard lock(shared->mutex);
        shared->descriptions.push_back(std::move(d));
    });
    pc->onLocalCandidate([shared](Candidate c) {
        std::lock_guard lock(shared->mutex);
        shared->candidates.push_back(c.candidate());
    });
    auto channel = pc->createDataChannel("bench", channel_init(reliable));
    channel->onOpen([shared] {
        std::lock_guard lock(shared->mutex);
        shared->open = true;
    });
    pc->setLocalDescription(Description::Type::Offer);
    Mixed result;
    // Two gates keep the order of signalling: no candidate goes to the host before our offer, and
    // none of the host's is applied before its answer.
    bool offered = false, answered = false;
    std::vector<std::string> early;  // the host's candidates before its answer
    auto end = Clock::now() + 10s;
    for (;;) {
        {
            std::lock_guard lock(shared->mutex);
            if (shared->open) break;
            for (auto& d : shared->descriptions)
                host.send(qor::Json({{"op", "remote"}, {"id", id}, {"type", d.typeString()}, {"sdp", d.generateSdp()}}));
            // The flag has to stick, because the list is cleared right after and would look empty
            // on the next pass.
            offered = offered || !shared->descriptions.empty();
            shared->descriptions.clear();
            if (offered) {
                for (auto& c : shared->candidates)
                    host.send(qor::Json({{"op", "candidate"}, {"id", id}, {"candidate", c}, {"mid", "0"}}));
                shared->candidates.clear();
            }
        }
        if (Clock::now() > end) {
            std::fprintf(stderr, "ours to libdatachannel: the channel did not open\n");
            host.send(qor::Json({{"op", "close"}, {"id", id}}));
            return result;
        }
        // The short wait makes the loop a poll: on silence it goes back to look at our own
        // descriptions, candidates and the open flag, and at the deadline.
        auto m = host.next(id, 2ms);
        if (!m) continue;
        std::string op = m->get("op").string_or("");
        if (op == "local") {
            pc->setRemoteDescription(Description(m->get("sdp").string_or(""), m->get("type").string_or("")));
            answered = true;
            // The answer is set by now, so the candidates that came ahead of it can be added in
            // their order of arrival.
            for (auto& c : early) pc->addRemoteCandidate(Candidate(c, "0"));
            early.clear();
        } else if (op == "candidate") {
            std::string line = m->get("candidate").string_or("");
            if (answered) pc->addRemoteCandidate(Candidate(line, "0"));
            else early.push_back(line);
        } else if (op == "error") {
            std::fprintf(stderr, "peer host: %s\n", m->get("message").string_or("").c_str());
        }
    }
    double cpu = cpu_seconds();
    // The clock starts after the open, so signalling and its 2 ms polls are not part of the rate.
    auto start = Clock::now();
    try {
        send_all(*channel, reliable, message, messages);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ours to libdatachannel: %s (connection state %d)\n", e.what(), static_cast<int>(pc->state()));
        throw;
    }
    // Read as soon as the sending loop returns, so the wait for the host's report adds nothing to
    // our CPU figure.
    double sent_cpu = cpu_seconds() - cpu;
    std::optional<qor::Json> sunk;
    auto wait_end = Clock::now() + 60s;
    while (!sunk && Clock::now() < wait_end) {
        // Waiting in slices of 1 s lets the loop check its 60 s limit; messages with another op
        // are dropped.
        auto m = host.next(id, 1000ms);
        if (m && m->get("op").string_or("") == "sunk") sunk = std::move(m);
    }
    auto arrived = Clock::now();
    if (sunk) {
        // The report comes some time after the last data, so its sinceLastMs is taken off: 2.5 s
        // elapsed with 500 ms reported leaves 2.0 s, and 64 MB give 32 MB/s.
        double received = sunk->get("bytes").number_or(0);
        double seconds = std::chrono::duration<double>(arrived - start).count() -
                         sunk->get("sinceLastMs").number_or(0) / 1000;
        result.ours.mb_per_s = received / 1048576.0 / seconds;
        result.ours.cpu_ms_per_mb = sent_cpu * 1000 / (received / 1048576.0);
        result.ours.delivered = sunk->get("count").number_or(0) / static_cast<double>(messages);
        result.theirs_cpu_ms_per_mb = sunk->get("cpuMsPerMb").number_or(0);
    } else {
        std::fprintf(stderr, "ours to libdatachannel: no report of what arrived\n");
    }
    host.send(qor::Json({{"op", "close"}, {"id", id}}));
    channel->resetCallbacks();
    pc->resetCallbacks();
    channel.reset();
    pc.reset();
    impl::PeerCore::wait_for_shutdowns(10s);
    return result;
}

// The lines scripts/bench reads (figure, what, measured, unit, reference,
// the reference's figure, target), printed after the table.
std::vector<std::string> figures;
// The fields are separated by tabs, so the texts passed in must not contain any. A line is cut at
// 511 characters and kept until main has finished the table.
void figure(const std::string& what, double measured, const char* unit, const char* reference, double theirs,
            const char* target) {
    char line[512];
    std::snprintf(line, sizeof line, "figure\t%s\t%.1f\t%s\t%s\t%.1f\t%s\n", what.c_str(), measured, unit, reference,
                  theirs, target);
    figures.push_back(line);
}

}  // namespace

int main(int argc, char** argv) {
    // Without an argument 64 MB are sent per run; text that isn't a number reads as 0.
    std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    std::string context = argc > 2 ? argv[2] : "";
    std::string suffix = context.empty() ? "" : " (" + context + ")";
    const char* target = context.empty() ? ">= 1" : "";  // under Wine the figures are context only
    // A shift by 20 turns MB into bytes: 64 becomes 67,108,864.
    std::size_t total = megabytes << 20;
    impl::PeerHostClient host;
    struct Case {
        const char* name;
        bool reliable;
        std::size_t message;
    } cases[] = {{"reliable ordered, 16 KiB", true, 16384},
                 {"reliable ordered, 64 KiB", true, 65536},
                 {"unordered, 1 retransmission, 16 KiB", false, 16384}};
    std::printf("%-36s %9s %8s %7s | %9s %8s %8s %7s | %9s %8s %7s | %5s\n", "channel", "ours MB/s", "CPU/MB", "deliv",
                "o>l MB/s", "ours CPU", "ldc CPU", "deliv", "ldc MB/s", "CPU/MB", "deliv", "ratio");
    // The id ties replies to requests on the one shared host. The throughput runs use 1 to 3, the
    // mixed runs 101 to 103, and the peak request after the loop gets 4, so none collide.
    int id = 1;
    bool complete = true;
    for (const Case& c : cases) {
        Result ours = ours_with_ours(c.reliable, c.message, total);
        Mixed mixed = ours_to_libdatachannel(host, 100 + id, c.reliable, c.message, total);
        host.send(qor::Json({{"op", "throughput"}, {"id", id}, {"reliable", c.reliable},
                             {"message", static_cast<double>(c.message)}, {"total", static_cast<double>(total)}}));
        auto reply = host.next(id, 120s);
        ++id;
        // Without a reply within 120 s the reference stays 0; the ratio is then printed as 0
        // instead of dividing by zero.
        double ldc = reply ? reply->get("mbPerS").number_or(0) : 0;
        double ldc_cpu = reply ? reply->get("cpuMsPerMb").number_or(0) : 0;
        double ldc_delivered = reply ? reply->get("delivered").number_or(0) : 0;
        std::printf("%-36s %9.1f %8.2f %6.1f%% | %9.1f %8.2f %8.2f %6.1f%% | %9.1f %8.2f %6.1f%% | %5.2f\n", c.name,
                    ours.mb_per_s, ours.cpu_ms_per_mb, ours.delivered * 100, mixed.ours.mb_per_s,
                    mixed.ours.cpu_ms_per_mb, mixed.theirs_cpu_ms_per_mb, mixed.ours.delivered * 100, ldc, ldc_cpu,
                    ldc_delivered * 100, ldc > 0 ? ours.mb_per_s / ldc : 0);
        // One run without a rate is enough to make the exit status 1, but the remaining cases
        // still run and print.
        complete = complete && ours.mb_per_s > 0 && mixed.ours.mb_per_s > 0 && ldc > 0;
        std::string name = std::string(c.name) + suffix;
        // Only this figure carries the target; the other figures pass an empty one and are for
        // information.
        figure("data channel ours<->ours, " + name, ours.mb_per_s, "MB/s", "libdatachannel<->libdatachannel", ldc,
               target);
        figure("data channel ours->libdatachannel, " + name, mixed.ours.mb_per_s, "MB/s",
               "libdatachannel<->libdatachannel", ldc, "");
        figure("data channel CPU per MB ours<->ours, " + name, ours.cpu_ms_per_mb, "ms/MB",
               "libdatachannel<->libdatachannel", ldc_cpu, "");
    }
    host.send(qor::Json({{"op", "peak"}, {"id", id}}));
    auto peak = host.next(id, 5s);
    long theirs_peak = peak ? static_cast<long>(peak->get("maxRssKib").number_or(0)) : 0L;
    std::printf("ours->libdatachannel: ours' CPU is the sending end's, ldc's the receiving end's\n");
    std::printf("peak memory: ours (both ends in one process) %ld KiB, node-datachannel (both ends, node included) %ld KiB\n",
                peak_kib(), theirs_peak);
    figure("data channel peak memory, ours (both ends)" + suffix, static_cast<double>(peak_kib()) / 1024, "MiB",
           "node-datachannel (both ends, node included)", static_cast<double>(theirs_peak) / 1024, "");
    // Held back until here so the figure lines don't break up the table.
    for (const auto& line : figures) std::fputs(line.c_str(), stdout);
    return complete ? 0 : 1;
}
