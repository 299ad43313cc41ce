#include "update/update_worker_win.h"

#include <optional>

#include "update/failure_record.h"
#include "update/manifest_verify_win.h"
#include "update/progress_window_win.h"
#include "update/restart_token.h"
#include "update/rollback_swap_win.h"
#include "update/update_failure.h"
#include "update/update_pipes_win.h"
#include "update/update_roles.h"
#include "update/update_security_win.h"
#include "update/update_staging_win.h"
#include "update/update_text.h"

namespace vlupdate::core220 {
namespace {

using native220::Failure;

constexpr DWORD kNewProgramEndWaitMs = 2000;
constexpr DWORD kShowDoneMs = 1000;
constexpr DWORD kShowFailureMs = 1800;
constexpr int kFailureFileAttempts = 3;

[[noreturn]] void throw_last_error() { throw Failure(static_cast<int>(::GetLastError())); }

bool newer_than(std::string_view candidate, std::string_view current) {
    return parse_version(candidate) > parse_version(current);
}

// A worker that could not stop impersonating the user must not touch files
// or start programs any more: its thread may still carry the user's identity.
DWORD g_impersonation_error = 0;

void check_impersonation() {
    if (g_impersonation_error != 0) throw Failure(static_cast<int>(g_impersonation_error));
}

// Runs body as the logged-on user.
template <class Body>
void as_user(const UserToken& user, Body&& body) {
    check_impersonation();
    if (!::ImpersonateLoggedOnUser(user.token())) throw_last_error();
    std::optional<Failure> failed;
    std::exception_ptr other;
    try {
        body();
    } catch (const Failure& failure) {
        failed = failure;
    } catch (...) {
        other = std::current_exception();
    }
    if (!::RevertToSelf()) {
        g_impersonation_error = ::GetLastError();
        check_impersonation();
    }
    if (failed) throw *failed;
    if (other) std::rethrow_exception(other);
}

bool process_ended(HANDLE process) { return ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

}  // namespace

UpdateJob open_update_job(std::string_view role, std::string_view version, DWORD parent_pid, std::string_view nonce,
                          std::uint64_t floor) {
    // 1.
    require(floor != 0 && valid_role(role) && is_nonce(nonce), 13);
    UpdateJob job;
    // 2.
    job.parent_process.reset(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent_pid));
    if (!job.parent_process.valid()) throw_last_error();
    require_same_session(parent_pid, ::GetCurrentProcessId());
    // 3.
    const std::wstring parent_image = process_image_path(job.parent_process.get());
    const std::wstring own_image = own_program_path();
    require(program_name_matches_role(role, parent_image), 13);
    require(file_name_of(parent_image) == file_name_of(own_image), 13);
    job.job_folder = std::wstring(parent_of(own_image));
    require(file_name_of(job.job_folder) == from_utf8(nonce), 13);
    const Handle parent_token = open_process_token(job.parent_process.get(), TOKEN_QUERY);
    require(same_name(parent_of(job.job_folder), state_folder(role, parent_token.get())), 13);
    // 4.
    job.user_sid = token_user_sid(parent_token.get());
    job.job_folder_pins = pin_folder_chain(job.job_folder);
    job.program_folder_pins = pin_folder_chain(std::wstring(parent_of(parent_image)));
    job.plan = load_plan(job.job_folder, role);
    // 5.
    const UpdatePlan& plan = job.plan;
    require(plan.parent_pid == parent_pid && plan.parent_creation == process_creation_time(job.parent_process.get()) &&
                plan.floor == floor && plan.current == version && plan.nonce == nonce &&
                same_name(plan.target, parent_image),
            13);
    // 6.
    job.target_file = open_checked_file(plan.target, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
    job.worker_image_file = open_checked_file(own_image, GENERIC_READ, FILE_SHARE_READ);
    require(hash_file(job.target_file.get()) == plan.old_hash && hash_file(job.worker_image_file.get()) == plan.old_hash,
            13);
    // 7.
    job.manifest = verify_manifest(plan.manifest, role, version, floor, false);
    require(job.manifest.sequence > floor && newer_than(job.manifest.version, version), 13);
    // 8.
    check_file_version(job.job_folder + L"\\new.exe", job.manifest);
    // 9.
    job.user = std::make_unique<UserToken>(job.parent_process.get());
    return job;
}

int run_probe_job(std::string_view role, std::string_view version, DWORD parent_pid, std::string_view nonce,
                  std::uint64_t floor) {
    const UpdateJob job = open_update_job(role, version, parent_pid, nonce, floor);
    const Handle parent_token = open_process_token(job.parent_process.get(), TOKEN_QUERY);
    const Handle own_token = open_process_token(::GetCurrentProcess(), TOKEN_QUERY);
    return same_user_context(parent_token.get(), own_token.get()) ? 0 : 13;
}

namespace {

// One attempt of the worker: what its failure handling needs to know.
struct Attempt {
    std::string_view role;
    std::string_view version;
    std::string_view nonce;
    std::uint32_t phase = 6;
    std::optional<UpdateJob> job;
    Handle apply_pipe;
    Handle restart_pipe;
    Handle new_process;
    Handle old_file;       // the program file once the old program ended
    Handle new_file;       // the program file after the replacement
    Handle original_copy;  // original-copy.exe
    Handle previous_file;  // previous.exe
    FolderChain backup_pins;
    std::wstring backup_folder;
    std::unique_ptr<ProgressWindow> window;
    bool elevated = false;
    bool old_ended = false;   // the updating program has ended, with any code
    bool old_exited = false;  // ... with exit code 0
    bool replaced = false;
    bool new_confirmed = false;

    std::wstring backup(const wchar_t* name) const { return backup_folder + L"\\" + name; }
    bool new_program_running() const { return new_process.valid() && !process_ended(new_process.get()); }
};

int run_attempt(Attempt& a, DWORD parent_pid, std::uint64_t floor) {
    const std::string_view role = a.role;
    const std::string_view version = a.version;
    // 1. [6]
    a.phase = 6;
    a.job.emplace(open_update_job(role, version, parent_pid, a.nonce, floor));
    UpdateJob& job = *a.job;
    const UserToken& user = *job.user;
    const std::wstring& program = job.plan.target;
    a.apply_pipe = connect_update_pipe(update_pipe_name(parent_pid, role, a.nonce, false), job.parent_process.get(),
                                       parent_pid);
    // 2. [3]
    a.phase = 3;
    {
        const Handle own_token = open_process_token(::GetCurrentProcess(), TOKEN_QUERY);
        a.elevated = security_access().runs_elevated(own_token.get());
    }
    check_impersonation();
    const std::wstring state(parent_of(job.job_folder));
    check_accepted_manifest(state, job.plan.manifest, role, version, floor, job.manifest, false);
    // 3. [5]
    a.phase = 5;
    run_probe(user, own_program_path(), parent_pid, a.nonce);
    // 4. [5]
    const DWORD own_pid = ::GetCurrentProcessId();
    as_user(user, [&] {
        a.restart_pipe = create_update_pipe(update_pipe_name(own_pid, role, a.nonce, true), job.user_sid);
    });
    // 5. [4]
    a.phase = 4;
    a.backup_folder = rollback_folder_name(program, a.nonce);
    Handle limited;
    const std::wstring program_folder(parent_of(program));
    if (a.elevated) {
        limited = limited_token(user.token());
        Handle folder(::CreateFileW(program_folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!folder.valid()) throw_last_error();
        require_handle_path(folder.get(), program_folder, true);
        require_no_user_write(folder.get(), limited.get());
        create_admin_only_folder(a.backup_folder);
    } else {
        create_private_folder(a.backup_folder, job.user_sid, false);
        require_private_folder(a.backup_folder, job.user_sid);
    }
    // 6. [4]
    a.backup_pins = pin_folder_chain(a.backup_folder);
    if (a.elevated) {
        Handle folder(::CreateFileW(a.backup_folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!folder.valid()) throw_last_error();
        require_admin_only_folder(folder.get(), a.backup_folder);
        require_no_user_write(folder.get(), limited.get());
    }
    require(list_folder(a.backup_folder, {}).empty(), 13);
    // 7. [4]
    a.original_copy = copy_to_new_file(job.target_file.get(), a.backup(L"original-copy.exe"), DELETE | WRITE_DAC);
    copy_protected_dacl(job.target_file.get(), a.original_copy.get());
    check_impersonation();
    require(hash_file(a.original_copy.get()) == job.plan.old_hash, 13);
    // 8. [4]
    {
        const Handle staged_new = open_checked_file(job.job_folder + L"\\new.exe", GENERIC_READ, FILE_SHARE_READ);
        copy_to_new_file(staged_new.get(), a.backup(L"replacement.exe"), 0);
    }
    check_file_version(a.backup(L"replacement.exe"), job.manifest);
    // 9. [6]
    a.phase = 6;
    std::uint32_t word = kWordReady;
    pipe_word(a.apply_pipe.get(), job.parent_process.get(), &word, true, kWordTimeoutMs);
    // 10. [7]
    a.phase = 7;
    read_word(a.apply_pipe.get(), job.parent_process.get(), kWordProceed, kWordTimeoutMs);
    word = kWordAck;
    pipe_word(a.apply_pipe.get(), job.parent_process.get(), &word, true, kWordTimeoutMs);
    // 11. [8] The updating program ends. Ended at all and ended with 0 are
    // told apart: an old program that ended with another code is gone all
    // the same and is started again by the failure handling.
    a.phase = 8;
    const DWORD waited = ::WaitForSingleObject(job.parent_process.get(), kOldProgramExitTimeoutMs);
    if (waited == WAIT_FAILED) throw_last_error();
    require(waited == WAIT_OBJECT_0, 1460);
    a.old_ended = true;
    DWORD old_exit = 0;
    if (!::GetExitCodeProcess(job.parent_process.get(), &old_exit)) throw_last_error();
    require(old_exit == 0, static_cast<int>(old_exit));
    a.old_exited = true;
    // Nothing more is asked of the old process, and a handle to an ended
    // process may keep its image file in use.
    job.parent_process.reset();
    // 12-13. [3]
    a.phase = 3;
    const VerifiedManifest again = verify_manifest(job.plan.manifest, role, version, floor, false);
    require(again.version == job.manifest.version && again.sequence == job.manifest.sequence, 13);
    a.window = ProgressWindow::open(from_utf8(version), role_title(role));
    a.window->set_target_version(from_utf8(job.manifest.version));
    a.window->post(6, L"", 0, 0);
    // 14. [3]
    // Held through the replacement, which opens both files for writing too;
    // every later use checks the file's identity and hash again.
    constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    a.old_file = open_checked_file(program, GENERIC_READ, kShareAll);
    require(same_file(a.old_file.get(), job.target_file.get()) && hash_file(a.old_file.get()) == job.plan.old_hash, 13);
    // The replacement is only identified here: the replacement itself
    // opens it exclusively.
    const FileIdentity replacement = identity_of(
        open_checked_file(a.backup(L"replacement.exe"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE).get());
    // The job's own hold on the program file would refuse the replacement.
    job.target_file.reset();
    // 15. [9]
    a.phase = 9;
    const ULONGLONG deadline = ::GetTickCount64() + kReplaceBudgetMs;
    for (;;) {
        {
            const Handle current = open_checked_file(program, GENERIC_READ, kShareAll);
            require(same_file(current.get(), a.old_file.get()) && hash_file(current.get()) == job.plan.old_hash, 13);
            const Handle candidate = open_checked_file(a.backup(L"replacement.exe"), GENERIC_READ, FILE_SHARE_READ);
            require(identity_of(candidate.get()) == replacement &&
                        hash_file(candidate.get()) == job.manifest.sha256,
                    13);
        }
        // Our own checked handles share delete, so they do not stand in the way.
        if (::ReplaceFileW(program.c_str(), a.backup(L"replacement.exe").c_str(), a.backup(L"previous.exe").c_str(), 0,
                           nullptr, nullptr)) {
            break;
        }
        const DWORD error = ::GetLastError();
        if (file_has_hash(program, job.manifest.sha256)) {
            a.replaced = true;
        } else if (!path_absent(program) && !path_absent(a.backup(L"replacement.exe")) &&
                   (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) &&
                   ::GetTickCount64() < deadline) {
            ::Sleep(100);
            continue;
        }
        if (a.replaced) {
            const Handle now = open_checked_file(program, GENERIC_READ | DELETE, FILE_SHARE_READ);
            require(identity_of(now.get()) == replacement && hash_file(now.get()) == job.manifest.sha256, 13);
        } else if (path_absent(program)) {
            a.previous_file = open_checked_file(a.backup(L"previous.exe"), GENERIC_READ | DELETE,
                                                FILE_SHARE_READ | FILE_SHARE_DELETE);
            restore_previous_program(program, a.backup(L"previous.exe"), a.backup(L"original-copy.exe"),
                                     a.backup(L"failed.exe"), a.new_file, a.previous_file.get(), a.original_copy,
                                     job.plan.old_hash, job.manifest.sha256);
        }
        throw Failure(static_cast<int>(error));
    }
    // 16. [3]
    a.phase = 3;
    a.replaced = true;
    a.new_file = open_checked_file(program, GENERIC_READ | DELETE, FILE_SHARE_READ);
    require(identity_of(a.new_file.get()) == replacement && hash_file(a.new_file.get()) == job.manifest.sha256, 13);
    a.previous_file = open_checked_file(a.backup(L"previous.exe"), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    require(same_file(a.previous_file.get(), a.old_file.get()) && hash_file(a.previous_file.get()) == job.plan.old_hash,
            13);
    check_impersonation();
    // 17. [10]
    a.phase = 10;
    a.window->post(7, L"", 0, 0);
    const std::wstring token =
        format_restart_token(a.nonce, own_pid, process_creation_time(::GetCurrentProcess()));
    a.new_process = user.start_as_user(program, from_utf8(job.plan.arguments), token, "");
    {
        const Handle new_token = open_process_token(a.new_process.get(), TOKEN_QUERY);
        require(same_user_context(user.token(), new_token.get()), 13);
        require_same_session(::GetProcessId(a.new_process.get()), own_pid);
    }
    // 18. [11]
    a.phase = 11;
    try {
        accept_pipe_client(a.restart_pipe.get(), a.new_process.get(), kRestartConnectTimeoutMs);
        check_pipe_client(a.restart_pipe.get(), ::GetProcessId(a.new_process.get()));
        read_word(a.restart_pipe.get(), a.new_process.get(), kWordReady, kReadyWordTimeoutMs);
    } catch (...) {
        ::WaitForSingleObject(a.new_process.get(), kNewProgramEndWaitMs);
        throw;
    }
    // 19. [11]
    require(!process_ended(a.new_process.get()), 1067);
    require(hash_file(a.new_file.get()) == job.manifest.sha256, 13);
    a.new_confirmed = true;
    // 20. [13]
    a.phase = 13;
    const std::vector<std::wstring> left = list_folder(a.backup_folder, {L"original-copy.exe", L"previous.exe"});
    require(left.size() == 2, 13);
    verify_file_handle(a.original_copy.get(), a.backup(L"original-copy.exe"), job.plan.old_hash);
    delete_on_close(a.original_copy.get());
    verify_file_handle(a.previous_file.get(), a.backup(L"previous.exe"), job.plan.old_hash);
    a.previous_file.reset();
    {
        // By path, proved to be the file held since the old program ended.
        Handle old_again = open_checked_file(a.backup(L"previous.exe"), GENERIC_READ | DELETE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        require(same_file(old_again.get(), a.old_file.get()), 13);
        a.old_file.reset();
        verify_file_handle(old_again.get(), a.backup(L"previous.exe"), job.plan.old_hash);
        delete_on_close(old_again.get());
    }
    a.original_copy.reset();
    // 21. [13]
    remove_empty_folder(a.backup_folder, a.backup_pins, job.user_sid, a.elevated);
    check_impersonation();
    // 22. [13]
    const nlohmann::json applied = {{"schema", 2},
                                    {"role", std::string(role)},
                                    {"version", job.manifest.version},
                                    {"sha256", job.manifest.sha256},
                                    {"nonce", std::string(a.nonce)},
                                    {"helperPid", own_pid},
                                    {"helperCreation", process_creation_time(::GetCurrentProcess())}};
    as_user(user, [&] { write_file_atomic(job.job_folder + L"\\applied.json", applied.dump()); });
    // 23.
    a.window->post(8, L"", 0, 0);
    ::Sleep(kShowDoneMs);
    ProgressWindow::close(a.window);
    return 0;
}

// Writes the worker's failure files as the user; the record's recovery says
// what the worker did about the failure.
// From a catch block: the recovery itself failed (6), with the code of the
// failure that stopped it (31 for anything that is not one of ours).
void note_recovery_failed(FailureRecord& record) {
    record.recovery = 6;
    try {
        throw;
    } catch (const Failure& failure) {
        record.recovery_code = static_cast<std::uint32_t>(failure.code());
    } catch (...) {
        record.recovery_code = 31;
    }
}

void write_worker_failure(Attempt& a, const FailureRecord& record) {
    if (!a.job || !a.job->user) return;
    as_user(*a.job->user, [&] { write_failure_files(a.job->job_folder, record, a.job->user_sid, a.job->user->token()); });
}

int handle_failure(Attempt& a, int code) noexcept {
    try {
        const std::string target = a.job ? a.job->manifest.version : std::string();
        FailureRecord record{2, a.phase, static_cast<std::uint32_t>(code), 1, 0, std::string(a.role),
                             std::string(a.version), target};
        // 2. Tell the updating program while it may still listen.
        if (a.apply_pipe.valid() && !a.old_ended && a.job) {
            try {
                for (std::uint32_t word : {kWordFailure, record.phase, record.native_code}) {
                    pipe_word(a.apply_pipe.get(), a.job->parent_process.get(), &word, true, kWordTimeoutMs);
                }
            } catch (...) {
            }
        }
        // 3.
        if (g_impersonation_error != 0) return code;
        // 4.
        record.recovery = a.old_ended ? 2 : 1;
        if (a.new_confirmed) {
            record.recovery = 6;
        } else if (a.replaced && a.new_program_running()) {
            record.recovery = 5;
        }
        // 5. Best effort: a record that cannot be written must not keep the
        // old program from coming back.
        try {
            write_worker_failure(a, record);
        } catch (...) {
        }
        // 6.
        if (a.window) {
            a.window->post(9,
                           a.new_confirmed ? L"새 프로그램 시작은 확인했으나 임시자료 정리를 완료하지 못했습니다."
                                           : describe_failure(record),
                           0, 0);
            ::Sleep(kShowFailureMs);
        }
        // 7. The old program back and running. Its record is written before
        // it starts, so the restarted program reads the final outcome.
        if (!a.new_confirmed && (!a.replaced || !a.new_program_running()) && a.job) {
            UpdateJob& job = *a.job;
            const auto write_record = [&] {
                for (int attempt = 0; attempt < kFailureFileAttempts; ++attempt) {
                    try {
                        write_worker_failure(a, record);
                        return;
                    } catch (...) {
                        note_recovery_failed(record);
                    }
                }
            };
            try {
                if (a.replaced) {
                    restore_previous_program(job.plan.target, a.backup(L"previous.exe"), a.backup(L"original-copy.exe"),
                                             a.backup(L"failed.exe"), a.new_file, a.previous_file.get(), a.original_copy,
                                             job.plan.old_hash, job.manifest.sha256);
                    record.recovery = 4;
                }
                if (a.old_ended && job.user && file_has_hash(job.plan.target, job.plan.old_hash)) {
                    const Handle check = open_checked_file(job.plan.target, GENERIC_READ, FILE_SHARE_READ);
                    require(hash_file(check.get()) == job.plan.old_hash, 13);
                    record.recovery = a.replaced ? 4 : 3;
                    write_record();
                    job.user->start_as_user(job.plan.target, from_utf8(job.plan.arguments), L"", job.plan.old_hash);
                    return code;
                }
            } catch (...) {
                note_recovery_failed(record);
            }
            write_record();
        }
        ProgressWindow::close(a.window);
    } catch (...) {
    }
    return code;
}

}  // namespace

int apply_update(std::string_view role, std::string_view version, DWORD parent_pid, std::string_view nonce,
                 std::uint64_t floor) {
    Attempt attempt;
    attempt.role = role;
    attempt.version = version;
    attempt.nonce = nonce;
    try {
        return run_attempt(attempt, parent_pid, floor);
    } catch (const Failure& failure) {
        return handle_failure(attempt, failure.code());
    } catch (...) {
        return handle_failure(attempt, 13);
    }
}

}  // namespace vlupdate::core220
