// The viewer side of the same-PC pair test: this test program serves the
// pair pipe, waits for the host's "host-ready", sends one relay envelope and
// reads the host's exit code. Only the right operator close passes; a wrong
// envelope or a silent viewer ends the host with the viewer-side failure.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json.h"
#include "foundation/session_codecs.h"
#include "foundation/unique_handle.h"
#include "host/host_testing.h"
#include "host/samepc_names.h"

namespace {

bool write_all(HANDLE pipe, const void* data, DWORD size) {
    DWORD written = 0;
    return WriteFile(pipe, data, size, &written, nullptr) && written == size;
}

bool read_all(HANDLE pipe, void* data, DWORD size) {
    auto* at = static_cast<char*>(data);
    while (size > 0) {
        DWORD got = 0;
        if (!ReadFile(pipe, at, size, &got, nullptr) || got == 0) return false;
        at += got;
        size -= got;
    }
    return true;
}

qor::Json close_envelope() {
    return qor::Json{
        {"type", "relay"},
        {"channel", "control"},
        {"sessionId", "samepc214-session"},
        {"payload", qor::build_support_close211("samepc214-request", "samepc214-session",
                                                "214c214c214c214c214c214c214c214c")},
    };
}

struct PairCase {
    const char* name;
    bool sends;
    qor::Json envelope;
    std::uint32_t code;
};

TEST(SamePc214Pair, OnlyTheViewersOperatorCloseEndsThePairCleanly) {
    qor::Json fifth_member = close_envelope();
    fifth_member["extra"] = true;
    qor::Json other_channel = close_envelope();
    other_channel["channel"] = "media";
    qor::Json other_session = close_envelope();
    other_session["sessionId"] = "another-session";
    const std::vector<PairCase> cases = {
        {"operator close", true, close_envelope(), 0},
        {"fifth member", true, fifth_member, 2805},
        {"other channel", true, other_channel, 2805},
        {"other session", true, other_session, 2805},
        {"silent viewer", false, {}, 2805},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring token = host_testing::random_token();
        const SamePc214Pair pair{GetCurrentProcessId(), token};
        const std::wstring name = samepc214_pipe_name(pair, false);
        qor::UniqueKernelHandle pipe(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                                      8192, 8192, 0, nullptr));
        ASSERT_TRUE(pipe.valid());
        host_testing::Child host = host_testing::start(
            host_testing::host_program(),
            {L"--vln-samepc214-pair-test", std::to_wstring(GetCurrentProcessId()), token});
        ASSERT_TRUE(host);

        bool ready_seen = false;
        std::thread viewer([&] {
            if (!ConnectNamedPipe(pipe.get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
            std::uint32_t length = 0;
            char text[10] = {};
            if (!read_all(pipe.get(), &length, sizeof length) || length != 10 || !read_all(pipe.get(), text, 10) ||
                std::memcmp(text, "host-ready", 10) != 0) {
                return;
            }
            ready_seen = true;
            if (c.sends) {
                const std::string bytes = c.envelope.dump();
                const auto size = static_cast<std::uint32_t>(bytes.size());
                if (!write_all(pipe.get(), &size, sizeof size) ||
                    !write_all(pipe.get(), bytes.data(), static_cast<DWORD>(bytes.size()))) {
                    return;
                }
            }
            // Until the host is gone and the pipe breaks.
            char rest = 0;
            while (read_all(pipe.get(), &rest, 1)) {
            }
        });
        const std::uint32_t code = host_testing::wait_exit(host, 30000);
        // A host that never connected leaves the viewer waiting for it.
        qor::UniqueKernelHandle release(
            CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        release.reset();
        viewer.join();
        EXPECT_TRUE(ready_seen);
        EXPECT_EQ(code, c.code);
    }
}

}  // namespace
