// The service's notice thread against a real pipe, its client playing the
// resumed host: what each notice records and answers, which messages get no
// answer, and when the thread ends the service; and the host's own sender
// against it, with the server checks it makes before it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <vector>

#include "foundation/worker_thread.h"
#include "reboot/notice_message.h"
#include "reboot/pipe_client_testing.h"
#include "reboot/resume_pipes.h"
#include "reboot/resume_service.h"
#include "reboot/sample_lease_testing.h"

namespace qor::host::reboot {
namespace {

using namespace std::chrono_literals;

const std::wstring kRunId = L"0123456789abcdef0123456789abcdef";
constexpr const char* kRebootId = "fedcba9876543210fedcba9876543210";  // the sample lease's

using Record = std::array<std::uint32_t, 3>;  // stage, result, detail
constexpr DWORD kPatientIoMs = 60000;

// The notice thread of one service run, on a thread of its own; the host
// process is an event the test ends, and the clock reads the given times one
// after another, the last one from then on.
class NoticeServer {
public:
    explicit NoticeServer(std::vector<std::uint64_t> times, bool claimed_before = false) : times_(std::move(times)) {
        std::array<std::string, kRuntimeFileCount> digests;
        digests.fill(std::string(64, 'd'));
        lease_ = testing::sample_lease(kRunId, digests);
        // The pipe is made for the lease's customer: here, this test's user.
        const std::wstring user = testing::own_sid();
        std::fill(std::begin(lease_.origin.userSid), std::end(lease_.origin.userSid), u'\0');
        std::copy(user.begin(), user.end(), lease_.origin.userSid);
        claimed_ = claimed_before;
        context_ = {stop_.get(),
                    host_.get(),
                    &claimed_,
                    &lease_,
                    GetCurrentProcessId(),
                    1,
                    L"\\\\.\\pipe\\VLNRebootNoticeTest-" + std::to_wstring(GetCurrentProcessId()),
                    [this](HANDLE) { return client_accepted_.load(); },
                    [this] {
                        const std::size_t call = clock_calls_++;
                        return times_[std::min(call, times_.size() - 1)];
                    },
                    [this](std::uint32_t stage, std::uint32_t result, std::uint32_t detail) {
                        records_.push_back({stage, result, detail});
                    },
                    // Longer than any stall of this test's own thread: the
                    // service never gives up on a host that is only slow.
                    kPatientIoMs};
        thread_ = qor::WorkerThread([this] {
            serve_notices(context_);
            ended_.set_value();
        });
    }
    ~NoticeServer() {
        SetEvent(stop_.get());
        thread_ = {};
    }

    // One notice as the resumed host sends it; the reply byte, or nothing
    // when the service disconnected without one.
    std::optional<std::uint8_t> send(const NoticeMessage& message) {
        const UniqueKernelHandle pipe = testing::connect_when_served(context_.pipeName);
        if (!pipe) return std::nullopt;
        DWORD moved = 0;
        if (!WriteFile(pipe.get(), message.data(), static_cast<DWORD>(message.size()), &moved, nullptr)) {
            return std::nullopt;
        }
        std::uint8_t reply = 0;
        if (!ReadFile(pipe.get(), &reply, 1, &moved, nullptr) || moved != 1) return std::nullopt;
        return reply;
    }
    std::optional<std::uint8_t> send(char command) { return send(build_notice(command, kRebootId)); }

    // A notice whose reply the host reads only once it has waited a moment
    // after the reply arrived, as a host that is busy elsewhere does: the
    // reply must still be there.
    std::optional<std::uint8_t> send_and_read_late(char command) {
        const UniqueKernelHandle pipe = testing::connect_when_served(context_.pipeName);
        if (!pipe) return std::nullopt;
        const NoticeMessage message = build_notice(command, kRebootId);
        DWORD moved = 0;
        if (!WriteFile(pipe.get(), message.data(), static_cast<DWORD>(message.size()), &moved, nullptr)) {
            return std::nullopt;
        }
        DWORD available = 0;
        const auto arrived_by = std::chrono::steady_clock::now() + 30s;
        while (PeekNamedPipe(pipe.get(), nullptr, 0, nullptr, &available, nullptr) && available == 0 &&
               std::chrono::steady_clock::now() < arrived_by) {
            Sleep(1);
        }
        // A quiet window is the behaviour under test: the host is busy for a
        // while, in which a service that drops the connection after its reply
        // would be seen to (the pipe breaks and the poll ends).
        const auto late = std::chrono::steady_clock::now() + 300ms;
        while (PeekNamedPipe(pipe.get(), nullptr, 0, nullptr, &available, nullptr) &&
               std::chrono::steady_clock::now() < late) {
            Sleep(1);
        }
        std::uint8_t reply = 0;
        if (!ReadFile(pipe.get(), &reply, 1, &moved, nullptr) || moved != 1) return std::nullopt;
        return reply;
    }

    bool ended_within(std::chrono::seconds limit) { return done_.wait_for(limit) == std::future_status::ready; }
    bool stop_set() const { return WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0; }
    void end_host() { SetEvent(host_.get()); }

    UniqueKernelHandle stop_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    UniqueKernelHandle host_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<bool> claimed_{false};
    std::atomic<bool> client_accepted_{true};
    const std::vector<std::uint64_t> times_;
    std::atomic<std::size_t> clock_calls_{0};
    std::vector<Record> records_;  // written by the notice thread, read after it ended
    LeaseRecord lease_{};
    NoticeContext context_;
    std::promise<void> ended_;
    std::future<void> done_ = ended_.get_future();
    qor::WorkerThread thread_;
};

constexpr std::uint64_t kInside = 1200;  // the sample lease's window is [1000, 1600)

TEST(NoticeServer, EachNoticeIsRecordedAndAnswered) {
    NoticeServer server({kInside});
    EXPECT_EQ(server.send('G'), 1);
    EXPECT_EQ(server.send('C'), 1);
    EXPECT_TRUE(server.claimed_.load());
    EXPECT_EQ(server.send('C'), 1) << "a second claim is recorded again";
    EXPECT_EQ(server.send('X'), 0) << "no such command";
    EXPECT_EQ(server.send('S'), 1);
    ASSERT_TRUE(server.ended_within(10s)) << "a stop notice ends the thread";
    EXPECT_TRUE(server.stop_set());
    EXPECT_EQ(server.records_, (std::vector<Record>{{15, 1, 2048}, {18, 1, 0}, {18, 1, 0}, {18, 1, 0}}))
        << "after a claim the stop is a completed resume";
}

TEST(NoticeServer, AReplyStaysUntilTheHostHasReadIt) {
    NoticeServer server({kInside});
    EXPECT_EQ(server.send_and_read_late('C'), 1) << "the claim's answer, read late";
    EXPECT_TRUE(server.claimed_.load());
    EXPECT_EQ(server.send('G'), 1) << "the next notice is served as before";
}

TEST(NoticeServer, AStopWithoutAClaimIsACancelledResume) {
    NoticeServer server({kInside});
    EXPECT_EQ(server.send('S'), 1);
    ASSERT_TRUE(server.ended_within(10s));
    EXPECT_EQ(server.records_, (std::vector<Record>{{18, 3, 0}}));
}

TEST(NoticeServer, MessagesThatAreNotThisReservationsGetNoAnswer) {
    NoticeServer server({kInside});
    NoticeMessage other = build_notice('C', "fedcba9876543210fedcba9876543211");
    NoticeMessage unterminated = build_notice('C', kRebootId);
    unterminated[33] = 'x';
    EXPECT_EQ(server.send(other), std::nullopt) << "another reboot id";
    EXPECT_EQ(server.send(unterminated), std::nullopt) << "byte 33 not zero";
    server.client_accepted_ = false;
    EXPECT_EQ(server.send('C'), std::nullopt) << "a client that is not the started host";
    server.client_accepted_ = true;
    EXPECT_EQ(server.send('G'), 1) << "the thread goes on";
    EXPECT_FALSE(server.claimed_.load());
    SetEvent(server.stop_.get());
    ASSERT_TRUE(server.ended_within(10s));
    EXPECT_EQ(server.records_, (std::vector<Record>{{15, 1, 2048}}));
}

TEST(NoticeServer, AClaimAfterTheWindowIsRefusedAndTheServiceStops) {
    // The window is open when the thread makes the pipe and has ended when
    // the claim arrives.
    NoticeServer server({kInside, 1600});
    EXPECT_EQ(server.send('C'), 0);
    ASSERT_TRUE(server.ended_within(10s)) << "the next window check ends the service";
    EXPECT_TRUE(server.stop_set());
    EXPECT_FALSE(server.claimed_.load());
    EXPECT_TRUE(server.records_.empty()) << "a refused claim records nothing";
}

TEST(NoticeServer, AClaimedReservationOutlivesItsWindowAndTheHostsEndStopsNothing) {
    NoticeServer server({1600}, true);
    EXPECT_EQ(server.send('G'), 1) << "the window no longer limits a claimed reservation";
    server.end_host();
    ASSERT_TRUE(server.ended_within(10s));
    EXPECT_FALSE(server.stop_set()) << "the host's end is the main stop's to see";
}

// The host's sender on the route to this process's notice thread; the
// verification answers `verified` and counts how often it was asked.
struct SenderRoute {
    explicit SenderRoute(const NoticeServer& server, std::uint32_t service_pid = GetCurrentProcessId())
        : route{server.context_.pipeName, kRebootId, service_pid, [this](HANDLE process, std::uint32_t pid) {
                    ++asked;
                    return verified && GetProcessId(process) == pid;
                }} {}
    bool verified = true;
    int asked = 0;
    NoticeRoute route;
};

TEST(NoticeSender, TheHostsSenderToTheServicesThread) {
    struct Case {
        const char* what;
        char command;
        bool verified;
        bool other_service_pid;
        const char* reboot_id;
        bool sent;
        int asked;
        std::vector<Record> records;
    };
    const Case cases[] = {
        {"a claim", 'C', true, false, kRebootId, true, 1, {{18, 1, 0}}},
        {"the window shown", 'G', true, false, kRebootId, true, 1, {{15, 1, 2048}}},
        {"a server that is not the verified service", 'C', false, false, kRebootId, false, 1, {}},
        {"a server that is not the grant's service", 'C', true, true, kRebootId, false, 0, {}},
        {"another reservation's id", 'C', true, false, "fedcba9876543210fedcba9876543211", false, 1, {}},
        {"a command the service does not know", 'X', true, false, kRebootId, false, 1, {}},
    };
    for (const Case& c : cases) {
        NoticeServer server({kInside});
        SenderRoute sender(server, c.other_service_pid ? GetCurrentProcessId() + 4 : GetCurrentProcessId());
        sender.verified = c.verified;
        sender.route.rebootId = c.reboot_id;
        EXPECT_EQ(send_notice(c.command, sender.route), c.sent) << c.what;
        EXPECT_EQ(sender.asked, c.asked) << c.what;
        // The thread serves one connection at a time: a message it took in
        // has been answered and recorded by the time the next one connects.
        EXPECT_EQ(server.send('G'), 1) << c.what;
        SetEvent(server.stop_.get());
        ASSERT_TRUE(server.ended_within(10s)) << c.what;
        std::vector<Record> expected = c.records;
        expected.push_back({15, 1, 2048});
        EXPECT_EQ(server.records_, expected) << c.what;
        EXPECT_EQ(server.claimed_.load(), c.command == 'C' && c.sent) << c.what;
    }
}

}  // namespace
}  // namespace qor::host::reboot
