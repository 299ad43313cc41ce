// Ctrl+Alt+Del as the broker answers it, in this process: the broker is
// LocalSystem in session 0 by the test facts, the host is this process in
// its own session, the worker's end of the pipe is played by a thread, and
// the recording sender shows when sas.dll was loaded, called and freed
// relative to the impersonation of the host's token (real under Wine).
#include "uac/secure_attention.h"

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "uac/broker_pipe.h"
#include "uac/broker_protocol.h"
#include "uac/broker_seams_testing.h"

namespace qor::uac {
namespace {

constexpr wchar_t kPolicyKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

// The worker's end of the broker's worker pipe: answers every envelope with
// what `answer` gives for its request, and counts them.
class WorkerEnd {
public:
    WorkerEnd(WorkerProcess& worker, std::function<Json(const Json&)> answer) : answer_(std::move(answer)) {
        const std::wstring name = std::wstring(kWorkerPipePrefix) + L"5a5a5a5a5a5a5a5a" +
                                  std::to_wstring(100000000 + GetCurrentProcessId()) + L"0000000";
        worker.pipe = create_pipe_server(name, L"D:P(A;;FA;;;WD)", nullptr);
        client_ = open_pipe_client(name, nullptr);
        connect_pipe_client(worker.pipe.get(), nullptr, nullptr, 5000);
        thread_ = std::thread([this] {
            std::string text;
            while (read_frame(client_.get(), kMaxFrameBytes, stop_.get(), nullptr, INFINITE, 5000, text, nullptr)) {
                const Json envelope = Json::parse(text);
                ++requests;
                const Json reply{{"id", envelope.get("id")}, {"result", answer_(envelope.get("request"))}};
                if (!write_frame(client_.get(), reply.dump(), stop_.get(), nullptr, 5000, nullptr)) return;
            }
        });
    }
    ~WorkerEnd() {
        SetEvent(stop_.get());
        thread_.join();
    }
    std::atomic<int> requests{0};

private:
    std::function<Json(const Json&)> answer_;
    UniqueKernelHandle stop_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    UniqueKernelHandle client_;
    std::thread thread_;
};

Json prepared(const Json&) {
    return Json{{"ok", true}, {"desktop", "normal"}, {"prepared230", true}, {"reason", "ok"}, {"win32Error", 0}};
}

Json send_request(const char* id) {
    return Json{{"type", "secure.attention230"},
                {"operation", "send"},
                {"id", id},
                {"monitorIndex", 0},
                {"expectedDesktop", "normal"},
                {"expectedBounds", Json{{"left", 0}, {"top", 0}, {"width", 1024}, {"height", 768}}}};
}

bool thread_impersonates() {
    UniqueKernelHandle token;
    return OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.put()) != FALSE;
}

// The broker's side of one host connection, with services allowed to send
// the sequence for the length of the test.
class SecureAttention : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session_));
        ASSERT_NE(session_, 0u);
        seams_.trust.processes.set_token(GetCurrentProcessId(), testing::local_system_token());
        seams_.trust.sessions.set(session_, SessionInfo{kSessionInfoBytes, 1, 0, 1});
        host_.reset(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId()));
        ASSERT_TRUE(host_);
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, nullptr, 0,
                                  KEY_SET_VALUE | KEY_QUERY_VALUE | KEY_WOW64_64KEY, nullptr, policy_.put(), nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(set_sas_generation(1), ERROR_SUCCESS);
    }
    // The policy value: 1 lets services generate the sequence, 0 does not.
    LSTATUS set_sas_generation(DWORD value) {
        return RegSetValueExW(policy_.get(), L"SoftwareSASGeneration", 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
    void TearDown() override {
        if (policy_) RegDeleteValueW(policy_.get(), L"SoftwareSASGeneration");
        if (other_host_) TerminateProcess(other_host_.get(), 0);
    }
    // Another process of this session whose token denies duplication to
    // everyone, as the host; the broker opens it as it opens a real host.
    HANDLE host_refusing_duplication() {
        wchar_t command[] = L"cmd.exe /c ping -n 30 127.0.0.1";
        STARTUPINFOW startup{sizeof startup};
        PROCESS_INFORMATION started{};
        if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr,
                            nullptr, &startup, &started)) {
            return nullptr;
        }
        other_host_.reset(started.hProcess);
        const UniqueKernelHandle thread(started.hThread);
        UniqueKernelHandle token;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!OpenProcessToken(other_host_.get(), WRITE_DAC, token.put()) ||
            !ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;0x2;;;WD)(A;;GA;;;WD)", SDDL_REVISION_1,
                                                                  &descriptor, nullptr)) {
            return nullptr;
        }
        const UniqueLocal owner(descriptor);
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL dacl = nullptr;
        if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) ||
            SetSecurityInfo(token.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
                            nullptr) != ERROR_SUCCESS) {
            return nullptr;
        }
        other_host_opened_.reset(
            OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetProcessId(other_host_.get())));
        return other_host_opened_.get();
    }
    Json handle(const Json& request, WorkerProcess& worker, HANDLE host = nullptr) {
        return handle_secure_attention(request, host ? host : host_.get(), session_, worker, log_, nullptr,
                                       seams_.seams);
    }
    static std::string outcome(const Json& reply) {
        return reply.get("secureAttention230").get("status").string_or("?") + "/" +
               std::to_string(reply.get("win32Error").int_or(-1));
    }

    DWORD session_ = 0;
    testing::TestBrokerSeams seams_;
    UniqueKernelHandle host_;
    UniqueKey policy_;
    SecureAttentionLog log_;
    // The host of the case at hand when it is not this process.
    HANDLE case_host_ = nullptr;
    UniqueKernelHandle other_host_;
    UniqueKernelHandle other_host_opened_;
};

TEST_F(SecureAttention, TheLibraryIsLoadedBeforeImpersonatingAndOnlyCalledWhileImpersonating) {
    WorkerProcess worker;
    WorkerEnd end(worker, prepared);
    const Json reply = handle(send_request("0123456789abcdef0123456789abcdef"), worker);
    EXPECT_EQ(outcome(reply), "submitted/0");
    // Loaded as the broker itself, SendSAS called under the host's token,
    // the identity restored, and only then the library freed.
    EXPECT_EQ(seams_.sas.steps(),
              (std::vector<std::string>{"load as itself", "send impersonating", "free as itself"}));
    EXPECT_FALSE(thread_impersonates());
    EXPECT_TRUE(log_.submitted);
    EXPECT_EQ(end.requests, 1);
}

// Refusals the seams can reach, each with what happened before it: whether
// the worker was asked and whether SendSAS was called (never).
TEST_F(SecureAttention, RefusalsAnswerWithTheirStatusAndSendNothing) {
    struct Case {
        const char* name;
        std::function<void(SecureAttention&)> arrange;
        std::function<Json(const Json&)> worker;
        const char* outcome;
        int worker_requests;
    };
    const Case cases[] = {
        {"the 257th id on one connection",
         [](SecureAttention& t) {
             for (std::size_t i = 0; i < t.log_.ids.size(); ++i) t.log_.ids[i] = std::to_string(i);
             t.log_.count = t.log_.ids.size();
         },
         prepared, "limit_reached/13", 0},
        {"an administrator prompt on the input desktop", [](SecureAttention&) {},
         [](const Json&) { return Json{{"ok", true}, {"desktop", "uac"}, {"prepared230", true}}; },
         "preparation_denied/5", 1},
        {"a worker that does not confirm the preparation", [](SecureAttention&) {},
         [](const Json&) { return Json{{"ok", true}, {"desktop", "normal"}}; }, "preparation_denied/5", 1},
        {"a locked session",
         [](SecureAttention& t) { t.seams_.trust.sessions.set(t.session_, SessionInfo{kSessionInfoBytes, 1, 0, 0}); },
         prepared, "session_unavailable/5", 0},
        {"a broker outside session 0", [](SecureAttention& t) { t.seams_.start.session = t.session_; }, prepared,
         "session_unavailable/5", 0},
        {"a broker that is not LocalSystem",
         [](SecureAttention& t) {
             t.seams_.trust.processes.set_token(GetCurrentProcessId(), testing::elevated_administrator_token());
         },
         prepared, "session_unavailable/5", 0},
        {"no SendSAS", [](SecureAttention& t) { t.seams_.sas.present = false; }, prepared, "unsupported/50", 0},
        // Read again after the preparation, right before the send.
        {"the policy withdrawn while the worker prepared", [](SecureAttention&) {},
         [this](const Json& request) {
             set_sas_generation(0);
             return prepared(request);
         },
         "policy_denied/1260", 1},
        {"a host token that cannot be duplicated",
         [](SecureAttention& t) {
             t.case_host_ = t.host_refusing_duplication();
             ASSERT_TRUE(t.case_host_);
         },
         prepared, "token_unavailable/5", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seams_.trust.processes.set_token(GetCurrentProcessId(), testing::local_system_token());
        seams_.trust.sessions.set(session_, SessionInfo{kSessionInfoBytes, 1, 0, 1});
        seams_.start.session = 0;
        seams_.sas.present = true;
        ASSERT_EQ(set_sas_generation(1), ERROR_SUCCESS);
        log_ = SecureAttentionLog{};
        case_host_ = nullptr;
        c.arrange(*this);
        const int sent_before = seams_.sas.sent;
        WorkerProcess worker;
        WorkerEnd end(worker, c.worker);
        EXPECT_EQ(outcome(handle(send_request("1123456789abcdef0123456789abcdef"), worker, case_host_)), c.outcome);
        EXPECT_EQ(end.requests, c.worker_requests);
        EXPECT_EQ(seams_.sas.sent, sent_before);
        EXPECT_FALSE(thread_impersonates());
    }
}

}  // namespace
}  // namespace qor::uac
