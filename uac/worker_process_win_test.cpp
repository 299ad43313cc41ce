// The broker's envelope exchange with its worker over a real pipe pair: a
// late result of an earlier request ends a normal exchange and is skipped in
// disconnect mode; closing ends a worker that hangs through its job.
#include "uac/worker_process.h"

#include <gtest/gtest.h>

#include <thread>

#include "uac/broker_pipe.h"
#include "uac/broker_protocol.h"

namespace qor::uac {
namespace {

constexpr char kCapture[] = R"({"height":480,"monitorIndex":0,"quality":0.7,"type":"capture","width":640})";

// A worker end that answers each envelope with the given ids in turn.
struct ScriptedWorker {
    explicit ScriptedWorker(WorkerProcess& worker, std::vector<int> id_offsets) {
        const std::wstring name = std::wstring(kWorkerPipePrefix) + L"0123456789abcdef" +
                                  std::to_wstring(100000000 + GetCurrentProcessId()) + L"0000000";
        worker.pipe = create_pipe_server(name, L"D:P(A;;FA;;;WD)", nullptr);
        client = open_pipe_client(name, nullptr);
        connect_pipe_client(worker.pipe.get(), nullptr, nullptr, 5000);
        thread = std::thread([this, id_offsets] {
            std::string text;
            if (!read_frame(client.get(), kMaxFrameBytes, nullptr, nullptr, 5000, 5000, text, nullptr)) return;
            const int id = Json::parse(text).get("id").int_or(0);
            for (const int offset : id_offsets) {
                const Json answer{{"id", id + offset}, {"result", Json{{"ok", true}, {"desktop", "normal"}}}};
                write_frame(client.get(), answer.dump(), nullptr, nullptr, 5000, nullptr);
            }
        });
    }
    ~ScriptedWorker() { thread.join(); }
    UniqueKernelHandle client;
    std::thread thread;
};

TEST(WorkerExchange, AStaleResultEndsANormalExchangeAndIsSkippedOnDisconnect) {
    {
        WorkerProcess worker;
        ScriptedWorker script(worker, {-1, 0});
        std::string reply;
        EXPECT_FALSE(worker.request(kCapture, reply, nullptr, nullptr, false));
    }
    {
        WorkerProcess worker;
        ScriptedWorker script(worker, {-1, 0});
        std::string reply;
        EXPECT_TRUE(worker.request(kCapture, reply, nullptr, nullptr, true));
        EXPECT_EQ(reply, R"({"desktop":"normal","ok":true})");
        EXPECT_EQ(worker.last_id, 1u);
    }
}

TEST(WorkerExchange, CloseEndsAHangingWorkerThroughItsJob) {
    WorkerProcess worker;
    wchar_t command[] = L"cmd.exe /c ping -n 30 127.0.0.1";
    STARTUPINFOW startup{sizeof startup};
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr,
                               nullptr, &startup, &started));
    worker.process.reset(started.hProcess);
    const UniqueKernelHandle thread(started.hThread);
    worker.job.reset(CreateJobObjectW(nullptr, nullptr));
    ASSERT_TRUE(AssignProcessToJobObject(worker.job.get(), worker.process.get()));
    ResumeThread(thread.get());
    UniqueKernelHandle watch;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), worker.process.get(), GetCurrentProcess(), watch.put(), SYNCHRONIZE,
                                FALSE, 0));
    const ULONGLONG started_at = GetTickCount64();
    worker.close();
    EXPECT_EQ(WaitForSingleObject(watch.get(), 5000), WAIT_OBJECT_0);
    EXPECT_GE(GetTickCount64() - started_at, 900u);  // the grace of 1000 ms came first
    EXPECT_FALSE(worker.process);
}

}  // namespace
}  // namespace qor::uac
