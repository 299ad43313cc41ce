// The worker's command line as the fixture program (the engine's own
// dispatch, reached as the launcher reaches it) refuses it: the process ends
// with the worker's exit code before any job is opened.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "update/scratch_folder_testing.h"
#include "update/update_files_win.h"
#include "update/update_text.h"

namespace vlupdate::core220 {
namespace {

using testing::ScratchFolder;

// The fixture started with `arguments` in a folder of its own; its exit code.
DWORD fixture_exit(const std::wstring& arguments) {
    ScratchFolder scratch;
    const std::wstring program = scratch / L"vlnhost64.exe";
    if (!::CopyFileW(from_utf8(VLN_UPDATE_FIXTURE).c_str(), program.c_str(), TRUE)) {
        const DWORD error = ::GetLastError();
        ADD_FAILURE() << "the fixture could not be copied: " << error;
        return error;
    }
    std::wstring command = quote_program_path(program) + (arguments.empty() ? L"" : L" " + arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          scratch.path().c_str(), &startup, &started)) {
        const DWORD error = ::GetLastError();
        ADD_FAILURE() << "the fixture could not be started: " << error;
        return error;
    }
    ::CloseHandle(started.hThread);
    const Handle process(started.hProcess);
    DWORD code = 259;
    if (::WaitForSingleObject(process.get(), 30000) == WAIT_OBJECT_0) ::GetExitCodeProcess(process.get(), &code);
    return code;
}

TEST(UpdateWorkerLine, RefusedParentsAndNoncesEndWith13) {
    const std::wstring nonce = L"0123456789abcdef0123456789abcdef";
    const std::wstring refused[] = {
        L"--vln-update220-worker 0 " + nonce,
        L"--vln-update220-worker 012 " + nonce,
        L"--vln-update220-worker 4294967296 " + nonce,
        // With a parent id no process has, so that only the line's own
        // refusal can give 13.
        L"--vln-update220-worker 4294967295",
        L"--vln-update220-worker 4294967295 0123456789ABCDEF0123456789ABCDEF",
        L"--vln-update220-worker 4294967295 " + nonce + L" extra",
    };
    for (const std::wstring& line : refused) {
        EXPECT_EQ(fixture_exit(line), 13u) << to_utf8(line);
    }
    // A well-formed line for a parent that does not exist: the job cannot be
    // opened (the process is not there).
    EXPECT_EQ(fixture_exit(L"--vln-update220-worker 4294967295 " + nonce), 87u);
}

}  // namespace
}  // namespace vlupdate::core220
