#include "update/update_pipes_win.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "update/security_access_testing.h"
#include "update/update_failure.h"
#include "update/update_process_win.h"
#include "update/update_security_win.h"
#include "update/update_roles.h"
#include "update/update_text.h"

namespace vlupdate::core220 {
namespace {

int code_of(const std::function<void()>& f) {
    try {
        f();
        return 0;
    } catch (const native220::Failure& failure) {
        return failure.code();
    }
}

std::wstring fresh_pipe_name() {
    return update_pipe_name(::GetCurrentProcessId(), "host", to_utf8(random_nonce()), false);
}

// A process that has already ended: cmd.exe started and waited for.
Handle ended_process() {
    wchar_t command[] = L"cmd.exe /c exit 0";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                          &started)) {
        return Handle();
    }
    ::CloseHandle(started.hThread);
    ::WaitForSingleObject(started.hProcess, 10000);
    return Handle(started.hProcess);
}

class UpdatePipe : public ::testing::Test {
protected:
    void SetUp() override {
        name_ = fresh_pipe_name();
        server_ = create_update_pipe(name_, testing::current_user_sid());
    }
    // The client end from another thread, as the worker would open it.
    Handle connect_client() {
        Handle client;
        std::thread worker([&] { client = connect_update_pipe(name_, nullptr, ::GetCurrentProcessId()); });
        accept_pipe_client(server_.get(), nullptr, 5000);
        worker.join();
        return client;
    }
    std::wstring name_;
    Handle server_;
};

TEST_F(UpdatePipe, SecondServerOfTheSameNameFails) {
    EXPECT_NE(code_of([&] { create_update_pipe(name_, testing::current_user_sid()); }), 0);
}

TEST_F(UpdatePipe, WordsTravelInOrderAndTheClientIsChecked) {
    Handle client = connect_client();
    check_pipe_client(server_.get(), ::GetCurrentProcessId());
    EXPECT_EQ(code_of([&] { check_pipe_client(server_.get(), ::GetCurrentProcessId() + 4); }), 13);

    std::uint32_t ready = kWordReady;
    pipe_word(client.get(), nullptr, &ready, true, 5000);
    std::optional<FailureRecord> slot;
    expect_word(server_.get(), nullptr, kWordReady, "host", "2.3.9", "2.4.0", slot);
    std::uint32_t proceed = kWordProceed;
    pipe_word(server_.get(), nullptr, &proceed, true, 5000);
    read_word(client.get(), nullptr, kWordProceed, 5000);
    std::uint32_t ack = kWordAck;
    pipe_word(client.get(), nullptr, &ack, true, 5000);
    EXPECT_EQ(code_of([&] { expect_word(server_.get(), nullptr, kWordReady, "host", "2.3.9", "2.4.0", slot); }), 13);
    EXPECT_FALSE(slot.has_value());
}

TEST_F(UpdatePipe, FailureReportBecomesTheWorkersRecord) {
    Handle client = connect_client();
    for (std::uint32_t word : {kWordFailure, 9u, 32u}) pipe_word(client.get(), nullptr, &word, true, 5000);
    std::optional<FailureRecord> slot;
    EXPECT_EQ(code_of([&] { expect_word(server_.get(), nullptr, kWordReady, "host", "2.3.9", "2.4.0", slot); }), 32);
    ASSERT_TRUE(slot.has_value());
    EXPECT_EQ(*slot, (FailureRecord{2, 9, 32, 1, 0, "host", "2.3.9", "2.4.0"}));

    slot.reset();
    for (std::uint32_t word : {kWordFailure, 14u, 32u}) pipe_word(client.get(), nullptr, &word, true, 5000);
    EXPECT_EQ(code_of([&] { expect_word(server_.get(), nullptr, kWordReady, "host", "2.3.9", "2.4.0", slot); }), 13);
    EXPECT_FALSE(slot.has_value());
    // VLN4 where a plain word is read is just a wrong word.
    std::uint32_t report = kWordFailure;
    pipe_word(client.get(), nullptr, &report, true, 5000);
    EXPECT_EQ(code_of([&] { read_word(server_.get(), nullptr, kWordReady, 5000); }), 13);
}

TEST_F(UpdatePipe, WaitsEndOnTimeOutAndWhenThePeerEnds) {
    Handle client = connect_client();
    std::uint32_t word = 0;
    EXPECT_EQ(code_of([&] { pipe_word(server_.get(), nullptr, &word, false, 200); }), 1460);
    Handle ended = ended_process();
    ASSERT_TRUE(ended.valid());
    EXPECT_EQ(code_of([&] { pipe_word(server_.get(), ended.get(), &word, false, 5000); }), 109);
    // The pipe still works after a cancelled read.
    std::uint32_t ready = kWordReady;
    pipe_word(client.get(), nullptr, &ready, true, 5000);
    read_word(server_.get(), nullptr, kWordReady, 5000);
}

TEST(UpdatePipes, ConnectingRefusesAServerOfAnotherProcessAndGivesUpWhenTheServerEnds) {
    const std::wstring name = fresh_pipe_name();
    Handle server = create_update_pipe(name, testing::current_user_sid());
    EXPECT_EQ(code_of([&] { connect_update_pipe(name, nullptr, ::GetCurrentProcessId() + 4); }), 13);
    Handle ended = ended_process();
    ASSERT_TRUE(ended.valid());
    EXPECT_EQ(code_of([&] { connect_update_pipe(fresh_pipe_name(), ended.get(), 1234); }), 1460);
    Handle other_server_client;
    EXPECT_EQ(code_of([&] { accept_pipe_client(create_update_pipe(fresh_pipe_name(), testing::current_user_sid()).get(),
                                               ended.get(), 5000); }),
              109);
}

TEST(UpdatePipes, StateFolderIsPerRoleBelowLocalAppData) {
    const std::wstring folder = state_folder("host", nullptr);
    EXPECT_NE(folder.find(L"\\VelnorRemoteSupportUpdates\\host\\windows-x64"), std::wstring::npos);
    EXPECT_EQ(code_of([&] { state_folder("Host", nullptr); }), 13);
}

// The user's folder is asked for with a token that Windows accepts only with
// query and impersonation rights (the stand-in refuses others as Windows
// does): the worker's user token carries them, a query-only token fails with 3.
TEST(UpdatePipes, StateFolderNeedsATokenOpenedForQueryAndImpersonation) {
    const std::wstring own = state_folder("host", nullptr);
    const UserToken user(::GetCurrentProcess());
    EXPECT_EQ(code_of([&] { EXPECT_EQ(state_folder("host", user.token()), own); }), 0);
    // A token of the same rights opened on its own.
    const Handle rights = open_process_token(::GetCurrentProcess(), kUserFolderTokenAccess);
    EXPECT_EQ(code_of([&] { EXPECT_EQ(state_folder("host", rights.get()), own); }), 0);
    for (const DWORD access : {DWORD{TOKEN_QUERY}, DWORD{TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY}}) {
        const Handle token = open_process_token(::GetCurrentProcess(), access);
        EXPECT_EQ(code_of([&] { state_folder("host", token.get()); }), 3) << access;
    }
}

}  // namespace
}  // namespace vlupdate::core220
