#include "uac/broker_arguments.h"

#include <gtest/gtest.h>

namespace qor::uac {
namespace {

TEST(BrokerArguments, HostPidArgument) {
    const struct {
        const wchar_t* text;
        std::optional<std::uint32_t> pid;
    } cases[] = {
        {L"1", 1u},          {L"4294967295", 4294967295u}, {L"1234", 1234u}, {L"0", std::nullopt},
        {L"01234", std::nullopt}, {L"12345678901", std::nullopt}, {L"4294967296", std::nullopt},
        {L"12a", std::nullopt},   {L"", std::nullopt},           {L"-5", std::nullopt}, {L" 5", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_host_pid_argument(c.text), c.pid) << std::string(c.text, c.text + wcslen(c.text));
}

TEST(BrokerArguments, WorkerPipeName) {
    const std::wstring prefix = L"\\\\.\\pipe\\VLNDesktopWorkerV1-";
    EXPECT_TRUE(worker_pipe_name_ok(prefix + L"0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(worker_pipe_name_ok(prefix + L"0123456789ABCDEF0123456789abcdef"));
    EXPECT_FALSE(worker_pipe_name_ok(prefix + L"0123456789abcdef0123456789abcde"));
    EXPECT_FALSE(worker_pipe_name_ok(prefix + L"0123456789abcdef0123456789abcdef0"));
    EXPECT_FALSE(worker_pipe_name_ok(L"\\\\.\\pipe\\VLNDesktopWorkerV2-0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(worker_pipe_name_ok(prefix + L"0123456789abcdef0123456789abcde/"));
}

}  // namespace
}  // namespace qor::uac
