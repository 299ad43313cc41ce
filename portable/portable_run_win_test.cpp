#include "portable/portable_run_win.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "host/process_identity.h"
#include "portable/launcher_failure.h"
#include "portable/launcher_identity.h"
#include "portable/ready_pipe_win.h"
#include "portable/run_diagnostics_win.h"
#include "portable/run_origin_win.h"
#include "uac/installation.h"
#include "portable/run_cleanup_testing.h"
#include "portable/run_cleanup_win.h"

namespace {

namespace fs = std::filesystem;
namespace rr = qor::host::reboot;
using portable_testing::failure_of;

std::set<std::wstring> run_folders(const fs::path& base) {
    std::set<std::wstring> names;
    std::error_code error;
    for (fs::directory_iterator it(base, error), end; it != end; it.increment(error)) {
        names.insert(it->path().filename().wstring());
    }
    return names;
}

// Stores nothing for what the run creates, as if Windows had dropped the
// descriptor: every check of a new folder then fails.
class ForgettingSecurity final : public RunFolderSecurity {
public:
    explicit ForgettingSecurity(RunFolderSecurity& inner) : inner_(inner) {}
    std::uint32_t read(HANDLE object, qor::uac::sd::SecurityDescriptor& out) override { return inner_.read(object, out); }
    void created_with(HANDLE, std::wstring_view) override {}

private:
    RunFolderSecurity& inner_;
};

TEST(PortableRun, AFailedCheckOfTheNewRunFolderRemovesIt) {
    portable_testing::FabricatedRun installation;  // Program Files and the base folder as installed
    ForgettingSecurity forgetting(installation.security);
    std::wstring shown_text;
    LauncherFacts facts{forgetting, installation.trust.facts, [] { return std::uint64_t{1767000000}; },
                        [] { return true; },
                        [&](const std::wstring& text, unsigned) {
                            shown_text = text;
                            return IDOK;
                        }};
    const std::set<std::wstring> before = run_folders(installation.base);
    bool shown = false;
    const Failure failure = failure_of([&] { run_portable(L"C:\\vlnhost64.exe", shown, 0, 0, {}, {}, nullptr, facts); });
    EXPECT_EQ(failure.message, L"보호 폴더 권한을 확인하지 못했습니다.");
    EXPECT_FALSE(shown);
    EXPECT_EQ(run_folders(installation.base), before) << "the new run folder stays behind";
}

// The origin record is made new, protected and flushed, once per run; a
// record whose protection does not hold is deleted again through its handle.
TEST(RunOrigin, WritesTheRecordNewAndProtectedOnce) {
    portable_testing::FabricatedRun run;
    run.place_all();
    const rr::OriginRecord origin = portable_testing::origin_for(run.run_id);
    write_reboot_origin(run.folder, origin, run.facts);
    rr::OriginRecord read{};
    std::ifstream(run.folder / L"reboot-origin.bin", std::ios::binary).read(reinterpret_cast<char*>(&read), sizeof read);
    EXPECT_EQ(std::memcmp(&read, &origin, sizeof origin), 0);
    EXPECT_EQ(fs::file_size(run.folder / L"reboot-origin.bin"), 480u);

    const Failure again = failure_of([&] { write_reboot_origin(run.folder, origin, run.facts); });
    EXPECT_EQ(again.code, static_cast<std::uint32_t>(ERROR_FILE_EXISTS));
    EXPECT_EQ(again.message, L"재접속용 원래 Windows 사용자 증명을 새로 보관하지 못했습니다.");

    // (Beside the first record, which keeps its file identity to itself.)
    ForgettingSecurity forgetting(run.security);
    LauncherFacts unprotected{forgetting, run.trust.facts, [] { return std::uint64_t{1767000000}; }};
    const fs::path elsewhere = run.folder / L"assets";
    const Failure refused = failure_of([&] { write_reboot_origin(elsewhere, origin, unprotected); });
    EXPECT_EQ(refused.code, 5u);
    EXPECT_EQ(refused.message, L"재접속 사용자 증명 권한이 안전하지 않습니다.");
    EXPECT_FALSE(fs::exists(elsewhere / L"reboot-origin.bin")) << "an unprotected record stays behind";

    // Only a run id of 32 lower-case hex characters and a real process id.
    rr::OriginRecord filled{};
    const fs::path image = qor::uac::process_image_path(GetCurrentProcess());
    EXPECT_FALSE(fill_origin_record(GetCurrentProcessId(), 0, image, L"0123456789ABCDEF0123456789abcdef", filled, true));
    EXPECT_FALSE(fill_origin_record(0, 0, image, run.run_id, filled, true));
}

TEST(PortableRun, RefusesWithoutAnElevatedAdministrator) {
    portable_testing::FabricatedRun installation;
    LauncherFacts facts{installation.security, installation.trust.facts, [] { return std::uint64_t{0}; },
                        [] { return false; }, [](const std::wstring&, unsigned) { return IDOK; }};
    bool shown = true;
    const Failure failure = failure_of([&] { run_portable(L"C:\\vlnhost64.exe", shown, 0, 0, {}, {}, nullptr, facts); });
    EXPECT_EQ(failure.code, 5u);
    EXPECT_EQ(failure.message, L"Windows 관리자 승인이 필요합니다. 승인하지 않으면 실행하지 않습니다.");
    EXPECT_FALSE(shown);
}

TEST(ReadyPipe, NamesOnlyAProcessAndAValidToken) {
    const std::wstring token = L"0123456789abcdef0123456789abcdef";
    EXPECT_EQ(ready_pipe_name(1234, token), L"\\\\.\\pipe\\VLNPortableReady220-1234-" + token);
    EXPECT_EQ(ready_pipe_name(0, token), L"");
    EXPECT_EQ(ready_pipe_name(1234, L"0123456789ABCDEF0123456789abcdef"), L"");
    EXPECT_EQ(ready_pipe_name(1234, token.substr(1)), L"");
}

}  // namespace

namespace ready_pipe_tests {

std::wstring own_image() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

std::wstring variable(const wchar_t* name) {
    wchar_t value[512];
    const DWORD length = GetEnvironmentVariableW(name, value, 512);
    return length > 0 && length < 512 ? std::wstring(value, length) : std::wstring();
}

// Set by the test once the server has judged the copies of `token`: each copy
// stays running until then, since the server's judgement checks that it runs.
std::wstring judged_event_name(const std::wstring& token) { return L"Local\\vln-ready-copy-judged-" + token; }

// This test program again, as the elevated copy's stand-in: `mode` is
// "send" (the copy's own client), "wrong-byte" (a raw client writing 0x5A)
// or "idle" (connects nothing).
qor::UniqueKernelHandle start_copy(const std::wstring& mode, const std::wstring& token) {
    const std::wstring setting = std::to_wstring(GetCurrentProcessId()) + L" " +
                                 std::to_wstring(process_creation_time(GetCurrentProcess())) + L" " + token + L" " + mode;
    SetEnvironmentVariableW(L"VLN_READY_COPY", setting.c_str());
    const std::wstring image = own_image();
    std::wstring command = L"\"" + image + L"\" --gtest_filter=ReadyPipeCopy.*";
    STARTUPINFOW startup{sizeof startup};
    PROCESS_INFORMATION info{};
    const BOOL started =
        CreateProcessW(image.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
    SetEnvironmentVariableW(L"VLN_READY_COPY", nullptr);
    if (!started) return {};
    CloseHandle(info.hThread);
    return qor::UniqueKernelHandle(info.hProcess);
}

// Polls as the user-level launcher's wait ticks do, until the byte was
// accepted, the server failed or 10 s passed.
int poll_until_settled(ReadyServer& server, HANDLE copy) {
    int accepted = 0;
    const ULONGLONG until = GetTickCount64() + 10000;
    while (GetTickCount64() < until && !server.failed() && accepted == 0) {
        if (server.poll(copy)) ++accepted;
        Sleep(50);
    }
    if (server.poll(copy)) ++accepted;  // never a second time
    return accepted;
}

TEST(ReadyPipe, AcceptsTheByteOnceFromTheCopyOnly) {
    struct Case {
        const wchar_t* writer;
        bool poll_another_process;
        int accepted;
    };
    for (const Case c : {Case{L"send", false, 1}, Case{L"wrong-byte", false, 0}, Case{L"send", true, 0}}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.writer)) + (c.poll_another_process ? " polled as another" : ""));
        const std::wstring token = random_token();
        ReadyServer server;
        ASSERT_TRUE(server.create(token, own_image()));
        const qor::UniqueKernelHandle judged(CreateEventW(nullptr, TRUE, FALSE, judged_event_name(token).c_str()));
        ASSERT_TRUE(judged);
        const qor::UniqueKernelHandle writer = start_copy(c.writer, token);
        ASSERT_TRUE(writer);
        qor::UniqueKernelHandle other;
        if (c.poll_another_process) {
            other = start_copy(L"idle", token);
            ASSERT_TRUE(other);
        }
        EXPECT_EQ(poll_until_settled(server, c.poll_another_process ? other.get() : writer.get()), c.accepted);
        if (c.accepted == 0) {
            EXPECT_TRUE(server.failed());
            EXPECT_FALSE(server.poll(writer.get())) << "a failed server accepts nothing later";
        }
        SetEvent(judged.get());
        WaitForSingleObject(writer.get(), 10000);
        if (other) WaitForSingleObject(other.get(), 10000);
    }
}

TEST(ReadyPipeCopy, WritesAsTold) {
    const std::wstring setting = variable(L"VLN_READY_COPY");
    if (setting.empty()) GTEST_SKIP() << "started by ReadyPipe tests only";
    std::wistringstream fields(setting);
    std::uint32_t pid = 0;
    std::uint64_t creation = 0;
    std::wstring token, mode;
    fields >> pid >> creation >> token >> mode;
    if (mode == L"send") {
        ReadyClient client;
        ASSERT_TRUE(client.connect(own_image(), pid, creation, token));
        const ULONGLONG until = GetTickCount64() + 10000;
        while (!client.send_step() && GetTickCount64() < until) Sleep(20);
        EXPECT_TRUE(client.sent());
    } else if (mode == L"wrong-byte") {
        const qor::UniqueKernelHandle pipe(CreateFileW(ready_pipe_name(pid, token).c_str(), GENERIC_WRITE, 0, nullptr,
                                                       OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(pipe);
        const std::uint8_t byte = 0x5A;
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(pipe.get(), &byte, 1, &written, nullptr));
    }
    // Stay until the server has judged this process.
    const qor::UniqueKernelHandle judged(OpenEventW(SYNCHRONIZE, FALSE, judged_event_name(token).c_str()));
    ASSERT_TRUE(judged);
    EXPECT_EQ(WaitForSingleObject(judged.get(), 20000), WAIT_OBJECT_0) << "the test never judged this copy";
}

}  // namespace ready_pipe_tests

namespace diagnostics_tests {

namespace fs = std::filesystem;

namespace rr = qor::host::reboot;

rr::DiagnosticsRecord read_record(const fs::path& path) {
    rr::DiagnosticsRecord record{};
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(&record), sizeof record);
    return record;
}

TEST(LauncherDiagnostics, RecordsAFailedCleanupAfterTheHostRanOnce) {
    portable_testing::FabricatedRun run;
    run.facts.elevated_admin = [] { return true; };
    run.place_all();
    const rr::OriginRecord origin = portable_testing::origin_for(run.run_id);
    ASSERT_TRUE(run.write_record(L"reboot-origin.bin", &origin, sizeof origin));
    const fs::path file = run.folder / L"reboot-diagnostics.bin";

    EXPECT_FALSE(record_cleanup_failure(false, true, 32, run.folder, run.run_id, run.facts)) << "the host never ran";
    EXPECT_FALSE(record_cleanup_failure(true, false, 32, run.folder, run.run_id, run.facts)) << "nothing failed";
    EXPECT_FALSE(fs::exists(file));
    SetLastError(1234);
    EXPECT_TRUE(record_cleanup_failure(true, true, 32, run.folder, run.run_id, run.facts));
    EXPECT_EQ(GetLastError(), 1234u) << "the caller's last error is kept";
    const rr::DiagnosticsRecord written = read_record(file);
    EXPECT_EQ(written.stage, 19u);
    EXPECT_EQ(written.result, 2u);
    EXPECT_EQ(written.win32Error, 32u);
    EXPECT_EQ(written.hostExitCode, 0u);
    // The first record of a run is never replaced.
    EXPECT_FALSE(record_cleanup_failure(true, true, 5, run.folder, run.run_id, run.facts));
    EXPECT_EQ(read_record(file).win32Error, 32u);
    // Another folder than the run's own is refused.
    EXPECT_FALSE(record_cleanup_failure(true, true, 5, run.base, run.run_id, run.facts));
    // The clean-up then keeps the record with the origin.
    EXPECT_TRUE(cleanup_run(run.folder, run.run_id, run.facts));
    EXPECT_EQ(run.remaining(), (std::vector<std::wstring>{L"reboot-diagnostics.bin", L"reboot-origin.bin"}));
}

}  // namespace diagnostics_tests
