#include "host/samepc_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/host_testing.h"

namespace {

// A viewer pipe served by this process.
struct LocalViewer {
    SamePc214Pair pair{GetCurrentProcessId(), host_testing::random_token()};
    qor::UniqueKernelHandle pipe{CreateNamedPipeW(samepc214_pipe_name(pair, false).c_str(), PIPE_ACCESS_DUPLEX,
                                                  PIPE_TYPE_BYTE | PIPE_WAIT, 1, 8192, 8192, 0, nullptr)};

    void write(const std::string& bytes) {
        DWORD written = 0;
        WriteFile(pipe.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
    std::string read(DWORD size) {
        std::string out(size, '\0');
        DWORD got = 0;
        ReadFile(pipe.get(), out.data(), size, &got, nullptr);
        out.resize(got);
        return out;
    }
};

std::string framed(const std::string& body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    return std::string{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 24)} +
           body;
}

TEST(SamePcChannel, NamesFollowThePairAndSide) {
    const SamePc214Pair pair{812, L"0123456789abcdef0123456789abcdef"};
    EXPECT_EQ(samepc214_mutex_name(pair, false), L"Local\\VLN.SamePc214.812.0123456789abcdef0123456789abcdef.host");
    EXPECT_EQ(samepc214_pipe_name(pair, true), L"\\\\.\\pipe\\VLN.SamePc214.812.0123456789abcdef0123456789abcdef.viewer");
}

TEST(SamePcChannel, ExchangesMessagesAndStopsOnABadCount) {
    LocalViewer viewer;
    ASSERT_TRUE(viewer.pipe.valid());
    std::unique_ptr<SamePc214Channel> channel = connect_samepc214(viewer.pair, false);
    ASSERT_NE(channel, nullptr);
    ASSERT_TRUE(ConnectNamedPipe(viewer.pipe.get(), nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);

    EXPECT_TRUE(channel->write_message("host-ready", 5000));
    EXPECT_EQ(viewer.read(14), framed("host-ready"));
    viewer.write(framed("hello"));
    EXPECT_EQ(channel->read_message(5000), std::optional<std::string>("hello"));
    EXPECT_EQ(channel->read_message(0), std::nullopt);

    // A count of 4097 stops the channel; nothing moves afterwards.
    viewer.write(std::string("\x01\x10\x00\x00", 4));
    EXPECT_EQ(channel->read_message(5000), std::nullopt);
    EXPECT_TRUE(channel->stopped.load());
    EXPECT_FALSE(channel->write_message("late", 5000));
}

TEST(SamePcChannel, RefusesBadPairsAndForeignServers) {
    EXPECT_EQ(connect_samepc214({0, host_testing::random_token()}, false), nullptr);
    EXPECT_EQ(connect_samepc214({GetCurrentProcessId(), L"ABC"}, false), nullptr);

    // The viewer's pipe name, served by this process instead of the viewer.
    host_testing::Child viewer = host_testing::start(host_testing::fixture_program(), {L"sleep", L"20000"});
    ASSERT_TRUE(viewer);
    const SamePc214Pair pair{viewer.pid, host_testing::random_token()};
    qor::UniqueKernelHandle impostor(CreateNamedPipeW(samepc214_pipe_name(pair, false).c_str(), PIPE_ACCESS_DUPLEX,
                                                      PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
    ASSERT_TRUE(impostor.valid());
    EXPECT_EQ(connect_samepc214(pair, false), nullptr);

    // With no pipe, the connect gives up at once when the viewer ends,
    // whether it was already waiting for the pipe or had not begun yet.
    const SamePc214Pair unserved{viewer.pid, host_testing::random_token()};
    std::atomic<bool> connecting{false};
    std::atomic<ULONGLONG> returned_at{0};
    std::unique_ptr<SamePc214Channel> unserved_channel;
    std::thread connector([&] {
        connecting = true;
        unserved_channel = connect_samepc214(unserved, false);
        returned_at = GetTickCount64();
    });
    while (!connecting.load()) SwitchToThread();
    ASSERT_TRUE(TerminateProcess(viewer.process.get(), 0));
    ASSERT_EQ(WaitForSingleObject(viewer.process.get(), 5000), WAIT_OBJECT_0);
    const ULONGLONG ended = GetTickCount64();
    connector.join();
    EXPECT_EQ(unserved_channel, nullptr);
    const ULONGLONG returned = returned_at.load();
    EXPECT_LT(returned > ended ? returned - ended : 0, 4000u);
}

TEST(SamePcChannel, ViewerExitEndsAWaitAtOnce) {
    const std::wstring token = host_testing::random_token();
    host_testing::Child viewer = host_testing::start(host_testing::fixture_program(), {L"samepc-viewer", token, L"300"});
    ASSERT_TRUE(viewer);
    std::unique_ptr<SamePc214Channel> channel = connect_samepc214({viewer.pid, token}, false);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->read_message(5000), std::optional<std::string>("hello"));
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(channel->read_message(5000), std::nullopt);
    EXPECT_LT(GetTickCount64() - start, 3000u);
    EXPECT_TRUE(channel->stopped.load());
}

}  // namespace
