// The observation client in a child process, this process acting as the
// launcher that serves the pipe.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "host/host_testing.h"
#include "host/status_record.h"

namespace {

struct Observed {
    bool opened, done, has_status;
    std::uint32_t records, kind;
};

Observed decode(std::uint32_t code) {
    return {(code & 1) != 0, (code & 2) != 0, (code & 4) != 0, (code >> 3) & 3, (code >> 8) & 0xFF};
}

std::vector<std::uint8_t> record(std::uint32_t kind, std::uint32_t phase, std::uint32_t http) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t w : {status_record_magic, status_record_version, kind, phase, 0u, 0u, http}) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    }
    return out;
}

// What the test server does once its last piece has been read.
enum class AfterLastPiece { stay, close_its_end };

// Serves one client on the observation pipe of this process and writes the
// given pieces, each once the client has read the one before.
class ObservationServer {
public:
    ObservationServer(const std::wstring& token, std::vector<std::vector<std::uint8_t>> pieces,
                      AfterLastPiece after = AfterLastPiece::stay) {
        const std::wstring name = observation_pipe_name(GetCurrentProcessId(), token);
        pipe_.reset(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                                     nullptr));
        writer_ = std::thread([this, after, pieces = std::move(pieces)] {
            if (!ConnectNamedPipe(pipe_.get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
            for (const auto& piece : pieces) {
                DWORD written = 0;
                WriteFile(pipe_.get(), piece.data(), static_cast<DWORD>(piece.size()), &written, nullptr);
                // Returns when the client has read all of it (or left).
                FlushFileBuffers(pipe_.get());
            }
            // As the launcher's server ends its pipe when its window is over.
            if (after == AfterLastPiece::close_its_end) DisconnectNamedPipe(pipe_.get());
        });
    }
    ~ObservationServer() {
        CancelIoEx(pipe_.get(), nullptr);
        DisconnectNamedPipe(pipe_.get());
        writer_.join();
    }
    bool valid() const { return pipe_.valid(); }

private:
    qor::UniqueKernelHandle pipe_;
    std::thread writer_;
};

Observed observe(const std::wstring& token) {
    return decode(host_testing::run(host_testing::fixture_program(), {L"observe", token, L"8000"}));
}

TEST(ObservationClient, KeepsReadingAfterAnInProgressStatus) {
    const std::wstring token = host_testing::random_token();
    auto first = record(2, 1, 0);
    auto second = record(7, 11, 200);
    // The second record arrives in two pieces.
    ObservationServer server(token, {first, std::vector<std::uint8_t>(second.begin(), second.begin() + 10),
                                     std::vector<std::uint8_t>(second.begin() + 10, second.end())});
    ASSERT_TRUE(server.valid());
    const Observed o = observe(token);
    EXPECT_TRUE(o.opened);
    EXPECT_TRUE(o.done);
    EXPECT_TRUE(o.has_status);
    EXPECT_EQ(o.records, 2u);
    EXPECT_EQ(o.kind, 7u);
}

TEST(ObservationClient, OneFinalStatusIsEnough) {
    const std::wstring token = host_testing::random_token();
    ObservationServer server(token, {record(0, 0, 0)});
    const Observed o = observe(token);
    EXPECT_TRUE(o.done);
    EXPECT_TRUE(o.has_status);
    EXPECT_EQ(o.records, 1u);
    EXPECT_EQ(o.kind, 0u);
}

// A server that closes its end while the client still waits for more keeps
// the complete record that arrived; half a record is dropped with it.
TEST(ObservationClient, ServerClosingItsEndKeepsOnlyCompleteRecords) {
    const auto checking = record(2, 1, 0);
    const auto confirmed = record(7, 11, 200);
    const std::vector<std::uint8_t> half(confirmed.begin(), confirmed.begin() + 10);
    struct Case {
        const char* name;
        std::vector<std::vector<std::uint8_t>> pieces;
        bool has_status;
        std::uint32_t records;
    };
    const Case cases[] = {
        {"after a checking record", {checking}, true, 1},
        {"in the middle of the second record", {checking, half}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring token = host_testing::random_token();
        ObservationServer server(token, c.pieces, AfterLastPiece::close_its_end);
        ASSERT_TRUE(server.valid());
        const Observed o = observe(token);
        EXPECT_TRUE(o.opened);
        EXPECT_TRUE(o.done);
        EXPECT_EQ(o.has_status, c.has_status);
        EXPECT_EQ(o.records, c.records);
        EXPECT_EQ(o.kind, c.has_status ? 2u : 0u);  // the kind is 0 without a status
    }
}

TEST(ObservationClient, RefusedRecordEndsWithoutStatus) {
    const std::wstring token = host_testing::random_token();
    ObservationServer server(token, {record(2, 1, 0), record(4, 1, 200)});
    const Observed o = observe(token);
    EXPECT_TRUE(o.opened);
    EXPECT_TRUE(o.done);
    EXPECT_FALSE(o.has_status);
}

TEST(ObservationClient, RefusesAPipeServedByAnotherProcess) {
    const std::wstring token = host_testing::random_token();
    // The right name, but served by a process other than the observer's parent.
    const std::wstring name = observation_pipe_name(GetCurrentProcessId(), token);
    host_testing::Child impostor =
        host_testing::start(host_testing::fixture_program(), {L"serve-observation", name, L"0"});
    ASSERT_TRUE(impostor);
    bool serving = false;
    for (const ULONGLONG end = GetTickCount64() + 5000; !serving && GetTickCount64() < end;) {
        serving = WaitNamedPipeW(name.c_str(), 50) != FALSE;
        if (!serving) Sleep(10);  // not created yet: WaitNamedPipeW fails at once
    }
    ASSERT_TRUE(serving) << "the impostor never served the pipe";
    const Observed o = observe(token);
    EXPECT_TRUE(o.opened);
    EXPECT_TRUE(o.done);
    EXPECT_FALSE(o.has_status);
    TerminateProcess(impostor.process.get(), 0);
}

}  // namespace
