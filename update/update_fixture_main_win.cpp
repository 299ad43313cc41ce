// The other processes of the update engine's cross-process tests, built as
// vlnhost64.exe in test folders (never shipped) for the running build and the
// published release: the program the customer starts, the worker and probe
// it hands the update to, and the updated program that confirms it is ready.
// Uses the test programs' recorded security (Wine keeps no descriptors on
// files).
//   vlnhost64.exe                                  plain start: worker dispatch, start-up
//                                                  update, ready call or end-of-run clean-up;
//                                                  one line per step in status.log beside it
//   vlnhost64.exe cleanup STAGING_FOLDER VERSION   exit 0, or the refusal's code
//   vlnhost64.exe sweep VERSION                    exit with the number of removed folders
//   vlnhost64.exe --vln-update220-probe PID NONCE  with probe-exit.txt beside the program:
//                                                  exit with the number in it
//   locker.exe lock FILE MILLISECONDS EVENT [worker-failed]
//                                                  holds FILE open without delete sharing,
//                                                  sets EVENT once it does, and lets go when
//                                                  ended, or with worker-failed once the
//                                                  attempt's worker has written its failure
//                                                  record; at most MILLISECONDS either way
// fixture-mode.txt beside the program picks a misbehaviour of the plain start:
//   old-exit-5        the old program ends with 5 after handing over
//   old-lock          the old program has its file held after handing over until
//                     the worker has given up replacing it
//   probe-fails       the worker's probe ends with 5, before the old program has
//                     been asked to end
//   new-no-ready      the updated program ends without confirming
//   worker-ends       the worker ends with 1067 at once; the start logs how many
//                     program files its attempts left in the state folder
//   release-checks    the updated program logs whether its staging folder may be
//                     removed before it confirms, and once the answer is no
//                     longer "busy" (170) after it confirmed: 0 for yes, else
//                     the refusal's code
//   ready-unrecorded  the updated program confirms with another release floor
//                     than it was armed with, after its staging folder lost its
//                     private access list, so the failure record cannot be written
// worker-fault.txt beside the program names a fault the worker's system calls
// report (VLN_TEST_WORKER_FAULT, worker_calls_testing_win.cpp); the worker
// inherits it from the plain start.
// With observer.exe beside it (the host's test fixture), a start that kept
// its program serves its update status on the observation pipe to that
// client, as the launcher serves the host, and logs what the client read
// (its exit code: bit 2 a status, bits 3-7 the records read, 8-15 the last
// kind, 16-23 its phase).
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <string>

#include "portable/observation_server_win.h"
#include "update/ready_handshake_win.h"
#include "update/security_access_testing.h"
#include "update/startup_update_win.h"
#include "update/status_holder.h"
#include "update/update_failure.h"
#include "update/update_pipes_win.h"
#include "update/update_process_win.h"
#include "update/update_roles.h"
#include "update/update_staging_win.h"
#include "update/update_text.h"

namespace {

using namespace vlupdate;

std::wstring beside(const wchar_t* name) {
    return std::wstring(core220::parent_of(core220::own_program_path())) + L"\\" + name;
}

std::string read_word_file(const wchar_t* name) {
    std::string word;
    std::ifstream(std::filesystem::path(beside(name))) >> word;
    return word;
}

void log_step(const char* step, long long value) {
    const qor::update231::Status s = native220::current_status();
    std::ofstream log(std::filesystem::path(beside(L"status.log")), std::ios::app);
    log << VLN_FIXTURE_VERSION << ' ' << step << ' ' << s.kind << ' ' << s.phase << ' ' << s.outcome << ' ' << s.code
        << ' ' << s.http_status << ' ' << value << '\n';
}

// Calls `visit` with the path of each attempt's folder in the state folder.
void for_each_attempt_folder(const std::function<void(const std::wstring&)>& visit) {
    const std::wstring state = core220::state_folder("host", nullptr);
    WIN32_FIND_DATAW folder{};
    HANDLE folders = ::FindFirstFileW((state + L"\\*").c_str(), &folder);
    if (folders == INVALID_HANDLE_VALUE) return;
    do {
        if ((folder.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && core220::is_nonce(core220::to_utf8(folder.cFileName))) {
            visit(state + L"\\" + folder.cFileName);
        }
    } while (::FindNextFileW(folders, &folder));
    ::FindClose(folders);
}

// An attempt's worker has written its failure record (it writes the file
// whole, under its final name).
bool worker_failure_written() {
    bool written = false;
    for_each_attempt_folder([&written](const std::wstring& attempt) {
        written = written || !core220::path_absent(attempt + L"\\failure-helper.json");
    });
    return written;
}

int hold_file_locked(const wchar_t* path, DWORD milliseconds, const wchar_t* event_name, bool until_worker_failed) {
    HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, event_name);
    if (file == INVALID_HANDLE_VALUE || !event) return 2;
    ::SetEvent(event);
    const ULONGLONG deadline = ::GetTickCount64() + milliseconds;
    while (::GetTickCount64() < deadline && !(until_worker_failed && worker_failure_written())) ::Sleep(100);
    ::CloseHandle(file);
    return 0;
}

// Starts locker.exe beside the program on the program file and returns once
// it holds the file, which it keeps until the worker has given up (at most
// for two minutes, the road's own wait).
void lock_own_file() {
    const std::wstring event_name = L"Local\\vln-update-fixture-lock-" + std::to_wstring(::GetCurrentProcessId());
    HANDLE locked = ::CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
    std::wstring command = core220::quote_program_path(beside(L"locker.exe")) + L" lock " +
                           core220::quote_program_path(core220::own_program_path()) + L" 120000 " + event_name +
                           L" worker-failed";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                         &started)) {
        ::WaitForSingleObject(locked, 10000);
        ::CloseHandle(started.hThread);
        ::CloseHandle(started.hProcess);
    }
    ::CloseHandle(locked);
}

// The program files (new.exe, the staged copy) in the attempts' folders.
long long program_files_left() {
    long long count = 0;
    for_each_attempt_folder([&count](const std::wstring& attempt) {
        WIN32_FIND_DATAW file{};
        HANDLE files = ::FindFirstFileW((attempt + L"\\*.exe").c_str(), &file);
        if (files == INVALID_HANDLE_VALUE) return;
        do {
            ++count;
        } while (::FindNextFileW(files, &file));
        ::FindClose(files);
    });
    return count;
}

// The client's exit code, or 0 when it could not be started. `after_first`
// runs once the client has the first record.
long long observed_status(std::function<void()> after_first = {}) {
    const std::wstring observer = beside(L"observer.exe");
    wchar_t token[33] = {};
    const std::wstring nonce = core220::random_nonce();
    nonce.copy(token, 32);
    ObservationServer server;
    if (!server.create(observer, token)) return 0;
    std::wstring command = core220::quote_program_path(observer) + L" observe " + token + L" 20000";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(observer.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                          &startup, &started)) {
        return 0;
    }
    ::CloseHandle(started.hThread);
    const core220::Handle client(started.hProcess);
    while (::WaitForSingleObject(client.get(), 50) == WAIT_TIMEOUT) {
        server.send(client.get(), native220::current_status());
        if (after_first && server.records_sent() >= 1) std::exchange(after_first, {})();
    }
    DWORD code = 0;
    ::GetExitCodeProcess(client.get(), &code);
    return code;
}

// The ready handshake's answer for the attempt's staging folder: 0 when it
// may be removed, else the refusal's code.
long long release_check_code() {
    long long code = -1;
    for_each_attempt_folder([&code](const std::wstring& attempt) {
        try {
            code = core220::staging_release_check(attempt) ? 0 : -2;
        } catch (const native220::Failure& failure) {
            code = failure.code();
        }
    });
    return code;
}

// The answer once it is no longer "busy" (the worker still finishing), for
// at most 30 s.
long long final_release_check_code() {
    const ULONGLONG deadline = ::GetTickCount64() + 30000;
    long long code = release_check_code();
    while (code == 170 && ::GetTickCount64() < deadline) {
        ::Sleep(100);
        code = release_check_code();
    }
    return code;
}

int plain_start() {
    const std::string mode = read_word_file(L"fixture-mode.txt");
    int exit_code = 0;
    if (native220::dispatch_worker("host", VLN_FIXTURE_VERSION, exit_code, VLN_FIXTURE_FLOOR)) return exit_code;
    // The worker inherits this environment.
    if (mode == "worker-ends") ::SetEnvironmentVariableW(L"VLN_FIXTURE_WORKER_EXIT", L"1067");
    if (mode == "probe-fails") ::SetEnvironmentVariableW(L"VLN_FIXTURE_PROBE_EXIT", L"5");
    const std::string worker_fault = read_word_file(L"worker-fault.txt");
    if (!worker_fault.empty()) ::SetEnvironmentVariableW(L"VLN_TEST_WORKER_FAULT", core220::from_utf8(worker_fault).c_str());
    const bool handed_over = native220::startup_update("host", VLN_FIXTURE_VERSION, VLN_FIXTURE_FLOOR, {});
    log_step("startup", handed_over);
    if (mode == "worker-ends") log_step("left", program_files_left());
    const bool observe = !core220::path_absent(beside(L"observer.exe"));
    if (handed_over) {
        if (mode == "old-exit-5") return 5;
        if (mode == "old-lock") lock_own_file();
        return 0;
    }
    if (native220::awaiting_ready()) {
        if (mode == "new-no-ready") return 0;
        const auto confirm = [unrecorded = mode == "ready-unrecorded"] {
            if (unrecorded) {
                for_each_attempt_folder([](const std::wstring& attempt) {
                    testing::assign_security(attempt, "D:P(A;;FA;;;WD)");
                });
            }
            const std::uint64_t floor = unrecorded ? VLN_FIXTURE_FLOOR + 1 : VLN_FIXTURE_FLOOR;
            log_step("ready", native220::confirm_ready("host", VLN_FIXTURE_VERSION, floor));
        };
        if (mode == "release-checks") {
            log_step("release", release_check_code());
            confirm();
            log_step("released", final_release_check_code());
            return 0;
        }
        // The client reads the armed status first, then the confirmation.
        if (observe) {
            log_step("observed", observed_status(confirm));
        } else {
            confirm();
        }
        return 0;
    }
    if (observe) log_step("observed", observed_status());
    long long removed = -1;
    try {
        removed = static_cast<long long>(native220::finish_updates("host", VLN_FIXTURE_VERSION));
    } catch (...) {
    }
    log_step("finish", removed);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    wchar_t worker_exit[16] = {};
    if (mode == L"--vln-update220-worker" && ::GetEnvironmentVariableW(L"VLN_FIXTURE_WORKER_EXIT", worker_exit, 16) > 0) {
        return static_cast<int>(std::wcstoul(worker_exit, nullptr, 10));
    }
    // The probe the worker starts from its own copy finds this beside it
    // (the probe itself gets the user's own environment, not this one).
    wchar_t probe_exit[16] = {};
    if (mode == L"--vln-update220-worker" && ::GetEnvironmentVariableW(L"VLN_FIXTURE_PROBE_EXIT", probe_exit, 16) > 0) {
        std::ofstream(std::filesystem::path(beside(L"probe-exit.txt"))) << core220::to_utf8(probe_exit) << '\n';
    }
    try {
        if (mode.empty() || mode == L"--vln-update220-worker" ||
            (mode == L"--vln-update220-probe" && core220::path_absent(beside(L"probe-exit.txt")))) {
            return plain_start();
        }
        if (mode == L"lock" && (argc == 5 || (argc == 6 && std::wstring(argv[5]) == L"worker-failed"))) {
            return hold_file_locked(argv[2], std::wcstoul(argv[3], nullptr, 10), argv[4], argc == 6);
        }
        if (mode == L"cleanup" && argc == 4) {
            core220::cleanup_staging_folder(argv[2], "host", core220::to_utf8(argv[3]),
                                            [](const std::wstring&) { return true; });
            return 0;
        }
        if (mode == L"sweep" && argc == 3) {
            return static_cast<int>(core220::sweep_state_folder("host", core220::to_utf8(argv[2]),
                                                                [](const std::wstring&) { return true; }));
        }
        if (mode == L"--vln-update220-probe" && argc == 4) {
            int code = 0;
            std::ifstream(std::filesystem::path(beside(L"probe-exit.txt"))) >> code;
            return code;
        }
    } catch (const native220::Failure& failure) {
        std::fprintf(stderr, "fixture: failure %d\n", failure.code());
        return failure.code();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fixture: %s\n", error.what());
        return 13;
    }
    std::fprintf(stderr, "fixture: bad command line\n");
    return 87;
}
