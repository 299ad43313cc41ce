// Tests run by the update_win_server_tests entry (run-update-tests.sh): the
// development server's update endpoint with a release signed by the test key,
// the per-user state folder of the Wine user, and the fixture processes. They
// skip in the plain entry, which has neither.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include "update/manifest_testing.h"
#include "update/update_worker_win.h"
#include "update/manifest_verify_win.h"
#include "update/scratch_folder_testing.h"
#include "update/security_access_testing.h"
#include "update/outcome_testing.h"
#include "update/update_failure.h"
#include "update/update_http_win.h"
#include "update/update_pipes_win.h"
#include "update/update_process_win.h"
#include "update/update_roles.h"
#include "update/update_security_win.h"
#include "update/update_staging_win.h"
#include "update/update_text.h"

namespace vlupdate::core220 {
namespace {

using testing::read_test_file;
using testing::ScratchFolder;
using testing::write_test_file;

// An unset variable and an empty one give the same empty string, and std::string is not built from
// a null pointer.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

using testing::outcome;

// Shared ground for the server tests: SetUp reads the port and the release folder from the
// environment and starts from an empty updates folder, and TearDown empties it again. That folder
// belongs to the account and not to one test, so two runs under the same account at the same time
// would delete each other's files.
class UpdateServer : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp here, so the fields below stay empty; TearDown still runs
        // and has to cope with that.
        if (environment("VLN_TEST_API_PORT").empty()) GTEST_SKIP() << "needs run-update-tests.sh";
        endpoint_ = HttpEndpoint{L"localhost", static_cast<std::uint16_t>(std::stoi(environment("VLN_TEST_API_PORT")))};
        release_ = from_utf8(environment("VLN_TEST_RELEASE_DIR"));
        manifest_text_ = read_test_file(release_ + L"\\manifest-host.json");
        // Climbs three levels from the state folder: with a state folder X\A\B\C the root is X.
        // The tree removed next may be left from a run that was cut short.
        updates_root_ = std::wstring(parent_of(parent_of(parent_of(state_folder("host", nullptr)))));
        testing::remove_tree(updates_root_ + L"\\VelnorRemoteSupportUpdates");
    }
    void TearDown() override {
        // After a skip the root is empty, and the joined path would then begin with a backslash
        // and point at the root of the current drive.
        if (!updates_root_.empty()) testing::remove_tree(updates_root_ + L"\\VelnorRemoteSupportUpdates");
    }
    // The defaults suit a manifest: a short deadline, and a 404 that is reported as "no release".
    // With plain_404 a 404 becomes error 12152 instead, as the refusal test shows.
    std::vector<std::uint8_t> get(std::string_view path, std::uint64_t limit, bool plain_404 = false,
                                  DWORD deadline_ms = 10000, const ProgressCallback* progress = nullptr) {
        return http_get_from(endpoint_, path, limit, L"", progress, plain_404, deadline_ms);
    }
    // Starts a program without a console window and gives the caller its process handle to own, or
    // an empty Handle when it cannot be started. The quoted program path comes first on the
    // command line, since that is where a program expects its own name.
    Handle start_fixture(const std::wstring& program, const std::wstring& arguments) {
        std::wstring command = quote_program_path(program) + L" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION started{};
        // CreateProcessW may write into the command line, so it gets the string's own buffer and
        // not a constant.
        if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                              nullptr, &startup, &started)) {
            return Handle();
        }
        ::CloseHandle(started.hThread);
        return Handle(started.hProcess);
    }
    DWORD exit_code_of(const Handle& process) {
        // Stays 259 when the process has not ended after 30 seconds. No test expects that code, so
        // a hanging fixture shows up as a wrong exit code.
        DWORD code = 259;
        if (::WaitForSingleObject(process.get(), 30000) == WAIT_OBJECT_0) ::GetExitCodeProcess(process.get(), &code);
        return code;
    }

    HttpEndpoint endpoint_;
    std::wstring release_;
    std::string manifest_text_;
    // Filled only once SetUp has passed the skip; TearDown takes an empty value as nothing to
    // clean.
    std::wstring updates_root_;
};

TEST_F(UpdateServer, HttpGetOfManifestAndFile) {
    const std::vector<std::uint8_t> body = get(manifest_path("host", true), 16384);
    EXPECT_EQ(std::string(body.begin(), body.end()), manifest_text_);
    EXPECT_EQ(last_http_status(), 200u);
    // The verified manifest supplies the path, the size and the digest that the file download
    // below is measured against.
    const VerifiedManifest manifest = verify_manifest(manifest_text_, "host", "2.3.9", 50, false);
    std::uint64_t last_received = 0;
    int calls = 0;
    // Progress must report the same total at each call and a count that grows each time. The last
    // count has to equal the full size, which is checked after the download.
    const ProgressCallback progress = [&](std::uint64_t received, std::uint64_t total) {
        EXPECT_EQ(total, manifest.bytes);
        EXPECT_GT(received, last_received);
        last_received = received;
        ++calls;
    };
    // The limit is exactly the published size, so this also shows that a body may fill its limit
    // completely.
    const std::vector<std::uint8_t> file = get(manifest.path, manifest.bytes, true, 120000, &progress);
    EXPECT_EQ(file.size(), manifest.bytes);
    EXPECT_EQ(to_hex(sha256(file.data(), file.size())), manifest.sha256);
    EXPECT_EQ(last_received, manifest.bytes);
    EXPECT_GT(calls, 0);
}

TEST_F(UpdateServer, HttpGetRefusals) {
    // The same status 404 has two answers: "no release" for a manifest, and 12152 for a file asked
    // for with plain_404.
    EXPECT_EQ(outcome([&] { get(manifest_path("viewer", true), 16384); }), "no release");
    EXPECT_EQ(last_http_status(), 404u);
    EXPECT_EQ(outcome([&] { get(file_path_of(std::string(64, '0')), 70000, true); }), "12152");
    EXPECT_EQ(outcome([&] { get("/api/program-updates/v1/test/redirect", 16384); }), "12152");
    // The status is still 302, so the redirect was reported as a refusal and not followed.
    EXPECT_EQ(last_http_status(), 302u);
    // The limit is inclusive: 16384 bytes pass a limit of 16384, and one byte more is refused.
    EXPECT_EQ(outcome([&] { get("/api/program-updates/v1/test/bytes/16384", 16384); }), "ok");
    EXPECT_EQ(outcome([&] { get("/api/program-updates/v1/test/bytes/16385", 16384); }), kValidationFailed);
    // A deadline of 1500 ms in place of the default 10000 ends the slow answer early, so the test
    // need not wait ten seconds for its 1460.
    EXPECT_EQ(outcome([&] { get("/api/program-updates/v1/test/trickle", 16384, false, 1500); }), "1460");
    // The deadline follows from the size limit: up to 16384 bytes gives 10 seconds, one byte more
    // gives 120.
    EXPECT_EQ(http_deadline_ms(16384), 10000u);
    EXPECT_EQ(http_deadline_ms(16385), 120000u);
}

TEST_F(UpdateServer, StateAndStagingFoldersArePrivate) {
    ScratchFolder scratch;
    const std::wstring sid = testing::current_user_sid();
    const std::string nonce = to_utf8(random_nonce());
    const std::wstring staging = create_staging_folder("host", sid, nonce);
    // A staging folder is the state folder plus the nonce, so the nonce alone tells one attempt
    // from another.
    EXPECT_EQ(staging, state_folder("host", nullptr) + L"\\" + from_utf8(nonce));
    EXPECT_EQ(outcome([&] { require_private_folder(staging, sid); }), "ok");
    EXPECT_EQ(outcome([&] { require_private_folder(state_folder("host", nullptr), sid); }), "ok");
    // An existing state folder is accepted, but a staging folder must be new: the same nonce a
    // second time gives 183.
    EXPECT_EQ(outcome([&] { create_staging_folder("host", sid, nonce); }), "183");
    // The right length in upper case is still refused; the nonce has to be in lower case.
    EXPECT_EQ(outcome([&] { create_staging_folder("host", sid, "0123456789ABCDEF0123456789ABCDEF"); }), "13");
}

TEST_F(UpdateServer, FailureFilesAreTheGoldenJson) {
    ScratchFolder scratch;
    const std::wstring sid = testing::current_user_sid();
    const std::string nonce = to_utf8(random_nonce());
    const std::wstring staging = create_staging_folder("host", sid, nonce);
    // The order of the values can be read off the golden text below: origin 1, phase 2, native
    // code 12152, recovery 1, recovery code 0, then role, current version and target version.
    const FailureRecord parent{1, 2, 12152, 1, 0, "host", "2.3.9", "2.4.0"};
    write_failure_files(staging, parent, L"", nullptr);
    // The comparison is on bytes, so it also fixes the sorted keys and the absence of blanks.
    const std::string golden =
        R"({"brand":"velnor","currentVersion":"2.3.9","nativeCode":12152,"origin":1,"phase":2,"recovery":1,)"
        R"("recoveryCode":0,"role":"host","schema":1,"targetVersion":"2.4.0"})";
    EXPECT_EQ(read_test_file(staging + L"\\failure-parent.json"), golden);
    EXPECT_EQ(read_test_file(state_folder("host", nullptr) + L"\\last-failure.json"), golden);
    // Origin 2 goes to a file of its own: the record is read back with read_worker_failure, and
    // the parent's file still holds its first text.
    const FailureRecord worker{2, 9, 32, 4, 0, "host", "2.3.9", "2.4.0"};
    write_failure_files(staging, worker, sid, nullptr);
    EXPECT_EQ(read_worker_failure(staging, parent), worker);
    EXPECT_EQ(read_test_file(staging + L"\\failure-parent.json"), golden);
    // Differs from the worker record only in phase 14. The call does not throw, yet reading still
    // gives the record with phase 9, so an invalid record does not replace a good one.
    const FailureRecord invalid{2, 14, 32, 4, 0, "host", "2.3.9", "2.4.0"};
    write_failure_files(staging, invalid, sid, nullptr);
    EXPECT_EQ(read_worker_failure(staging, parent), worker);
    // The folder's last name must be a nonce; any other folder is refused before it can receive a
    // failure file.
    EXPECT_EQ(outcome([&] { write_failure_files(scratch / L"not-a-nonce", parent, sid, nullptr); }), "13");

    UpdatePlan plan;
    plan.role = "host";
    plan.current = "2.3.9";
    plan.nonce = nonce;
    plan.old_hash = std::string(64, 'a');
    plan.manifest = manifest_text_;
    plan.target = scratch / L"vlnhost64.exe";
    plan.parent_creation = 133000000000000000ULL;
    plan.parent_pid = 4242;
    plan.floor = 50;
    write_new_file(staging + L"\\plan.json", build_plan(plan).dump());
    // The plan must survive the way through JSON unchanged, including a creation time too large
    // for 32 bits and the arguments, which were left empty.
    EXPECT_EQ(load_plan(staging, "host"), plan);
    // write_new_file does not overwrite: the second call fails with 80, which is
    // ERROR_FILE_EXISTS.
    EXPECT_EQ(outcome([&] { write_new_file(staging + L"\\plan.json", std::string_view("{}")); }), "80");
}

TEST_F(UpdateServer, AcceptedManifestKeepsSequenceAndPayload) {
    const std::wstring sid = testing::current_user_sid();
    ScratchFolder scratch;
    const std::wstring state = prepare_state_folder("host", sid);
    const testing::ManifestCases cases = testing::load_manifest_cases();
    // Looks up a stored envelope by its name; a name that is not in the list gives an empty
    // string.
    const auto envelope = [&](const char* name) {
        for (const auto& c : cases.cases) {
            if (c.name == name) return c.envelope;
        }
        return std::string();
    };
    const std::string valid = envelope("valid");
    const VerifiedManifest manifest = verify_manifest(valid, "host", "2.3.9", 50, false);
    // The final true stores the manifest as the accepted one. The calls after it pass false and
    // are judged against that stored text, so this call has to come first.
    check_accepted_manifest(state, valid, "host", "2.3.9", 50, manifest, true);
    EXPECT_EQ(read_test_file(state + L"\\accepted-manifest.json"), valid);
    check_accepted_manifest(state, valid, "host", "2.3.9", 50, manifest, false);
    // The same sequence with a payload one run of blanks longer.
    const std::string padded = envelope("payload_8191_bytes");
    // Verification accepts this manifest on its own. The 13 that follows therefore comes from the
    // comparison with the stored one: the same sequence must not return with another payload.
    const VerifiedManifest same_sequence = verify_manifest(padded, "host", "2.3.9", 50, false);
    EXPECT_EQ(outcome([&] { check_accepted_manifest(state, padded, "host", "2.3.9", 50, same_sequence, false); }), "13");
    EXPECT_EQ(outcome([&] { check_accepted_manifest(state, valid, "host", "2.4.1", 50, manifest, false); }), "13");
    // The manifest passes a floor of 50 but not one of 61. The floor is the caller's, so raising
    // it refuses even a manifest that was accepted before.
    EXPECT_EQ(outcome([&] { check_accepted_manifest(state, valid, "host", "2.3.9", 61, manifest, false); }), "13");
}

TEST_F(UpdateServer, CompletedStagingFolderIsRemovedByTheUpdatedProgram) {
    ScratchFolder scratch;
    const std::wstring sid = testing::current_user_sid();
    const std::string nonce = to_utf8(random_nonce());
    const std::wstring staging = create_staging_folder("host", sid, nonce);
    const std::wstring program_folder = scratch / L"program";
    ASSERT_TRUE(::CreateDirectoryW(program_folder.c_str(), nullptr));
    const std::wstring program = program_folder + L"\\vlnhost64.exe";
    // The program folder already holds the new program, as after a finished update. Its digest
    // must be the manifest's, or the refusals below could have another cause than the one each is
    // meant to show.
    ASSERT_TRUE(::CopyFileW(from_utf8(VLN_UPDATE_FIXTURE_NEW).c_str(), program.c_str(), TRUE));
    const VerifiedManifest manifest = verify_manifest(manifest_text_, "host", "2.3.9", 50, false);
    ASSERT_EQ(hash_path(program), manifest.sha256);

    const std::string old_program = "the program before the update";
    // The plan's old hash is taken from this short text, and the same text is written under the
    // program's own name, so the copy in the staging folder matches the plan.
    const std::string old_hash = to_hex(sha256(old_program.data(), old_program.size()));
    write_new_file(staging + L"\\vlnhost64.exe", old_program);
    ASSERT_TRUE(::CopyFileW(program.c_str(), (staging + L"\\new.exe").c_str(), TRUE));
    UpdatePlan plan{"host", "2.3.9", nonce, old_hash, manifest_text_, "", program, 133000000000000000ULL, 4242, 50};
    write_new_file(staging + L"\\plan.json", build_plan(plan).dump());

    // The worker: a process that has ended with 0.
    wchar_t command[] = L"cmd.exe /c exit 0";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION worker{};
    // The handle is kept until the creation time has been read. Windows may give a process ID out
    // again after the process has ended, so the record names the worker by ID and creation time
    // together.
    ASSERT_TRUE(::CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                                 &worker));
    ::CloseHandle(worker.hThread);
    ::WaitForSingleObject(worker.hProcess, 10000);
    const nlohmann::json applied{{"schema", 2},
                                 {"role", "host"},
                                 {"version", manifest.version},
                                 {"sha256", manifest.sha256},
                                 {"nonce", nonce},
                                 {"helperPid", static_cast<std::uint64_t>(worker.dwProcessId)},
                                 {"helperCreation", process_creation_time(worker.hProcess)}};
    ::CloseHandle(worker.hProcess);
    write_new_file(staging + L"\\applied.json", applied.dump());
    // A failure record may lie in the folder of an update that did complete; the sweep at the end
    // must still remove the folder.
    write_failure_files(staging, FailureRecord{1, 10, 1067, 1, 0, "host", "2.3.9", "2.4.0"}, sid, nullptr);

    // A stray file keeps the folder, untouched.
    write_new_file(staging + L"\\stray.txt", std::string_view("x"));
    EXPECT_EQ(exit_code_of(start_fixture(program, L"cleanup " + quote_program_path(staging) + L" 2.4.0")), 13u);
    // plan.json is still there, so the refusal came before anything was deleted, not halfway
    // through.
    EXPECT_FALSE(path_absent(staging + L"\\plan.json"));
    ASSERT_TRUE(::DeleteFileW((staging + L"\\stray.txt").c_str()));
    // Another version than the one installed keeps it too.
    EXPECT_EQ(exit_code_of(start_fixture(program, L"cleanup " + quote_program_path(staging) + L" 2.3.9")), 13u);

    // The end-of-run sweep skips what is not named by a nonce and removes
    // the completed folder.
    const std::wstring state = state_folder("host", nullptr);
    ASSERT_TRUE(::CreateDirectoryW((state + L"\\not-a-nonce").c_str(), nullptr));
    // One digit short of a nonce: 31 characters where 32 are needed.
    ASSERT_TRUE(::CreateDirectoryW((state + L"\\" + from_utf8(nonce).substr(0, 31)).c_str(), nullptr));
    // One completed folder is present beside the two that do not qualify, and the sweep ends with
    // 1.
    EXPECT_EQ(exit_code_of(start_fixture(program, L"sweep 2.4.0")), 1u);
    EXPECT_TRUE(path_absent(staging));
    EXPECT_FALSE(path_absent(state + L"\\not-a-nonce"));
}

// The job as the probe opens it, the fixture started from the job folder as
// the worker starts it, for a running parent program: a complete job opens
// (exit 0), and a job that differs in one thing is refused with 13: a worker
// copy of another file name, a release of the running version, a release
// whose sequence is the running build's floor.
TEST_F(UpdateServer, TheJobOpensOnlyForExactlyThisAttempt) {
    ScratchFolder scratch;
    const std::wstring program_folder = scratch / L"program";
    ASSERT_TRUE(::CreateDirectoryW(program_folder.c_str(), nullptr));
    const std::wstring parent_image = program_folder + L"\\vlnhost64.exe";
    ASSERT_TRUE(::CopyFileW(from_utf8(VLN_UPDATE_FIXTURE).c_str(), parent_image.c_str(), TRUE));
    // The worker copies below are made from this same file, so their digest equals the old hash in
    // the plan.
    const std::string old_hash = hash_path(parent_image);
    write_test_file(program_folder + L"\\held.txt", "x");
    // The random part keeps two runs in one session from sharing the event.
    const std::wstring event_name = L"Local\\vln-update-job-test-" + random_nonce();
    // Created before the parent starts, so the name exists when the fixture looks for it. It is a
    // manual-reset event: once set it stays set, even if the wait below begins later.
    const Handle holding(::CreateEventW(nullptr, TRUE, FALSE, event_name.c_str()));
    // The parent has to stay alive through all cases, since each plan carries its process ID and
    // creation time. Waiting for the event makes sure it is running before the first job is built.
    const Handle parent = start_fixture(parent_image, L"lock " + quote_program_path(program_folder + L"\\held.txt") +
                                                          L" 60000 " + event_name);
    ASSERT_TRUE(parent.valid());
    ASSERT_EQ(::WaitForSingleObject(holding.get(), 20000), WAIT_OBJECT_0);
    // The two deviating manifests lie in folders beside the release folder.
    const std::wstring others = std::wstring(parent_of(release_));
    const struct {
        const char* name;
        const wchar_t* worker_name;
        std::string manifest;
        DWORD exit_code;
    } cases[] = {
        {"complete", L"vlnhost64.exe", manifest_text_, 0},
        {"another_file_name", L"vlnhost64-copy.exe", manifest_text_, 13},
        {"the_running_version", L"vlnhost64.exe", read_test_file(others + L"\\manifest-same-version\\manifest-host.json"),
         13},
        {"a_sequence_equal_to_the_floor", L"vlnhost64.exe",
         read_test_file(others + L"\\manifest-floor-sequence\\manifest-host.json"), 13},
    };
    const std::wstring sid = testing::current_user_sid();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new nonce and a new job folder for each case, so no file of an earlier case can affect
        // the next.
        const std::string nonce = to_utf8(random_nonce());
        const std::wstring job = create_staging_folder("host", sid, nonce);
        const std::wstring worker = job + L"\\" + c.worker_name;
        ASSERT_TRUE(::CopyFileW(parent_image.c_str(), worker.c_str(), TRUE));
        ASSERT_TRUE(::CopyFileW(from_utf8(VLN_UPDATE_FIXTURE_NEW).c_str(), (job + L"\\new.exe").c_str(), TRUE));
        // All but the manifest and the nonce is the same in each case, and the version 2.3.9 and
        // the floor 50 are what the last two manifests collide with.
        const UpdatePlan plan{"host", "2.3.9", nonce, old_hash, c.manifest, "", parent_image,
                              process_creation_time(parent.get()), ::GetProcessId(parent.get()), 50};
        write_new_file(job + L"\\plan.json", build_plan(plan).dump());
        // The probe gets only the parent's process ID and the nonce; the rest must come from the
        // job folder it is started in.
        EXPECT_EQ(exit_code_of(start_fixture(worker, L"--vln-update220-probe " +
                                                         std::to_wstring(::GetProcessId(parent.get())) + L" " +
                                                         from_utf8(nonce))),
                  c.exit_code);
    }
    ::TerminateProcess(parent.get(), 0);
    ::WaitForSingleObject(parent.get(), 10000);
}

// The previous generation's staging folders beside a real program folder:
// the running program is the published 2.4.0 (its digest is the manifest's),
// each case one ".vln-update-<hex>" folder (or the current generation's
// name) with what it holds; a refusal keeps the folder untouched.
struct LegacyCase {
    const char* name;
    const wchar_t* prefix;      // ".vln-update-" or the current generation's ".vln-update220-"
    bool records;               // plan.json and applied.json
    // Used only when records is set; a role other than "host" makes the plan one of another
    // program.
    const char* plan_role;
    bool program_copy;          // the program's own name (the new program)
    // Matches the plan's old hash only when it is the old program's text; null writes no file.
    const char* previous;       // previous.exe's bytes, or none
    const wchar_t* extra;       // one more file, or none
    // False gives the folder a DACL that lets Everyone in.
    bool private_folder;
    // Also decides what must be left: the folder has to be gone for "1" and still there for any
    // other answer.
    const char* outcome;        // the number removed, or the refusal
    bool opened_to_everyone_after_its_check = false;  // once its records were read
};

// Adds a program folder with the new program in it, in which each test places old staging folders.
// The cleanup is given the program's path and searches the folder around it, so whatever one case
// leaves there would be seen by the next.
class UpdateServerLegacy : public UpdateServer {
protected:
    void SetUp() override {
        UpdateServer::SetUp();
        // A skip in the base class only returns from the base SetUp, so without this check the
        // set-up would go on with no release to work on.
        if (IsSkipped()) return;
        scratch_.emplace();
        folder_ = *scratch_ / L"program";
        ASSERT_TRUE(::CreateDirectoryW(folder_.c_str(), nullptr));
        program_ = folder_ + L"\\vlnhost64.exe";
        ASSERT_TRUE(::CopyFileW(from_utf8(VLN_UPDATE_FIXTURE_NEW).c_str(), program_.c_str(), TRUE));
        sid_ = testing::current_user_sid();
    }
    std::wstring make_folder(const wchar_t* prefix, bool private_folder) {
        const std::wstring folder = folder_ + L"\\" + prefix + random_nonce();
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be
        // used in a function that returns a string.
        EXPECT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
        testing::assign_security(folder, private_folder ? to_utf8(private_folder_sddl(sid_)) : "D:P(A;OICI;FA;;;WD)");
        return folder;
    }
    // What cleanup_completed_updates answered: the number removed, or the
    // refusal.
    std::string clean_up(const std::wstring& program) {
        // Stays 0 when the call throws, but then the refusal text is returned and the number is
        // not used.
        std::uint64_t removed = 0;
        const std::string result = outcome([&] { removed = cleanup_completed_updates(program, "host", "2.4.0"); });
        return result == "ok" ? std::to_string(removed) : result;
    }

    std::optional<ScratchFolder> scratch_;
    std::wstring folder_, program_, sid_;
};

TEST_F(UpdateServerLegacy, OnlyFoldersThatProveACompletedUpdateAreRemoved) {
    const VerifiedManifest manifest = verify_manifest(manifest_text_, "host", "2.3.9", 50, false);
    ASSERT_EQ(hash_path(program_), manifest.sha256);
    const std::string old_program = "the program before the update";
    const std::string old_hash = to_hex(sha256(old_program.data(), old_program.size()));
    // The first two rows and the third differ in how the name goes on: ".vln-update220-" does not
    // begin with ".vln-update-", since a 2 stands where the hyphen should be, so the folder is
    // passed over and counted as 0. An empty folder can go without records, but a program copy
    // without records cannot.
    const LegacyCase cases[] = {
        {"completed", L".vln-update-", true, "host", true, old_program.c_str(), nullptr, true, "1"},
        {"empty", L".vln-update-", false, "host", false, nullptr, nullptr, true, "1"},
        {"current_generation", L".vln-update220-", true, "host", true, old_program.c_str(), nullptr, true, "0"},
        {"holds_new_exe", L".vln-update-", true, "host", true, old_program.c_str(), L"new.exe", true, kCleanupDeferred},
        {"holds_failed_exe", L".vln-update-", true, "host", false, nullptr, L"failed.exe", true, kCleanupDeferred},
        {"plan_of_the_manager", L".vln-update-", true, "manager", true, nullptr, nullptr, true, kMetadataRejected},
        {"previous_not_the_old_program", L".vln-update-", true, "host", false, "another program", nullptr, true,
         kCleanupDeferred},
        {"program_copy_without_records", L".vln-update-", false, "host", true, nullptr, nullptr, true,
         kCleanupDeferred},
        {"not_private", L".vln-update-", true, "host", false, old_program.c_str(), nullptr, false, kCleanupDeferred},
        {"no_longer_private_when_deleted", L".vln-update-", true, "host", true, old_program.c_str(), nullptr, true,
         kCleanupDeferred, true},
    };
    for (const LegacyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring folder = make_folder(c.prefix, c.private_folder);
        if (c.records) {
            // The older plan has schema 1 and carries no nonce, process ID or floor, so the
            // cleanup has to reach its decision without them.
            const nlohmann::json plan{{"schema", 1},
                                      {"role", c.plan_role},
                                      {"parentCreation", 133000000000000000ULL},
                                      {"target", to_utf8(program_)},
                                      {"arguments", ""},
                                      {"oldHash", old_hash},
                                      {"manifest", manifest_text_}};
            write_test_file(folder + L"\\plan.json", plan.dump());
            const nlohmann::json applied{{"role", "host"}, {"version", manifest.version}, {"sha256", manifest.sha256}};
            write_test_file(folder + L"\\applied.json", applied.dump());
        }
        if (c.program_copy) {
            ASSERT_TRUE(::CopyFileW(program_.c_str(), (folder + L"\\vlnhost64.exe").c_str(), TRUE));
        }
        if (c.previous) write_test_file(folder + L"\\previous.exe", c.previous);
        if (c.extra) write_test_file(folder + L"\\" + c.extra, "x");
        // The folder's first check passes; the next read of its descriptor
        // finds it open to everyone.
        if (c.opened_to_everyone_after_its_check) testing::change_security_after_reads(folder, 1, "D:P(A;OICI;FA;;;WD)");
        EXPECT_EQ(clean_up(program_), c.outcome);
        // A refusal must leave the folder in place, and so must the row that is passed over with
        // 0.
        EXPECT_EQ(path_absent(folder), std::string(c.outcome) == "1");
        // Clears what a refused case left behind; otherwise the next clean_up would find two
        // folders and its answer would not belong to one case.
        if (!path_absent(folder)) testing::remove_tree(folder);
    }
    // A program whose own name is one of the staging files is refused at once.
    const std::wstring named_plan = folder_ + L"\\plan.json";
    ASSERT_TRUE(::CopyFileW(program_.c_str(), named_plan.c_str(), TRUE));
    // An empty private folder that the cleanup would remove for a normal program name, so its
    // survival shows that the refusal came first.
    const std::wstring left = make_folder(L".vln-update-", true);
    EXPECT_EQ(clean_up(named_plan), kCleanupDeferred);
    EXPECT_FALSE(path_absent(left));
}

TEST_F(UpdateServerLegacy, AtMostSixteenCandidatesAreExaminedInOneRun) {
    // Empty private folders are enough here, as they are removed without records. Of the 17, the
    // first run takes 16, the second the one left over, and the third finds none.
    for (int i = 0; i < 17; ++i) make_folder(L".vln-update-", true);
    EXPECT_EQ(clean_up(program_), "16");
    EXPECT_EQ(clean_up(program_), "1");
    EXPECT_EQ(clean_up(program_), "0");
}

// Wine answers no TokenUIAccess query: through the system's reader the user
// token object refuses here, which is why the test programs read the flag
// through their security stand-in; only real Windows shows the query answered.
// The probe's exit codes themselves are shown by check-probe-exit.sh through
// vln-exitcode.
TEST_F(UpdateServer, UserTokenUnderWineNeedsTheUiAccessStandIn) {
    testing::use_system_security(true);
    const std::string made = outcome([] { UserToken user(::GetCurrentProcess()); });
    testing::use_system_security(false);
    std::printf("UserToken under this Windows: %s\n", made.c_str());
    EXPECT_NE(made, "ok");
    EXPECT_EQ(outcome([] { UserToken user(::GetCurrentProcess()); }), "ok");
    ScratchFolder scratch;
    // The path is put between quotation marks, so one inside the name would end it early and split
    // the command line.
    EXPECT_EQ(outcome([&] { quote_program_path(scratch / L"a\"b.exe"); }), "13");
}

}  // namespace
}  // namespace vlupdate::core220
