// The resume pipes' own operations against real pipes: one instance only,
// exact transfers in both directions, and every wait's way out.
#include "reboot/resume_pipes.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "foundation/worker_thread.h"
#include "reboot/resume_channel.h"
#include "uac/installation.h"

namespace qor::host::reboot {
namespace {

std::wstring own_sid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    const UniqueKernelHandle owned(token);
    return uac::token_user_sid_string(owned.get());
}

std::wstring test_pipe_name() {
    static int serial = 0;
    return L"\\\\.\\pipe\\VLNRebootTest-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++serial);
}

UniqueKernelHandle open_client(const std::wstring& name) {
    return UniqueKernelHandle(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_OVERLAPPED, nullptr));
}

TEST(ResumePipes, ASecondServerOfTheSameNameIsRefused) {
    const std::wstring name = test_pipe_name();
    UniqueKernelHandle first = create_user_pipe(name, own_sid());
    ASSERT_TRUE(first);
    EXPECT_FALSE(create_user_pipe(name, own_sid()));
    EXPECT_FALSE(create_user_pipe(test_pipe_name(), L"not a SID"));
}

TEST(ResumePipes, ExactTransfersCarryEveryByteBothWays) {
    const std::wstring name = test_pipe_name();
    UniqueKernelHandle server = create_user_pipe(name, own_sid());
    ASSERT_TRUE(server);
    UniqueKernelHandle client = open_client(name);
    ASSERT_TRUE(client);
    ASSERT_TRUE(connect_pipe_client(server.get(), nullptr, nullptr, 1000));
    EXPECT_TRUE(transfer_exact(server.get(), nullptr, 0, true, nullptr, nullptr, 0)) << "nothing to move";

    // More than one pipe buffer, so the writer has to wait for the reader.
    std::vector<std::uint8_t> sent(4312 + 2880 + 65536);
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<std::uint8_t> received(sent.size());
    bool read_ok = false;
    qor::WorkerThread reader([&](qor::StopToken) {
        read_ok = transfer_exact(client.get(), received.data(), static_cast<std::uint32_t>(received.size()), false,
                                 nullptr, nullptr, 10000);
    });
    EXPECT_TRUE(transfer_exact(server.get(), sent.data(), static_cast<std::uint32_t>(sent.size()), true, nullptr,
                               nullptr, 10000));
    reader.join();
    EXPECT_TRUE(read_ok);
    EXPECT_EQ(received, sent);

    std::uint8_t ack = 1;
    ASSERT_TRUE(transfer_exact(client.get(), &ack, 1, true, nullptr, nullptr, 1000));
    std::uint8_t got = 0;
    EXPECT_TRUE(transfer_exact(server.get(), &got, 1, false, nullptr, nullptr, 1000));
    EXPECT_EQ(got, 1);
}

TEST(ResumePipes, WaitsEndAtTheStopEventTheTimeOutOrAClosedPeer) {
    const std::wstring name = test_pipe_name();
    UniqueKernelHandle server = create_user_pipe(name, own_sid());
    ASSERT_TRUE(server);
    EXPECT_FALSE(connect_pipe_client(server.get(), nullptr, nullptr, 50)) << "no client within the time-out";
    UniqueKernelHandle stop(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    EXPECT_FALSE(connect_pipe_client(server.get(), stop.get(), nullptr, INFINITE)) << "stop already set";

    UniqueKernelHandle client = open_client(name);
    ASSERT_TRUE(client);
    ASSERT_TRUE(connect_pipe_client(server.get(), nullptr, nullptr, 1000));
    std::array<std::uint8_t, 34> buffer{};
    EXPECT_FALSE(transfer_exact(server.get(), buffer.data(), 34, false, stop.get(), nullptr, INFINITE));
    EXPECT_FALSE(transfer_exact(server.get(), buffer.data(), 34, false, nullptr, nullptr, 50)) << "a message that stops";
    // A short message, then the client goes away.
    ASSERT_TRUE(transfer_exact(client.get(), buffer.data(), 10, true, nullptr, nullptr, 1000));
    client.reset();
    EXPECT_FALSE(transfer_exact(server.get(), buffer.data(), 34, false, nullptr, nullptr, 1000));
}

TEST(ResumePipes, AClientThatIsNotTheStartedHostIsRefused) {
    const std::wstring name = test_pipe_name();
    UniqueKernelHandle server = create_user_pipe(name, own_sid());
    ASSERT_TRUE(server);
    UniqueKernelHandle client = open_client(name);
    ASSERT_TRUE(client);
    ASSERT_TRUE(connect_pipe_client(server.get(), nullptr, nullptr, 1000));
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    EXPECT_FALSE(check_pipe_client(server.get(), GetCurrentProcessId() + 4, session, own_sid())) << "another process";
    EXPECT_FALSE(check_pipe_client(server.get(), GetCurrentProcessId(), session, own_sid()))
        << "the test program is no VLN-Host.exe of the installation root";
}

TEST(ResumePipes, AHostWithoutAResumeChannelSendsNoNotice) {
    ResumeChannel::publish(ResumeChannelState{});
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(notify_claimed());
    EXPECT_FALSE(notify_window_visible());
    EXPECT_LT(GetTickCount64() - start, 1000u) << "no pipe is even tried";
}

}  // namespace
}  // namespace qor::host::reboot
