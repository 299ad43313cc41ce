// Time from the offer (setLocalDescription) to DTLS connected on loopback:
// ours against ours, ours against libdatachannel, libdatachannel against
// itself, in one run; the ratio ours / libdatachannel is the figure to keep
// at or below 1.0. Prints the figure lines scripts/bench reads as well; with
// a context word (rtc_bench.sh passes "Wine" under Wine) they carry it in
// their names and no target. Run through run-with-peers.sh (rtc_bench.sh
// does).
//   rtc_bench [runs [context]]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/interop/peer_host_client.h"
#include "rtc/transport_session.h"

namespace {

using namespace rtc;
using namespace rtc::impl;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Collects what one session reports from its I/O thread. The callbacks capture this, so a Side
// must outlive its session; the functions below declare it first, which destroys it last.
struct Side {
    std::mutex mutex;
    std::condition_variable changed;
    DtlsState dtls = DtlsState::new_;
    std::vector<std::string> candidates;

    TransportSession::Callbacks callbacks() {
        TransportSession::Callbacks c;
        c.dtls_state_changed = [this](DtlsState s) {
            {
                std::lock_guard lock(mutex);
                dtls = s;
            }
            changed.notify_all();
        };
        c.local_candidate = [this](const Candidate& candidate) {
            {
                std::lock_guard lock(mutex);
                candidates.push_back(candidate.candidate());
            }
            changed.notify_all();
        };
        return c;
    }
};

// Port 0 lets the system pick a free port, so two sessions can share the address.
TransportSession::Config loopback() {
    TransportSession::Config config;
    config.bind_address = SocketAddress::from_numeric("127.0.0.1", 0);
    return config;
}

// Connects two sessions in this process and returns the milliseconds until the offerer's DTLS is
// connected, or -1 on failure or after 10 s. The descriptions pass through SDP text, so writing
// and parsing them is part of the time.
double ours_with_ours() {
    Side a, b;
    auto offerer = TransportSession::create(loopback(), a.callbacks());
    auto answerer = TransportSession::create(loopback(), b.callbacks());
    // Started after both sessions exist, so creating them isn't measured.
    auto start = Clock::now();
    Description offer = offerer->create_offer();
    answerer->set_remote_description(Description(offer.generateSdp(), "offer"));
    offerer->set_remote_description(Description(answerer->create_answer().generateSdp(), "answer"));
    std::unique_lock lock(a.mutex);
    a.changed.wait_for(lock, 10s, [&] { return a.dtls == DtlsState::connected || a.dtls == DtlsState::failed; });
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    bool ok = a.dtls == DtlsState::connected;
    // Released before close, because a callback waiting for this mutex on the I/O thread could
    // otherwise hold the shut-down up.
    lock.unlock();
    offerer->close();
    answerer->close();
    return ok ? ms : -1;
}

// Offers to a libdatachannel peer in the host process and relays signalling by hand, all on this
// thread. Returns milliseconds or -1, as ours_with_ours does.
double ours_with_libdatachannel(PeerHostClient& host, int id) {
    Side ours;
    auto session = TransportSession::create(loopback(), ours.callbacks());
    host.send(qor::Json({{"op", "open"}, {"id", id}, {"impl", "libdatachannel"}, {"role", "answer"}}));
    auto start = Clock::now();
    std::string sdp = session->create_offer().generateSdp();
    host.send(qor::Json({{"op", "remote"}, {"id", id}, {"type", "offer"}, {"sdp", sdp}}));
    std::size_t sent = 0;
    double result = -1;
    while (Clock::now() - start < 10s) {
        {
            std::lock_guard lock(ours.mutex);
            if (ours.dtls == DtlsState::connected) {
                result = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                break;
            }
            // sent remembers how far the list has been passed on, so a candidate goes out once
            // although the loop comes by many times.
            for (; sent < ours.candidates.size(); ++sent)
                host.send(qor::Json({{"op", "candidate"}, {"id", id}, {"candidate", ours.candidates[sent]}, {"mid", "0"}}));
        }
        // The short wait paces the loop: it handles one message per turn, then looks again at the
        // DTLS state and at new candidates.
        auto m = host.next(id, 1ms);
        if (!m) continue;
        std::string op = m->get("op").string_or("");
        if (op == "local") session->set_remote_description(Description(m->get("sdp").string_or(""), "answer"));
        else if (op == "candidate") session->add_remote_candidate(Candidate(m->get("candidate").string_or(""), "0"));
    }
    host.send(qor::Json({{"op", "close"}, {"id", id}}));
    session->close();
    return result;
}

// Times stay 0 when no run succeeded, which main uses to leave out the ratio.
struct Figures {
    double median = 0, minimum = 0;
    int failed = 0;
};

// Negative times count as failures and stay out of the median. For an even count the median is the
// upper middle value: 10, 20, 30 and 40 give index 2, so 30.
Figures summarise(std::vector<double> times) {
    Figures f;
    std::vector<double> ok;
    // The comma with 0 gives both branches of the conditional the type int.
    for (double t : times) (t < 0 ? f.failed++ : (ok.push_back(t), 0));
    if (ok.empty()) return f;
    std::sort(ok.begin(), ok.end());
    f.median = ok[ok.size() / 2];
    f.minimum = ok.front();
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that isn't a number reads as 0 and is raised to one run.
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    std::vector<double> ours, mixed, theirs;
    ours_with_ours();  // first use: OpenSSL and socket set-up out of the figures
    for (int r = 0; r < runs; ++r) ours.push_back(ours_with_ours());

    bool have_peers = port_from_environment("VLN_RTC_PEER_PORT") != 0;
    if (have_peers) {
        PeerHostClient host;
        // A warm-up whose result is thrown away. The measured runs use ids from 1001 up, so 20
        // runs end at 1020, and a late message from one run isn't taken for another's.
        ours_with_libdatachannel(host, 1000);
        for (int r = 0; r < runs; ++r) mixed.push_back(ours_with_libdatachannel(host, 1001 + r));
        // One run more than needed is asked for, and the loop below starts at index 1 to leave out
        // the first as warm-up.
        host.send(qor::Json({{"op", "bench"}, {"id", 999}, {"runs", runs + 1}}));
        if (auto m = host.next(999, 120s)) {
            const auto& times = m->get("times").as_array();
            // An entry that isn't a number becomes -1 and so counts as a failure.
            for (std::size_t k = 1; k < times.size(); ++k) theirs.push_back(times[k].number_or(-1));
        }
    }
    Figures o = summarise(ours), x = summarise(mixed), t = summarise(theirs);
    std::printf("setLocalDescription to DTLS connected on loopback, %d runs (median / minimum ms, failures)\n", runs);
    std::printf("  ours <-> ours                      %8.2f / %8.2f  (%d)\n", o.median, o.minimum, o.failed);
    if (have_peers) {
        std::printf("  ours <-> libdatachannel            %8.2f / %8.2f  (%d)\n", x.median, x.minimum, x.failed);
        std::printf("  libdatachannel <-> libdatachannel  %8.2f / %8.2f  (%d)  [to its 'connected': DTLS and SCTP]\n",
                    t.median, t.minimum, t.failed);
        // Skipped when the reference has no successful run, which would mean dividing by zero.
        // Medians of 30 and 40 ms print 0.75.
        if (t.median > 0) std::printf("  ratio ours / libdatachannel (medians): %.2f\n", o.median / t.median);
        std::string suffix = argc > 2 ? std::string(" (") + argv[2] + ")" : "";
        const char* target = argc > 2 ? "" : "<= 1";  // under Wine the figures are context only
        const char* reference = "libdatachannel<->libdatachannel (to its connected: DTLS and SCTP)";
        std::printf("figure\tconnection time ours<->ours, offer to DTLS connected, median%s\t%.2f\tms\t%s\t%.2f\t%s\n",
                    suffix.c_str(), o.median, reference, t.median, target);
        std::printf("figure\tconnection time ours<->libdatachannel, offer to DTLS connected, median%s\t%.2f\tms\t%s\t%.2f\t\n",
                    suffix.c_str(), x.median, reference, t.median);
    } else {
        std::printf("  (no peer host: run through rtc/interop/run-with-peers.sh for the libdatachannel figures)\n");
    }
    // Failures in the runs that involve our side decide the exit code; those of libdatachannel
    // against itself are just printed. Without a peer host x is empty and counts none.
    return o.failed == 0 && x.failed == 0 ? 0 : 1;
}
