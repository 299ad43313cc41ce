#include "update/update_pins_win.h"

#include <gtest/gtest.h>

#include <functional>

#include "update/scratch_folder_testing.h"
#include "update/outcome_testing.h"
#include "update/update_failure.h"
#include "update/update_process_win.h"
#include "update/update_roles.h"
#include "update/update_text.h"

namespace vlupdate::core220 {
namespace {

using testing::ScratchFolder;
using testing::write_test_file;

using testing::outcome;

// cmd.exe ended with `code`; the handle is kept so its id is not reused.
Handle ended_with(int code) {
    std::wstring command = L"cmd.exe /c exit " + std::to_wstring(code);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                          &startup, &started)) {
        return Handle();
    }
    ::CloseHandle(started.hThread);
    ::WaitForSingleObject(started.hProcess, 10000);
    return Handle(started.hProcess);
}

TEST(UpdatePins, ChainsHoldEveryFolderUpToTheRoot) {
    ScratchFolder scratch;
    const std::wstring folder = scratch / L"a";
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    const FolderChain chain = pin_folder_chain(folder);
    ASSERT_GE(chain.size(), 3u);
    EXPECT_EQ(final_path_of_handle(chain.front().get()), folder);
    EXPECT_EQ(final_path_of_handle(chain.back().get()).size(), 3u);  // "C:\"
    const FolderChain cleanup = pin_cleanup_chain(folder);
    EXPECT_EQ(final_path_of_handle(cleanup.front().get()).size(), 3u);
    EXPECT_EQ(final_path_of_handle(cleanup.back().get()), folder);
    // The folder cannot be renamed away while it is pinned.
    EXPECT_FALSE(::MoveFileW(folder.c_str(), (scratch / L"b").c_str()));
    EXPECT_EQ(outcome([&] { pin_folder_chain(scratch / L"missing"); }), kValidationFailed);
    EXPECT_EQ(outcome([&] { pin_folder_chain(L"\\\\server\\share"); }), kValidationFailed);
    EXPECT_EQ(outcome([&] { pin_cleanup_chain(scratch / L"a\\..\\a"); }), kCleanupDeferred);
}

TEST(UpdatePins, CleanupReadsAreBoundedAndRefuseReadOnlyFiles) {
    ScratchFolder scratch;
    const std::wstring file = scratch / L"plan.json";
    write_test_file(file, "{\"schema\":1}");
    const ULONGLONG now = ::GetTickCount64();
    EXPECT_EQ(read_cleanup_file(file, 32768, now, true).bytes, "{\"schema\":1}");
    EXPECT_EQ(outcome([&] { read_cleanup_file(file, 5, now, true); }), kCleanupDeferred);
    EXPECT_EQ(outcome([&] { read_cleanup_file(file, 32768, now - kCleanupBudgetMs, true); }), kCleanupDeferred);
    EXPECT_EQ(outcome([&] { read_cleanup_file(scratch / L"PLAN.JSON\\..\\plan.json", 32768, now, true); }),
              kCleanupDeferred);
    ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(outcome([&] { read_cleanup_file(file, 32768, now, true); }), kCleanupDeferred);
}

TEST(UpdatePins, HelperMustHaveFinishedWithZero) {
    const std::uint64_t own_creation = process_creation_time(::GetCurrentProcess());
    EXPECT_EQ(outcome([&] { require_helper_finished(::GetCurrentProcessId(), own_creation); }), "170");
    EXPECT_EQ(outcome([&] { require_helper_finished(::GetCurrentProcessId(), own_creation + 1); }), "ok");
    const Handle ok = ended_with(0);
    const Handle five = ended_with(5);
    ASSERT_TRUE(ok.valid() && five.valid());
    EXPECT_EQ(outcome([&] { require_helper_finished(::GetProcessId(ok.get()), process_creation_time(ok.get())); }), "ok");
    EXPECT_EQ(outcome([&] { require_helper_finished(::GetProcessId(five.get()), process_creation_time(five.get())); }),
              "5");
}

TEST(UpdatePins, ImageInUseByAnotherProcessKeepsTheFolder) {
    // This program itself does not count; a path nobody runs passes.
    EXPECT_EQ(outcome([&] { require_image_not_running(own_program_path(), ::GetTickCount64()); }), "ok");
    EXPECT_EQ(outcome([&] { require_image_not_running(L"C:\\nowhere\\vlnhost64.exe", ::GetTickCount64()); }), "ok");
    EXPECT_EQ(outcome([&] { require_image_not_running(own_program_path(), ::GetTickCount64() - kCleanupBudgetMs); }),
              kCleanupDeferred);

    // Another process running a program file keeps it: the fixture program,
    // copied, holds a file until it is ended.
    ScratchFolder scratch;
    const std::wstring program = scratch / L"vlnhost64.exe";
    ASSERT_TRUE(::CopyFileW(from_utf8(VLN_UPDATE_FIXTURE).c_str(), program.c_str(), TRUE));
    write_test_file(scratch / L"held.txt", "x");
    const std::wstring event_name = L"Local\\vln-update-pins-test-" + random_nonce();
    const Handle holding(::CreateEventW(nullptr, TRUE, FALSE, event_name.c_str()));
    std::wstring command = quote_program_path(program) + L" lock " + quote_program_path(scratch / L"held.txt") +
                           L" 60000 " + event_name;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                 nullptr, &startup, &started));
    ::CloseHandle(started.hThread);
    const Handle process(started.hProcess);
    ASSERT_EQ(::WaitForSingleObject(holding.get(), 20000), WAIT_OBJECT_0);
    EXPECT_EQ(outcome([&] { require_image_not_running(program, ::GetTickCount64()); }), kCleanupDeferred);
    // Another path of the same file name is not that program.
    EXPECT_EQ(outcome([&] { require_image_not_running(scratch / L"other\\vlnhost64.exe", ::GetTickCount64()); }), "ok");
    ::TerminateProcess(process.get(), 0);
    ASSERT_EQ(::WaitForSingleObject(process.get(), 20000), WAIT_OBJECT_0);
    EXPECT_EQ(outcome([&] { require_image_not_running(program, ::GetTickCount64()); }), "ok");
}

TEST(UpdateProcess, ThisProcessIsAnInteractiveUsersAndKnowsItsArguments) {
    EXPECT_TRUE(is_interactive_user());
    bool accepted = true;
    start_arguments("host", accepted);
    EXPECT_EQ(accepted, ::testing::internal::GetArgvs().size() == 1);
    EXPECT_EQ(outcome([] { require_same_session(::GetCurrentProcessId(), ::GetCurrentProcessId()); }), "ok");
}

}  // namespace
}  // namespace vlupdate::core220
