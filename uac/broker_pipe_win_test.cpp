#include "uac/broker_pipe.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include "uac/broker_protocol.h"
#include "uac/kernel_object_sddl_testing.h"

namespace qor::uac {
namespace {

struct PipePair {
    UniqueKernelHandle server;
    UniqueKernelHandle client;
};

PipePair connected_pair() {
    static std::atomic<unsigned> serial{0};
    const std::wstring name =
        L"\\\\.\\pipe\\VLNPipeTest-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(serial++);
    PipePair pair;
    std::uint32_t error = 0;
    pair.server = create_pipe_server(name, kBrokerPipeSddl, &error);
    EXPECT_TRUE(pair.server) << error;
    pair.client = open_pipe_client(name, &error);
    EXPECT_TRUE(pair.client) << error;
    EXPECT_TRUE(connect_pipe_client(pair.server.get(), nullptr, nullptr, 5000));
    return pair;
}

bool write_raw(HANDLE pipe, std::string bytes) {
    return transfer_exact(pipe, bytes.data(), static_cast<std::uint32_t>(bytes.size()), TransferDirection::write,
                          nullptr, nullptr, 5000, nullptr);
}

// Waits until the reading end has taken every byte written to it so far:
// the reader's transfer has started and got them (PeekNamedPipe on the
// reader's end counts what still waits in its buffer).
bool wait_until_taken(HANDLE reader_end) {
    const ULONGLONG until = GetTickCount64() + 5000;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(reader_end, nullptr, 0, nullptr, &available, nullptr)) return false;
        if (available == 0) return true;
        if (GetTickCount64() > until) return false;
        SwitchToThread();
    }
}

std::string length_bytes(std::uint32_t length) {
    const auto bytes = encode_frame_length(length);
    return std::string(bytes.begin(), bytes.end());
}

TEST(BrokerPipe, ReaderBoundsAndTheOnlyInstance) {
    PipePair pair = connected_pair();
    std::string text;
    std::uint32_t error = 0;
    ASSERT_TRUE(write_raw(pair.client.get(), length_bytes(4096) + std::string(4096, 'a')));
    EXPECT_TRUE(read_frame(pair.server.get(), kMaxRequestBytes, nullptr, nullptr, 1000, 1000, text, &error));
    EXPECT_EQ(text.size(), 4096u);
    for (const std::uint32_t length : {0u, 4097u}) {
        ASSERT_TRUE(write_raw(pair.client.get(), length_bytes(length)));
        EXPECT_FALSE(read_frame(pair.server.get(), kMaxRequestBytes, nullptr, nullptr, 1000, 1000, text, &error));
        EXPECT_EQ(error, kErrorInvalidData) << length;
    }
    // Writers refuse the empty text before anything moves.
    EXPECT_FALSE(write_frame(pair.client.get(), "", nullptr, nullptr, 1000, &error));
    EXPECT_EQ(error, kErrorInvalidData);

    // The only instance: no second server of a name while one exists (Wine
    // answers 231 from the one-instance limit; it ignores the first-instance
    // flag, which on Windows also refuses a name another process made first).
    const std::wstring name = L"\\\\.\\pipe\\VLNPipeTest-only-" + std::to_wstring(GetCurrentProcessId());
    const UniqueKernelHandle first = create_pipe_server(name, kBrokerPipeSddl, &error);
    ASSERT_TRUE(first) << error;
    error = 0;
    EXPECT_FALSE(create_pipe_server(name, kBrokerPipeSddl, &error));
    EXPECT_NE(error, 0u);
    const UniqueKernelHandle client = open_pipe_client(name, &error);
    EXPECT_TRUE(client) << error;
    EXPECT_FALSE(open_pipe_client(name, &error)) << "one instance admits one client";
}

TEST(BrokerPipe, TheServerKeepsTheDaclOfItsSddl) {
    // Wine keeps descriptors on kernel objects: the DACL read back is the
    // one the pipe was made with.
    for (const std::wstring_view sddl : {kBrokerPipeSddl, kWorkerPipeSddl}) {
        const std::wstring name = L"\\\\.\\pipe\\VLNPipeTest-dacl-" + std::to_wstring(GetCurrentProcessId()) +
                                  L"-" + std::to_wstring(sddl.size());
        std::uint32_t error = 0;
        const UniqueKernelHandle server = create_pipe_server(name, sddl, &error);
        ASSERT_TRUE(server) << error;
        const std::wstring read = testing::kernel_object_sddl(server.get(), DACL_SECURITY_INFORMATION);
        EXPECT_TRUE(testing::same_sddl(read, sddl)) << std::string(read.begin(), read.end());
        EXPECT_TRUE(testing::dacl_protected(read)) << std::string(read.begin(), read.end());
    }
}

TEST(BrokerPipe, EightMebibyteReplyAndOneByteMore) {
    PipePair pair = connected_pair();
    const std::string big(kMaxFrameBytes, 'j');
    std::thread writer([&] { EXPECT_TRUE(write_frame(pair.server.get(), big, nullptr, nullptr, 10000, nullptr)); });
    std::string text;
    std::uint32_t error = 0;
    EXPECT_TRUE(read_frame(pair.client.get(), kMaxFrameBytes, nullptr, nullptr, 5000, 10000, text, &error)) << error;
    writer.join();
    EXPECT_EQ(text.size(), big.size());
    EXPECT_EQ(text, big);

    std::string too_big(kMaxFrameBytes + 1, 'j');
    EXPECT_FALSE(write_frame(pair.server.get(), too_big, nullptr, nullptr, 1000, &error));
    EXPECT_EQ(error, kErrorInvalidData);
    ASSERT_TRUE(write_raw(pair.server.get(), length_bytes(kMaxFrameBytes + 1)));
    EXPECT_FALSE(read_frame(pair.client.get(), kMaxFrameBytes, nullptr, nullptr, 1000, 1000, text, &error));
    EXPECT_EQ(error, kErrorInvalidData);
}

TEST(BrokerPipe, LengthInTwoPartsAndTheFiveSecondRule) {
    PipePair pair = connected_pair();
    const std::string frame = length_bytes(2) + "{}";
    // One byte of the length first; the rest only after the reader has
    // taken it, so its first transfer gets exactly that byte.
    std::thread writer([&] {
        write_raw(pair.client.get(), frame.substr(0, 1));
        EXPECT_TRUE(wait_until_taken(pair.server.get()));
        write_raw(pair.client.get(), frame.substr(1));
    });
    std::string text;
    std::uint32_t error = 0;
    EXPECT_TRUE(read_frame(pair.server.get(), kMaxRequestBytes, nullptr, nullptr, INFINITE, 5000, text, &error));
    EXPECT_EQ(text, "{}");
    writer.join();

    // Unbounded waiting ends 5000 ms after the first byte of a frame.
    ASSERT_TRUE(write_raw(pair.client.get(), length_bytes(2).substr(0, 1)));
    const ULONGLONG started = GetTickCount64();
    EXPECT_FALSE(read_frame(pair.server.get(), kMaxRequestBytes, nullptr, nullptr, INFINITE, 5000, text, &error));
    EXPECT_EQ(error, kErrorTimeout);
    EXPECT_GE(GetTickCount64() - started, 4900u);
}

TEST(BrokerPipe, StopEventPeerAndDeadline) {
    PipePair pair = connected_pair();
    std::string text;
    std::uint32_t error = 0;
    // The stop event ends a read that has begun: set once the reader has
    // taken the first half of a length.
    const UniqueKernelHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread stopper([&] {
        write_raw(pair.server.get(), length_bytes(2).substr(0, 2));
        EXPECT_TRUE(wait_until_taken(pair.client.get()));
        SetEvent(stop.get());
    });
    const ULONGLONG started = GetTickCount64();
    EXPECT_FALSE(read_frame(pair.client.get(), kMaxFrameBytes, stop.get(), nullptr, 5000, 5000, text, &error));
    stopper.join();
    EXPECT_EQ(error, kErrorOperationAborted);
    EXPECT_LT(GetTickCount64() - started, 2000u);
    pair = connected_pair();

    // A peer process that has ended (any signalled object stands for it).
    const UniqueKernelHandle ended(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    EXPECT_FALSE(read_frame(pair.client.get(), kMaxFrameBytes, nullptr, ended.get(), 5000, 5000, text, &error));
    EXPECT_EQ(error, kErrorBrokenPipe);

    EXPECT_FALSE(read_frame(pair.client.get(), kMaxFrameBytes, nullptr, nullptr, 100, 100, text, &error));
    EXPECT_EQ(error, kErrorTimeout);

    // The other end closes while a read waits for the rest of a length.
    std::thread closer([&] {
        write_raw(pair.server.get(), length_bytes(2).substr(0, 2));
        EXPECT_TRUE(wait_until_taken(pair.client.get()));
        pair.server.reset();
    });
    EXPECT_FALSE(read_frame(pair.client.get(), kMaxFrameBytes, nullptr, nullptr, 5000, 5000, text, &error));
    closer.join();
    EXPECT_EQ(error, kErrorBrokenPipe);
}

}  // namespace
}  // namespace qor::uac
