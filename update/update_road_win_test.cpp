// The whole update road under Wine, run by the update_win_server_tests entry:
// the 2.3.9 fixture program starts, checks the development server's release
// (the 2.4.0 fixture, sequence 51), hands over to the worker started from its
// staged copy, which replaces the program and restarts it with the restart
// token; the 2.4.0 program confirms on the Restart pipe. Each process logs
// its steps with the update status it publishes to status.log beside the
// program.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <vector>

#include "update/failure_record.h"
#include "update/outcome_testing.h"
#include "update/update_pins_win.h"
#include "update/update_security_win.h"
#include "update/update_staging_win.h"
#include "update/update_plan.h"
#include "update/manifest_verify_win.h"
#include "update/scratch_folder_testing.h"
#include "update/security_access_testing.h"
#include "update/update_files_win.h"
#include "update/update_pipes_win.h"
#include "update/update_roles.h"
#include "update/update_text.h"

namespace vlupdate::core220 {
namespace {

using testing::read_test_file;
using testing::write_test_file;

std::string file_hash(const std::wstring& path);

struct Step {
    std::string version;
    std::string name;
    std::uint32_t kind = 0, phase = 0, outcome = 0, code = 0, http = 0;
    long long value = 0;
};

class UpdateServerRoad : public ::testing::Test {
protected:
    void SetUp() override {
        const char* release = std::getenv("VLN_TEST_RELEASE_DIR");
        if (!std::getenv("VLN_TEST_API_PORT") || !release) GTEST_SKIP() << "needs run-update-tests.sh";
        release_ = from_utf8(release);
        root_ = std::wstring(parent_of(parent_of(parent_of(state_folder("host", nullptr))))) +
                L"\\VelnorRemoteSupportUpdates";
        testing::remove_tree(root_);
        scratch_.emplace();
        folder_ = *scratch_ / L"program";
        ASSERT_TRUE(::CreateDirectoryW(folder_.c_str(), nullptr));
        program_ = folder_ + L"\\vlnhost64.exe";
        ASSERT_TRUE(::CopyFileW(from_utf8(program_source()).c_str(), program_.c_str(), TRUE));
        ASSERT_TRUE(::CopyFileW(from_utf8(VLN_UPDATE_FIXTURE).c_str(), (folder_ + L"\\locker.exe").c_str(), TRUE));
        // The program file's own access list, which its backup copy takes
        // over (Wine keeps none of its own).
        testing::assign_security(program_, "D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)");
        // Programs the worker starts get the user's own environment; they
        // find the recorded security through this file.
        wchar_t store[MAX_PATH] = {};
        ASSERT_GT(::GetEnvironmentVariableW(L"VLN_TEST_SECURITY_STORE", store, MAX_PATH), 0u);
        write_test_file(folder_ + L"\\security-store.txt", to_utf8(store));
        old_hash_ = file_hash(program_);
        new_hash_ = hash_path(from_utf8(release_source()));
    }
    // The running build the road starts with and the release the
    // development server publishes.
    virtual const char* program_source() const { return VLN_UPDATE_FIXTURE; }
    virtual const char* release_source() const { return VLN_UPDATE_FIXTURE_NEW; }
    void TearDown() override {
        if (root_.empty()) return;
        wait_for_fixtures_to_end();
        testing::remove_tree(root_);
    }

    // The road's processes (all named vlnhost64.exe; this Wine prefix runs
    // no others) end on their own; the next test starts only after them.
    static void wait_for_fixtures_to_end() {
        const ULONGLONG deadline = ::GetTickCount64() + 60000;
        while (::GetTickCount64() < deadline) {
            bool running = false;
            HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
            PROCESSENTRY32W entry{};
            entry.dwSize = sizeof(entry);
            if (snapshot != INVALID_HANDLE_VALUE && ::Process32FirstW(snapshot, &entry)) {
                do {
                    running = running || same_name(entry.szExeFile, L"vlnhost64.exe");
                } while (::Process32NextW(snapshot, &entry));
            }
            if (snapshot != INVALID_HANDLE_VALUE) ::CloseHandle(snapshot);
            if (!running) return;
            ::Sleep(100);
        }
    }

    void set_mode(const char* mode) { write_test_file(folder_ + L"\\fixture-mode.txt", mode); }
    // A failure the worker's replacement or revert reports.
    void set_worker_fault(const char* fault) { write_test_file(folder_ + L"\\worker-fault.txt", fault); }
    // The program serves its status to the host's test fixture as the host's
    // observation client.
    void observe_through_client() {
        ASSERT_TRUE(::CopyFileW(from_utf8(VLN_HOST_FIXTURE).c_str(), (folder_ + L"\\observer.exe").c_str(), TRUE));
    }
    // What the client read: whether it had a status, its kind and phase.
    static std::vector<long long> observed(const Step& s) {
        return {s.value & 4 ? 1 : 0, (s.value >> 8) & 0xff, (s.value >> 16) & 0xff};
    }
    static long long records_observed(const Step& s) { return (s.value >> 3) & 0x1f; }

    // Starts the program with `arguments` and waits for its end; its exit code.
    DWORD run_program(const std::wstring& arguments, DWORD timeout_ms = 30000) {
        std::wstring command = quote_program_path(program_) + L" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION started{};
        if (!::CreateProcessW(program_.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                              folder_.c_str(), &startup, &started)) {
            return ::GetLastError();
        }
        ::CloseHandle(started.hThread);
        DWORD code = 259;
        if (::WaitForSingleObject(started.hProcess, timeout_ms) == WAIT_OBJECT_0) ::GetExitCodeProcess(started.hProcess, &code);
        ::CloseHandle(started.hProcess);
        return code;
    }
    // The rollback folders beside the program.
    std::vector<std::wstring> rollback_folders() const {
        std::vector<std::wstring> found;
        WIN32_FIND_DATAW entry{};
        HANDLE search = ::FindFirstFileW((folder_ + L"\\.vln-update220-*").c_str(), &entry);
        if (search == INVALID_HANDLE_VALUE) return found;
        do {
            found.push_back(folder_ + L"\\" + entry.cFileName);
        } while (::FindNextFileW(search, &entry));
        ::FindClose(search);
        return found;
    }

    void start_program() {
        std::wstring command = quote_program_path(program_);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION started{};
        ASSERT_TRUE(::CreateProcessW(program_.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                     nullptr, folder_.c_str(), &startup, &started));
        ::CloseHandle(started.hThread);
        ::CloseHandle(started.hProcess);
    }

    std::vector<Step> steps() const {
        std::vector<Step> found;
        std::ifstream log(std::filesystem::path(folder_ + L"\\status.log"));
        Step s;
        while (log >> s.version >> s.name >> s.kind >> s.phase >> s.outcome >> s.code >> s.http >> s.value) {
            found.push_back(s);
        }
        return found;
    }
    // Waits until `read` finds `count` entries in its log (the road's
    // processes come and go on their own); the entries found.
    template <typename Read>
    static auto wait_for_count(std::size_t count, DWORD timeout_ms, Read read) {
        const ULONGLONG deadline = ::GetTickCount64() + timeout_ms;
        auto found = read();
        while (found.size() < count && ::GetTickCount64() < deadline) {
            ::Sleep(100);
            found = read();
        }
        return found;
    }
    std::vector<Step> wait_for_steps(std::size_t count, DWORD timeout_ms = 90000) const {
        return wait_for_count(count, timeout_ms, [this] { return steps(); });
    }
    std::optional<FailureRecord> last_failure(const char* target = "2.4.0") const {
        const std::wstring path = state_folder("host", nullptr) + L"\\last-failure.json";
        if (path_absent(path)) return std::nullopt;
        return parse_failure_record(read_test_file(path), "host", "2.3.9", target);
    }
    std::wstring only_staging_folder() const {
        WIN32_FIND_DATAW found{};
        const std::wstring state = state_folder("host", nullptr);
        HANDLE search = ::FindFirstFileW((state + L"\\*").c_str(), &found);
        std::wstring result;
        if (search == INVALID_HANDLE_VALUE) return result;
        do {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && is_nonce(to_utf8(found.cFileName))) {
                result = state + L"\\" + found.cFileName;
            }
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
        return result;
    }

    std::optional<testing::ScratchFolder> scratch_;
    std::wstring release_, root_, folder_, program_;
    std::string old_hash_, new_hash_;
};

// The program file's digest, read with every sharing (the running program
// holds it open).
std::string file_hash(const std::wstring& path) {
    const Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    return file.valid() ? hash_file(file.get()) : "unreadable";
}

std::string describe(const std::vector<Step>& steps) {
    std::ostringstream text;
    for (const Step& s : steps) {
        text << s.version << ' ' << s.name << ' ' << s.kind << ' ' << s.phase << ' ' << s.outcome << ' ' << s.code
             << ' ' << s.http << ' ' << s.value << "; ";
    }
    return text.str();
}

TEST_F(UpdateServerRoad, StartupOutcomesWithoutAnUpdate) {
    // No release published: kind 4 with HTTP 404, no failure record.
    const std::wstring manifest = release_ + L"\\manifest-host.json";
    const std::wstring aside = release_ + L"\\manifest-host.json.aside";
    ASSERT_TRUE(::MoveFileW(manifest.c_str(), aside.c_str()));
    observe_through_client();
    start_program();
    std::vector<Step> seen = wait_for_steps(3);
    ASSERT_TRUE(::MoveFileW(aside.c_str(), manifest.c_str()));
    ASSERT_EQ(seen.size(), 3u) << describe(seen);
    EXPECT_EQ(seen[0].name, "startup");
    EXPECT_EQ((std::vector<std::uint32_t>{seen[0].kind, seen[0].phase, seen[0].http}),
              (std::vector<std::uint32_t>{4, 1, 404}));
    EXPECT_EQ(seen[1].name, "observed");
    EXPECT_EQ(observed(seen[1]), (std::vector<long long>{1, 4, 1})) << seen[1].value;
    EXPECT_FALSE(last_failure());

    // The program is already the published version: kind 3 with HTTP 200.
    ::DeleteFileW((folder_ + L"\\status.log").c_str());
    ASSERT_TRUE(::CopyFileW(from_utf8(VLN_UPDATE_FIXTURE_NEW).c_str(), program_.c_str(), FALSE));
    start_program();
    seen = wait_for_steps(3);
    ASSERT_EQ(seen.size(), 3u) << describe(seen);
    EXPECT_EQ((std::vector<std::uint32_t>{seen[0].kind, seen[0].phase, seen[0].http}),
              (std::vector<std::uint32_t>{3, 1, 200}));
    EXPECT_EQ(observed(seen[1]), (std::vector<long long>{1, 3, 1})) << seen[1].value;
}

TEST_F(UpdateServerRoad, ADownloadThatIsNotTheAnnouncedFileFailsAtTheFileCheck) {
    const std::wstring file = release_ + L"\\files\\" + from_utf8(new_hash_) + L".exe";
    std::string bytes = read_test_file(file);
    const std::string original = bytes;
    bytes[bytes.size() / 2] ^= 0x5a;
    write_test_file(file, bytes);
    observe_through_client();
    start_program();
    const std::vector<Step> seen = wait_for_steps(3);
    write_test_file(file, original);
    ASSERT_EQ(seen.size(), 3u) << describe(seen);
    EXPECT_EQ((std::vector<std::uint32_t>{seen[0].kind, seen[0].phase, seen[0].outcome, seen[0].code, seen[0].http}),
              (std::vector<std::uint32_t>{5, 3, 1, 13, 200}))
        << describe(seen);
    EXPECT_EQ(observed(seen[1]), (std::vector<long long>{1, 5, 3})) << seen[1].value;
    EXPECT_EQ(last_failure(), (FailureRecord{1, 3, 13, 1, 0, "host", "2.3.9", "2.4.0"}));
}

TEST_F(UpdateServerRoad, TheWholeCycle) {
    observe_through_client();
    start_program();
    // The old program hands over (kind 6); the updated one is armed (kind 8)
    // and confirms (kind 7); its observation client reads both.
    std::vector<Step> seen = wait_for_steps(4);
    ASSERT_EQ(seen.size(), 4u) << describe(seen) << " last failure: "
                               << (last_failure() ? build_failure_record(*last_failure()).dump() : "none");
    EXPECT_EQ(seen[0].version, "2.3.9");
    EXPECT_EQ((std::vector<std::uint32_t>{seen[0].kind, seen[0].phase, seen[0].http}),
              (std::vector<std::uint32_t>{6, 7, 200}));
    EXPECT_EQ(seen[0].value, 1);
    EXPECT_EQ(seen[1].version, "2.4.0");
    EXPECT_EQ((std::vector<std::uint32_t>{seen[1].kind, seen[1].phase, seen[1].http}),
              (std::vector<std::uint32_t>{8, 11, 0}));
    EXPECT_EQ(seen[2].name, "ready");
    EXPECT_EQ((std::vector<long long>{seen[2].kind, seen[2].phase, seen[2].value}),
              (std::vector<long long>{7, 11, 1}));
    EXPECT_EQ(seen[3].name, "observed");
    EXPECT_EQ(observed(seen[3]), (std::vector<long long>{1, 7, 11})) << seen[3].value;
    EXPECT_EQ(records_observed(seen[3]), 2);
    EXPECT_EQ(file_hash(program_), new_hash_);
    EXPECT_FALSE(only_staging_folder().empty());
    // The worker removed its rollback folder after the ready word and
    // recorded no failure.
    wait_for_fixtures_to_end();
    EXPECT_TRUE(rollback_folders().empty()) << to_utf8(rollback_folders().front());
    EXPECT_FALSE(last_failure()) << build_failure_record(*last_failure()).dump();

    // The next plain start finds its version published and removes the
    // completed attempt's staging folder at its end.
    ::DeleteFileW((folder_ + L"\\status.log").c_str());
    start_program();
    seen = wait_for_steps(3);
    ASSERT_EQ(seen.size(), 3u) << describe(seen);
    EXPECT_EQ((std::vector<std::uint32_t>{seen[0].kind, seen[0].phase, seen[0].http}),
              (std::vector<std::uint32_t>{3, 1, 200}));
    EXPECT_EQ(seen[2].name, "finish");
    EXPECT_EQ(seen[2].value, 1);
    EXPECT_TRUE(only_staging_folder().empty());
    // What scripts/run shows of the road.
    std::printf("road: 2.3.9 handed over to the worker (kind 6); 2.4.0 restarted with the token (kind 8), "
                "confirmed (kind 7), both read by its observation client;\n"
                "road: the program file is the published 2.4.0 (%s...)\n"
                "road: the worker removed its rollback folder; the next start found 2.4.0 current (kind 3) "
                "and removed the staging folder\n",
                file_hash(program_).substr(0, 16).c_str());
}

TEST_F(UpdateServerRoad, AConfirmationFailureThatCannotBeRecordedIsStillPublished) {
    // The updated program confirms with a release floor it was not armed
    // with (13), and writing that failure's record throws (its staging folder
    // is no longer private): the confirmation still answers false and
    // publishes kind 9 with the held record's code, which its observation
    // client reads after the armed kind 8.
    set_mode("ready-unrecorded");
    observe_through_client();
    start_program();
    const std::vector<Step> seen = wait_for_steps(4);
    ASSERT_EQ(seen.size(), 4u) << describe(seen);
    EXPECT_EQ(seen[0].kind, 6u) << describe(seen);
    EXPECT_EQ((std::vector<std::uint32_t>{seen[1].kind, seen[1].phase}), (std::vector<std::uint32_t>{8, 11}));
    EXPECT_EQ(seen[2].version, "2.4.0");
    EXPECT_EQ(seen[2].name, "ready");
    EXPECT_EQ((std::vector<long long>{seen[2].kind, seen[2].phase, seen[2].outcome, seen[2].code, seen[2].value}),
              (std::vector<long long>{9, 11, 5, 13, 0}))
        << describe(seen);
    EXPECT_EQ(seen[3].name, "observed");
    EXPECT_EQ(observed(seen[3]), (std::vector<long long>{1, 9, 11})) << seen[3].value;
    EXPECT_EQ(records_observed(seen[3]), 2);
}

TEST_F(UpdateServerRoad, AFailedAttemptLeavesNoProgramFiles) {
    // The worker ends before it connects: once it is gone, the start removes
    // the attempt's downloaded program and staged copy through the handles
    // it held; its end-of-run sweep removes the rest of the attempt.
    set_mode("worker-ends");
    start_program();
    const std::vector<Step> seen = wait_for_steps(3);
    ASSERT_EQ(seen.size(), 3u) << describe(seen);
    EXPECT_EQ((std::vector<std::uint32_t>{seen[0].kind, seen[0].phase, seen[0].outcome, seen[0].code}),
              (std::vector<std::uint32_t>{5, 6, 1, 1067}))
        << describe(seen);
    EXPECT_EQ(seen[1].name, "left");
    EXPECT_EQ(seen[1].value, 0);
    EXPECT_EQ(seen[2].name, "finish");
    EXPECT_EQ(seen[2].value, 1);
    EXPECT_TRUE(only_staging_folder().empty());
    const std::optional<FailureRecord> record = last_failure();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->origin, 2u);
    EXPECT_EQ(record->native_code, 1067u);
}

struct Rollback {
    const char* mode;
    const char* worker_fault;
    std::uint32_t phase;
    std::uint32_t code;
    std::uint32_t recovery;
};

class UpdateServerRoadRollback : public UpdateServerRoad, public ::testing::WithParamInterface<Rollback> {};

TEST_P(UpdateServerRoadRollback, TheOldProgramIsBackAndRunning) {
    const Rollback r = GetParam();
    set_mode(r.mode);
    set_worker_fault(r.worker_fault);
    start_program();
    // The old program hands over; the worker fails, puts the old program
    // back and starts it with the recovery hash; that start reports the
    // recorded failure (kind 5) without asking the server.
    // The restored program's start reports the recorded failure, then its
    // end-of-run clean-up runs.
    const std::size_t restored_at = std::string(r.mode) == "new-no-ready" ? 2 : 1;
    const std::vector<Step> seen = wait_for_steps(restored_at + 2, 120000);
    ASSERT_EQ(seen.size(), restored_at + 2) << describe(seen);
    EXPECT_EQ(seen[0].kind, 6u);
    const Step& restored = seen[restored_at];
    EXPECT_EQ(restored.version, "2.3.9");
    EXPECT_EQ((std::vector<std::uint32_t>{restored.kind, restored.phase, restored.outcome, restored.code}),
              (std::vector<std::uint32_t>{5, r.phase, r.recovery, r.code}))
        << describe(seen);
    EXPECT_EQ(seen[restored_at + 1].name, "finish");
    EXPECT_EQ(file_hash(program_), old_hash_);
    const std::optional<FailureRecord> record = last_failure();
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, (FailureRecord{2, r.phase, r.code, r.recovery, 0, "host", "2.3.9", "2.4.0"}));
    // The failed attempt's folders go at an end-of-run sweep once its worker
    // is gone: the restored program's own, or the next one. (Under Wine the
    // restored program's own sweep may find the emptied folder refused for
    // deletion with 32 while no process here holds it; the next sweep
    // removes it.)
    wait_for_fixtures_to_end();
    run_program(L"sweep 2.3.9");
    EXPECT_TRUE(only_staging_folder().empty());
    EXPECT_TRUE(rollback_folders().empty()) << to_utf8(rollback_folders().front());
}

INSTANTIATE_TEST_SUITE_P(UpdateServerRoad, UpdateServerRoadRollback,
                         ::testing::Values(Rollback{"new-no-ready", "", 11, 109, 4},
                                           Rollback{"old-exit-5", "", 8, 5, 3}, Rollback{"old-lock", "", 9, 32, 3},
                                           // The replacement reports an error after it replaced the
                                           // file: the new file is moved aside and the old one restored.
                                           Rollback{"", "replaced-then-1175", 9, 1175, 4},
                                           // It only moved the program aside, and previous.exe cannot
                                           // be opened: the original copy goes back in its place.
                                           Rollback{"", "aside-then-1176-held", 9, 1176, 3}));

// The updated program's staging folder may be removed only once its worker
// has ended with 0: busy (170) while the handshake is armed, then the
// worker's own exit code when it failed after the ready word (its revert of
// the applied record failed, 5).
struct ReleaseCase {
    const char* worker_fault;
    long long released;
};

class UpdateServerRoadRelease : public UpdateServerRoad, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(UpdateServerRoadRelease, TheStagingFolderIsReleasedByTheWorkersEnd) {
    const ReleaseCase c = GetParam();
    set_mode("release-checks");
    set_worker_fault(c.worker_fault);
    start_program();
    const std::vector<Step> seen = wait_for_steps(5);
    ASSERT_EQ(seen.size(), 5u) << describe(seen);
    EXPECT_EQ(seen[2].name, "release");
    EXPECT_EQ(seen[2].value, 170);
    EXPECT_EQ(seen[3].name, "ready");
    EXPECT_EQ(seen[3].value, 1);
    EXPECT_EQ(seen[4].name, "released");
    EXPECT_EQ(seen[4].value, c.released);
}

INSTANTIATE_TEST_SUITE_P(UpdateServerRoad, UpdateServerRoadRelease,
                         ::testing::Values(ReleaseCase{"", 0}, ReleaseCase{"revert-fails-2", 5}));

// Failures after which the worker starts nothing again: one whose handling
// cannot end its impersonation touches nothing more (no restore, no restart;
// the first revert is the Restart pipe's, the next ones are the failure
// files'), and one before the old program ended leaves that program to carry
// on by itself.
struct NoRestart {
    const char* mode;
    const char* worker_fault;
    std::size_t steps;  // the road's processes that log, none started again
    bool replaced;      // the program file is still the new one
};

class UpdateServerRoadNoRestart : public UpdateServerRoad, public ::testing::WithParamInterface<NoRestart> {};

TEST_P(UpdateServerRoadNoRestart, NothingIsRestoredOrStarted) {
    const NoRestart c = GetParam();
    set_mode(c.mode);
    set_worker_fault(c.worker_fault);
    start_program();
    ASSERT_EQ(wait_for_steps(c.steps).size(), c.steps) << describe(steps());
    wait_for_fixtures_to_end();
    EXPECT_EQ(steps().size(), c.steps) << describe(steps());
    EXPECT_EQ(file_hash(program_), c.replaced ? new_hash_ : old_hash_);
}

INSTANTIATE_TEST_SUITE_P(UpdateServerRoad, UpdateServerRoadNoRestart,
                         ::testing::Values(
                             // The new program ends unconfirmed; the first failure file's revert fails.
                             NoRestart{"new-no-ready", "revert-fails-2", 2, true},
                             // The old program ended with 5; the final record's revert fails.
                             NoRestart{"old-exit-5", "revert-fails-3", 1, false},
                             // The worker's probe fails: the old program, told so, keeps
                             // its start (its start-up and end-of-run steps) and is not
                             // started a second time.
                             NoRestart{"probe-fails", "", 2, false}));

// What one run of the launcher's road host saw of the update status the
// launcher relayed to it: the first kind and the last one.
struct HostRun {
    std::uint32_t first = 0, last = 0;
    int section = 0;
};

// The road through the launcher itself (the update_launcher_road entry): the
// test launcher as 2.3.9 and as the published 2.4.0, the launcher's own entry
// with the portable road's answers and the recorded security. Each run's road
// host appends what reached it to hosts.log beside the program. The programs
// the worker starts get the user's own environment, so the host's settings
// are placed there (HKCU\Environment of this test's own prefix) for the test.
class UpdateLauncherRoad : public UpdateServerRoad {
protected:
    const char* program_source() const override { return VLN_UPDATE_LAUNCHER; }
    const char* release_source() const override { return VLN_UPDATE_LAUNCHER_NEW; }
    void SetUp() override {
        UpdateServerRoad::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        hosts_log_ = folder_ + L"\\hosts.log";
        set_user_variable(L"VLN_ROAD_REPORT_LOG", hosts_log_.c_str());
        set_user_variable(L"VLN_ROAD_EXPECT_STATUS", L"1");
        set_user_variable(L"VLN_ROAD_MESSAGES", (folder_ + L"\\messages.txt").c_str());
    }
    void TearDown() override {
        UpdateServerRoad::TearDown();
        for (const std::wstring& name : variables_) set_user_variable(name.c_str(), nullptr);
    }
    // Sets (or with null removes) a variable of the user's environment and of
    // this process's own.
    void set_user_variable(const wchar_t* name, const wchar_t* value) {
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, L"Environment", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        if (value) {
            ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                             static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(wchar_t)));
            variables_.emplace_back(name);
        } else {
            ::RegDeleteValueW(key, name);
        }
        ::RegCloseKey(key);
        ::SetEnvironmentVariableW(name, value);
    }
    std::vector<HostRun> host_runs() const {
        std::vector<HostRun> runs;
        std::ifstream log{std::filesystem::path(hosts_log_)};
        std::string line;
        while (std::getline(log, line)) {
            HostRun run;
            if (std::sscanf(line.c_str(), "host first=%u last=%u section=%d", &run.first, &run.last, &run.section) == 3) {
                runs.push_back(run);
            }
        }
        return runs;
    }
    std::vector<HostRun> wait_for_host_runs(std::size_t count, DWORD timeout_ms = 120000) const {
        return wait_for_count(count, timeout_ms, [this] { return host_runs(); });
    }
    static std::string describe(const std::vector<HostRun>& runs) {
        std::ostringstream text;
        for (const HostRun& r : runs) text << "first " << r.first << " last " << r.last << " section " << r.section << "; ";
        return text.str();
    }
    // The last failure record and the launchers' message boxes.
    std::string failure_text() const {
        const std::optional<FailureRecord> record = last_failure();
        const std::wstring boxes = folder_ + L"\\messages.txt";
        return (record ? build_failure_record(*record).dump() : "none") +
               (path_absent(boxes) ? "" : " boxes: " + read_test_file(boxes));
    }

    std::wstring hosts_log_;
    std::vector<std::wstring> variables_;
};

TEST_F(UpdateLauncherRoad, TheWholeCycle) {
    // 2.3.9 hands over and ends; the worker replaces it and starts 2.4.0
    // with the token, whose host reads the armed status (kind 8) and, once
    // its window is up and the launcher confirmed, kind 7.
    start_program();
    std::vector<HostRun> runs = wait_for_host_runs(1);
    ASSERT_EQ(runs.size(), 1u) << describe(runs) << " last failure: " << failure_text();
    EXPECT_EQ((std::vector<std::uint32_t>{runs[0].first, runs[0].last}), (std::vector<std::uint32_t>{8, 7}))
        << describe(runs);
    EXPECT_EQ(runs[0].section, 1);
    wait_for_fixtures_to_end();
    EXPECT_EQ(file_hash(program_), new_hash_);
    EXPECT_TRUE(rollback_folders().empty()) << to_utf8(rollback_folders().front());
    EXPECT_FALSE(last_failure()) << failure_text();

    // The next plain start finds 2.4.0 current (kind 3) and at its end
    // removes the completed attempt's staging folder.
    EXPECT_EQ(run_program(L"", 120000), 0u);
    runs = host_runs();
    ASSERT_EQ(runs.size(), 2u) << describe(runs);
    EXPECT_EQ((std::vector<std::uint32_t>{runs[1].first, runs[1].last}), (std::vector<std::uint32_t>{3, 3}));
    EXPECT_TRUE(only_staging_folder().empty()) << to_utf8(only_staging_folder());
    std::printf("road: launcher 2.3.9 handed over to the worker; launcher 2.4.0 restarted with the token, its host "
                "read kind %u then kind %u (confirmed);\n"
                "road: the program file is the published 2.4.0 launcher (%s...), no rollback folder, no failure;\n"
                "road: the next launcher start found 2.4.0 current (kind %u) and removed the staging folder\n",
                runs[0].first, runs[0].last, file_hash(program_).substr(0, 16).c_str(), runs[1].first);
}

TEST_F(UpdateLauncherRoad, AnUpdatedLauncherThatEndsBeforeReadyIsRolledBack) {
    // The hosts end without their window coming up: 2.4.0 ends without
    // confirming, the worker puts 2.3.9 back and starts it, and its host
    // reads the recorded failure (kind 5).
    set_user_variable(L"VLN_ROAD_HOST", L"no-ready");
    start_program();
    std::vector<HostRun> runs = wait_for_host_runs(2);
    ASSERT_EQ(runs.size(), 2u) << describe(runs) << " last failure: " << failure_text();
    EXPECT_EQ(runs[0].first, 8u) << describe(runs);
    EXPECT_EQ(runs[1].first, 5u) << describe(runs);
    wait_for_fixtures_to_end();
    EXPECT_EQ(file_hash(program_), old_hash_);
    const std::optional<FailureRecord> record = last_failure();
    ASSERT_TRUE(record);
    EXPECT_EQ((std::vector<std::uint32_t>{record->origin, record->phase, record->recovery}),
              (std::vector<std::uint32_t>{2, 11, 4}))
        << failure_text();

    // With no release published, the next start (kind 4) ends with 0 and its
    // clean-up removes the failed attempt's folders.
    set_user_variable(L"VLN_ROAD_HOST", nullptr);
    const std::wstring manifest = release_ + L"\\manifest-host.json";
    const std::wstring aside = release_ + L"\\manifest-host.json.aside";
    ASSERT_TRUE(::MoveFileW(manifest.c_str(), aside.c_str()));
    const DWORD code = run_program(L"", 120000);
    ::MoveFileW(aside.c_str(), manifest.c_str());
    EXPECT_EQ(code, 0u);
    runs = host_runs();
    ASSERT_EQ(runs.size(), 3u) << describe(runs);
    EXPECT_EQ(runs[2].first, 4u);
    EXPECT_TRUE(only_staging_folder().empty()) << to_utf8(only_staging_folder());
    EXPECT_TRUE(rollback_folders().empty()) << to_utf8(rollback_folders().front());
    std::printf("road: rollback: launcher 2.4.0 ended before ready (its host read kind %u); 2.3.9 was put back "
                "(recovery %u, code %u) and its host read kind %u;\n"
                "road: the next start (no release: kind %u) removed the failed attempt's folders\n",
                runs[0].first, record->recovery, record->native_code, runs[1].first, runs[2].first);
}

}  // namespace
}  // namespace vlupdate::core220
