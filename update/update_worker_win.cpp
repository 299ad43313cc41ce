#include "update/update_worker_win.h"

#include <optional>

#include "update/failure_record.h"
#include "update/last_error_win.h"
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
#include "update/worker_calls_win.h"

namespace vlupdate::core220 {
namespace {

using native220::Failure;

constexpr DWORD kNewProgramEndWaitMs = 2000;
constexpr DWORD kShowDoneMs = 1000;
constexpr DWORD kShowFailureMs = 1800;
constexpr int kFailureFileAttempts = 3;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool newer_than(std::string_view candidate, std::string_view current) {
    return parse_version(candidate) > parse_version(current);
}

bool process_ended(HANDLE process) { return ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

}  // namespace

UpdateJob open_update_job(std::string_view role, std::string_view version, DWORD parent_pid, std::string_view nonce,
                          std::uint64_t floor) {
    require(floor != 0 && valid_role(role) && is_nonce(nonce), 13);
    UpdateJob job;
    // The updating program, in this session.
    job.parent_process.reset(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent_pid));
    if (!job.parent_process.valid()) fail_last_error();
    require_same_session(parent_pid, ::GetCurrentProcessId());
    // This process runs from <state folder of the parent's user>\<nonce>\<the
    // program's file name>. The user's folder is asked for with the parent's
    // token, which must allow query and impersonation for that.
    const std::wstring parent_image = process_image_path(job.parent_process.get());
    const std::wstring own_image = own_program_path();
    require(program_name_matches_role(role, parent_image), 13);
    require(file_name_of(parent_image) == file_name_of(own_image), 13);
    job.job_folder = std::wstring(parent_of(own_image));
    require(file_name_of(job.job_folder) == from_utf8(nonce), 13);
    const Handle parent_token = open_process_token(job.parent_process.get(), kUserFolderTokenAccess);
    require(same_name(parent_of(job.job_folder), state_folder(role, parent_token.get())), 13);
    // The user, both folders held in place, and the plan, which must name
    // exactly this attempt.
    job.user_sid = token_user_sid(parent_token.get());
    job.job_folder_pins = pin_folder_chain(job.job_folder);
    job.program_folder_pins = pin_folder_chain(std::wstring(parent_of(parent_image)));
    job.plan = load_plan(job.job_folder, role);
    const UpdatePlan& plan = job.plan;
    require(plan.parent_pid == parent_pid && plan.parent_creation == process_creation_time(job.parent_process.get()) &&
                plan.floor == floor && plan.current == version && plan.nonce == nonce &&
                same_name(plan.target, parent_image),
            13);
    // The program and this worker are the same bytes, the ones the plan names.
    job.target_file = open_checked_file(plan.target, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
    job.worker_image_file = open_checked_file(own_image, GENERIC_READ, FILE_SHARE_READ);
    require(hash_file(job.target_file.get()) == plan.old_hash && hash_file(job.worker_image_file.get()) == plan.old_hash,
            13);
    // A newer release above the floor, and new.exe is its program.
    job.manifest = verify_manifest(plan.manifest, role, version, floor, false);
    require(job.manifest.sequence > floor && newer_than(job.manifest.version, version), 13);
    check_file_version(job.job_folder + L"\\new.exe", job.manifest);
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

// One attempt of the worker: what its phases hand on to each other and what
// its failure handling needs to know. A handle only one phase needs is that
// phase's own.
struct Attempt {
    std::string_view role;
    std::string_view version;
    std::string_view nonce;
    DWORD parent_pid = 0;
    std::uint64_t floor = 0;
    std::uint32_t phase = update_phase::worker_connection;
    // Set when ending an impersonation failed: the thread may still carry the
    // user's identity, so the attempt touches no file and starts no program
    // any more.
    DWORD impersonation_error = 0;
    std::optional<UpdateJob> job;
    Handle apply_pipe;
    Handle restart_pipe;
    Handle new_process;
    Handle limited;        // elevated worker: the user's own-level token
    Handle old_file;       // the program file once the old program ended
    Handle new_file;       // the program file after the replacement
    Handle original_copy;  // original-copy.exe
    Handle previous_file;  // previous.exe
    FolderChain backup_pins;
    std::wstring backup_folder;
    FileIdentity replacement{};  // replacement.exe, noted before the replacement
    std::unique_ptr<ProgressWindow> window;
    bool elevated = false;
    bool old_ended = false;   // the updating program has ended, with any code
    bool old_exited = false;  // ... with exit code 0
    bool replaced = false;
    bool new_confirmed = false;

    UpdateJob& the_job() { return *job; }
    const std::wstring& program() const { return job->plan.target; }
    std::wstring backup(const wchar_t* name) const { return backup_folder + L"\\" + name; }
    bool new_program_running() const { return new_process.valid() && !process_ended(new_process.get()); }

    void check_impersonation() const {
        if (impersonation_error != 0) throw Failure(static_cast<int>(impersonation_error));
    }

    // Runs body as the logged-on user. A failed revert is kept as the
    // attempt's impersonation error and ends the attempt.
    template <class Body>
    void as_user(Body&& body) {
        check_impersonation();
        if (!::ImpersonateLoggedOnUser(job->user->token())) fail_last_error();
        std::exception_ptr failed;
        try {
            body();
        } catch (...) {
            // Rethrown below, once the thread is itself again.
            failed = std::current_exception();
        }
        if (!worker_calls().revert_to_self()) {
            const DWORD error = ::GetLastError();
            impersonation_error = error != 0 ? error : 13;
            check_impersonation();
        }
        if (failed) std::rethrow_exception(failed);
    }
};

// Opens and validates the job and connects to the updating program.
void open_job(Attempt& a) {
    a.phase = update_phase::worker_connection;
    a.job.emplace(open_update_job(a.role, a.version, a.parent_pid, a.nonce, a.floor));
    a.apply_pipe = connect_update_pipe(update_pipe_name(a.parent_pid, a.role, a.nonce, false),
                                       a.the_job().parent_process.get(), a.parent_pid);
}

// How this worker runs, and no step back from the release the user's program
// accepted before.
void check_worker_and_manifest(Attempt& a) {
    a.phase = update_phase::verification;
    UpdateJob& job = a.the_job();
    {
        const Handle own_token = open_process_token(::GetCurrentProcess(), TOKEN_QUERY);
        a.elevated = security_access().runs_elevated(own_token.get());
    }
    a.check_impersonation();
    check_accepted_manifest(std::wstring(parent_of(job.job_folder)), job.plan.manifest, a.role, a.version, a.floor,
                            job.manifest, false);
}

// A start as the user works, and the Restart pipe, created as the user, that
// the restarted program answers on.
void prepare_user_side(Attempt& a) {
    a.phase = update_phase::worker_start;
    UpdateJob& job = a.the_job();
    run_probe(*job.user, own_program_path(), a.parent_pid, a.nonce);
    a.as_user([&] {
        a.restart_pipe = create_update_pipe(update_pipe_name(::GetCurrentProcessId(), a.role, a.nonce, true),
                                            job.user_sid);
    });
}

// The backup folder beside the program, empty and held in place: admin-only
// when elevated (and the user's own-level token may not write the program's
// folder), else private to the user.
void create_backup_folder(Attempt& a) {
    a.phase = update_phase::recovery_preparation;
    UpdateJob& job = a.the_job();
    a.backup_folder = rollback_folder_name(a.program(), a.nonce);
    const std::wstring program_folder(parent_of(a.program()));
    if (a.elevated) {
        a.limited = limited_token(job.user->token());
        Handle folder(::CreateFileW(program_folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!folder.valid()) fail_last_error();
        require_handle_path(folder.get(), program_folder, true);
        require_no_user_write(folder.get(), a.limited.get());
        create_admin_only_folder(a.backup_folder);
    } else {
        create_private_folder(a.backup_folder, job.user_sid, false);
        require_private_folder(a.backup_folder, job.user_sid);
    }
    a.backup_pins = pin_folder_chain(a.backup_folder);
    if (a.elevated) {
        Handle folder(::CreateFileW(a.backup_folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!folder.valid()) fail_last_error();
        require_admin_only_folder(folder.get(), a.backup_folder);
        require_no_user_write(folder.get(), a.limited.get());
    }
    require(list_folder(a.backup_folder, {}).empty(), 13);
}

// original-copy.exe, a copy of the program with its access list, and
// replacement.exe, a copy of the new program.
void copy_rollback_files(Attempt& a) {
    a.phase = update_phase::recovery_preparation;
    UpdateJob& job = a.the_job();
    a.original_copy = copy_to_new_file(job.target_file.get(), a.backup(L"original-copy.exe"), DELETE | WRITE_DAC);
    copy_protected_dacl(job.target_file.get(), a.original_copy.get());
    a.check_impersonation();
    require(hash_file(a.original_copy.get()) == job.plan.old_hash, 13);
    {
        const Handle staged_new = open_checked_file(job.job_folder + L"\\new.exe", GENERIC_READ, FILE_SHARE_READ);
        copy_to_new_file(staged_new.get(), a.backup(L"replacement.exe"), 0);
    }
    check_file_version(a.backup(L"replacement.exe"), job.manifest);
}

// Ready, proceed, acknowledged on the Apply pipe; then the updating program
// ends. Ended at all and ended with 0 are told apart: an old program that
// ended with another code is gone all the same and is started again by the
// failure handling.
void take_over(Attempt& a) {
    UpdateJob& job = a.the_job();
    a.phase = update_phase::worker_connection;
    std::uint32_t word = kWordReady;
    pipe_word(a.apply_pipe.get(), job.parent_process.get(), &word, true, kWordTimeoutMs);
    a.phase = update_phase::handover;
    read_word(a.apply_pipe.get(), job.parent_process.get(), kWordProceed, kWordTimeoutMs);
    word = kWordAck;
    pipe_word(a.apply_pipe.get(), job.parent_process.get(), &word, true, kWordTimeoutMs);
    a.phase = update_phase::old_program_exit;
    const DWORD waited = ::WaitForSingleObject(job.parent_process.get(), kOldProgramExitTimeoutMs);
    if (waited == WAIT_FAILED) fail_last_error();
    require(waited == WAIT_OBJECT_0, 1460);
    a.old_ended = true;
    DWORD old_exit = 0;
    if (!::GetExitCodeProcess(job.parent_process.get(), &old_exit)) fail_last_error();
    require(old_exit == 0, static_cast<int>(old_exit));
    a.old_exited = true;
    // Nothing more is asked of the old process, and a handle to an ended
    // process may keep its image file in use.
    job.parent_process.reset();
}

// The manifest once more, the progress window, and the old program file held
// from here on; the replacement is only identified here, since the
// replacement itself opens it exclusively.
void prepare_replacement(Attempt& a) {
    a.phase = update_phase::verification;
    UpdateJob& job = a.the_job();
    const VerifiedManifest again = verify_manifest(job.plan.manifest, a.role, a.version, a.floor, false);
    require(again.version == job.manifest.version && again.sequence == job.manifest.sequence, 13);
    a.window = ProgressWindow::open(from_utf8(a.version), role_title(a.role));
    a.window->set_target_version(from_utf8(job.manifest.version));
    a.window->post(6, L"", 0, 0);
    // Held through the replacement, which opens both files for writing too;
    // every later use checks the file's identity and hash again.
    a.old_file = open_checked_file(a.program(), GENERIC_READ, kShareAll);
    require(same_file(a.old_file.get(), job.target_file.get()) && hash_file(a.old_file.get()) == job.plan.old_hash, 13);
    a.replacement = identity_of(
        open_checked_file(a.backup(L"replacement.exe"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE).get());
    // The job's own hold on the program file would refuse the replacement.
    job.target_file.reset();
}

// The program file, held with delete access, must be the noted replacement
// with the new program's digest.
Handle open_replaced_program(Attempt& a) {
    Handle now = open_checked_file(a.program(), GENERIC_READ | DELETE, FILE_SHARE_READ);
    require(identity_of(now.get()) == a.replacement && hash_file(now.get()) == a.the_job().manifest.sha256, 13);
    return now;
}

// After a replacement that reported error: the program file already holds
// the new version (kept as the new file for the rollback), or it is gone, and
// the old program is put back under its name at once: from previous.exe, or
// from the original copy when previous.exe cannot be opened.
[[noreturn]] void after_failed_replacement(Attempt& a, DWORD error) {
    UpdateJob& job = a.the_job();
    if (file_has_hash(a.program(), job.manifest.sha256)) {
        a.replaced = true;
        a.new_file = open_replaced_program(a);
    } else if (path_absent(a.program())) {
        try {
            a.previous_file = open_previous_program(a.backup(L"previous.exe"));
        } catch (const Failure&) {
            // The restore takes the original copy instead.
            a.previous_file.reset();
        }
        restore_previous_program(a.program(), a.backup(L"previous.exe"), a.backup(L"original-copy.exe"),
                                 a.backup(L"failed.exe"), a.new_file, a.previous_file.get(), a.original_copy,
                                 job.plan.old_hash, job.manifest.sha256);
    }
    throw Failure(static_cast<int>(error));
}

// ReplaceFileW, retried for a locked file until the budget is spent; then the
// new file and previous.exe are held and checked.
void replace_program(Attempt& a) {
    a.phase = update_phase::file_replacement;
    UpdateJob& job = a.the_job();
    const ULONGLONG deadline = ::GetTickCount64() + kReplaceBudgetMs;
    for (;;) {
        {
            const Handle current = open_checked_file(a.program(), GENERIC_READ, kShareAll);
            require(same_file(current.get(), a.old_file.get()) && hash_file(current.get()) == job.plan.old_hash, 13);
            const Handle candidate = open_checked_file(a.backup(L"replacement.exe"), GENERIC_READ, FILE_SHARE_READ);
            require(identity_of(candidate.get()) == a.replacement && hash_file(candidate.get()) == job.manifest.sha256,
                    13);
        }
        // Our own checked handles share delete, so they do not stand in the way.
        if (worker_calls().replace_file(a.program(), a.backup(L"replacement.exe"), a.backup(L"previous.exe"))) break;
        const DWORD error = ::GetLastError();
        const bool locked = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
        if (locked && !file_has_hash(a.program(), job.manifest.sha256) && !path_absent(a.program()) &&
            !path_absent(a.backup(L"replacement.exe")) && ::GetTickCount64() < deadline) {
            ::Sleep(100);
            continue;
        }
        after_failed_replacement(a, error);
    }
    a.phase = update_phase::verification;
    a.replaced = true;
    a.new_file = open_replaced_program(a);
    a.previous_file = open_previous_program(a.backup(L"previous.exe"));
    require(same_file(a.previous_file.get(), a.old_file.get()) && hash_file(a.previous_file.get()) == job.plan.old_hash,
            13);
    a.check_impersonation();
}

// The new program, started as the user with the restart token, sends its
// ready word on the Restart pipe while its file is still the new one.
void start_new_program(Attempt& a) {
    a.phase = update_phase::new_program_start;
    UpdateJob& job = a.the_job();
    a.window->post(7, L"", 0, 0);
    const DWORD own_pid = ::GetCurrentProcessId();
    const std::wstring token = format_restart_token(a.nonce, own_pid, process_creation_time(::GetCurrentProcess()));
    a.new_process = job.user->start_as_user(a.program(), from_utf8(job.plan.arguments), token, "");
    {
        const Handle new_token = open_process_token(a.new_process.get(), TOKEN_QUERY);
        require(same_user_context(job.user->token(), new_token.get()), 13);
        require_same_session(::GetProcessId(a.new_process.get()), own_pid);
    }
    a.phase = update_phase::new_program_ready;
    try {
        accept_pipe_client(a.restart_pipe.get(), a.new_process.get(), kRestartConnectTimeoutMs);
        check_pipe_client(a.restart_pipe.get(), ::GetProcessId(a.new_process.get()));
        read_word(a.restart_pipe.get(), a.new_process.get(), kWordReady, kReadyWordTimeoutMs);
    } catch (...) {
        // Rethrown: a program that is ending is given the time to end, so
        // that the failure handling sees it gone and restores.
        ::WaitForSingleObject(a.new_process.get(), kNewProgramEndWaitMs);
        throw;
    }
    require(!process_ended(a.new_process.get()), 1067);
    require(hash_file(a.new_file.get()) == job.manifest.sha256, 13);
    a.new_confirmed = true;
}

// The rollback material goes, each file proved to be what it was, then the
// backup folder; applied.json records the completed update as the user.
void finish_attempt(Attempt& a) {
    a.phase = update_phase::temporary_cleanup;
    UpdateJob& job = a.the_job();
    const std::vector<std::wstring> left = list_folder(a.backup_folder, {L"original-copy.exe", L"previous.exe"});
    require(left.size() == 2, 13);
    verify_file_handle(a.original_copy.get(), a.backup(L"original-copy.exe"), job.plan.old_hash);
    delete_on_close(a.original_copy.get());
    verify_file_handle(a.previous_file.get(), a.backup(L"previous.exe"), job.plan.old_hash);
    a.previous_file.reset();
    {
        // By path, proved to be the file held since the old program ended.
        Handle old_again = open_checked_file(a.backup(L"previous.exe"), GENERIC_READ | DELETE, kShareAll);
        require(same_file(old_again.get(), a.old_file.get()), 13);
        a.old_file.reset();
        verify_file_handle(old_again.get(), a.backup(L"previous.exe"), job.plan.old_hash);
        delete_on_close(old_again.get());
    }
    a.original_copy.reset();
    remove_empty_folder(a.backup_folder, a.backup_pins, job.user_sid, a.elevated);
    a.check_impersonation();
    const nlohmann::json applied = {{"schema", 2},
                                    {"role", std::string(a.role)},
                                    {"version", job.manifest.version},
                                    {"sha256", job.manifest.sha256},
                                    {"nonce", std::string(a.nonce)},
                                    {"helperPid", ::GetCurrentProcessId()},
                                    {"helperCreation", process_creation_time(::GetCurrentProcess())}};
    a.as_user([&] { write_file_atomic(job.job_folder + L"\\applied.json", applied.dump()); });
    a.window->post(8, L"", 0, 0);
    ::Sleep(kShowDoneMs);
    ProgressWindow::close(a.window);
}

int run_attempt(Attempt& a) {
    open_job(a);
    check_worker_and_manifest(a);
    prepare_user_side(a);
    create_backup_folder(a);
    copy_rollback_files(a);
    take_over(a);
    prepare_replacement(a);
    replace_program(a);
    start_new_program(a);
    finish_attempt(a);
    return 0;
}

// The failure handling's code for what stopped a recovery step: a Failure's
// own, 31 for anything that is not one of ours. From a catch block.
std::uint32_t current_recovery_code() {
    try {
        throw;
    } catch (const Failure& failure) {
        return static_cast<std::uint32_t>(failure.code());
    } catch (...) {
        return 31;
    }
}

// Tells the updating program while it may still listen. Best effort: it may
// have ended or stopped reading, and the failure files tell it all the same.
void report_to_updating_program(Attempt& a, const FailureRecord& record) noexcept {
    if (!a.apply_pipe.valid() || a.old_ended || !a.job) return;
    try {
        for (std::uint32_t word : {kWordFailure, record.phase, record.native_code}) {
            pipe_word(a.apply_pipe.get(), a.job->parent_process.get(), &word, true, kWordTimeoutMs);
        }
    } catch (const std::exception&) {
        // Every write error of the report is ignored.
    }
}

// Writes the worker's failure files as the user; nothing before the job's
// user is known.
void write_worker_failure(Attempt& a, const FailureRecord& record) {
    if (!a.job || !a.job->user) return;
    a.as_user([&] { write_failure_files(a.job->job_folder, record, a.job->user_sid, a.job->user->token()); });
}

// The final record, written up to kFailureFileAttempts times; each failed
// write makes it a recovery failure with that write's code. False when the
// impersonation failed meanwhile.
bool write_final_record(Attempt& a, FailureRecord& record) {
    for (int attempt = 0; attempt < kFailureFileAttempts && a.impersonation_error == 0; ++attempt) {
        try {
            write_worker_failure(a, record);
            return true;
        } catch (...) {
            // Kept in the record, which the next attempt writes.
            record.recovery = recovery_outcome::recovery_data_kept_unchecked;
            record.recovery_code = current_recovery_code();
        }
    }
    return a.impersonation_error == 0;
}

// The old program back under its name and started again as the user, when
// the program file was replaced or the old program had ended. Its record is
// written before it starts, so the restarted program reads the final outcome.
void restore_and_restart(Attempt& a, FailureRecord& record) {
    UpdateJob& job = a.the_job();
    try {
        if (a.replaced) {
            restore_previous_program(job.plan.target, a.backup(L"previous.exe"), a.backup(L"original-copy.exe"),
                                     a.backup(L"failed.exe"), a.new_file, a.previous_file.get(), a.original_copy,
                                     job.plan.old_hash, job.manifest.sha256);
            record.recovery = recovery_outcome::restored_and_restarted;
        }
        if (a.old_ended && job.user && file_has_hash(job.plan.target, job.plan.old_hash)) {
            const Handle check = open_checked_file(job.plan.target, GENERIC_READ, FILE_SHARE_READ);
            require(hash_file(check.get()) == job.plan.old_hash, 13);
            record.recovery =
                a.replaced ? recovery_outcome::restored_and_restarted : recovery_outcome::kept_and_restarted;
            if (!write_final_record(a, record)) return;
            job.user->start_as_user(job.plan.target, from_utf8(job.plan.arguments), L"", job.plan.old_hash);
            return;
        }
    } catch (...) {
        // The restore or the restart failed: the record says so with its code.
        record.recovery = recovery_outcome::recovery_data_kept_unchecked;
        record.recovery_code = current_recovery_code();
    }
    write_final_record(a, record);
}

int handle_failure(Attempt& a, int code) noexcept {
    try {
        const std::string target = a.job ? a.job->manifest.version : std::string();
        FailureRecord record{2, a.phase, static_cast<std::uint32_t>(code), recovery_outcome::kept_running, 0,
                             std::string(a.role), std::string(a.version), target};
        report_to_updating_program(a, record);
        if (a.impersonation_error != 0) return code;
        record.recovery = a.old_ended ? recovery_outcome::kept_with_recovery_data : recovery_outcome::kept_running;
        if (a.new_confirmed) {
            record.recovery = recovery_outcome::recovery_data_kept_unchecked;
        } else if (a.replaced && a.new_program_running()) {
            record.recovery = recovery_outcome::new_program_unconfirmed;
        }
        try {
            write_worker_failure(a, record);
        } catch (...) {
            // A record that cannot be written must not keep the old program
            // from coming back; the final record is written again below.
        }
        if (a.impersonation_error != 0) return code;
        if (a.window) {
            a.window->post(9,
                           a.new_confirmed ? L"새 프로그램 시작은 확인했으나 임시자료 정리를 완료하지 못했습니다."
                                           : describe_failure(record),
                           0, 0);
            ::Sleep(kShowFailureMs);
        }
        if (!a.new_confirmed && (!a.replaced || !a.new_program_running()) && a.job) restore_and_restart(a, record);
        ProgressWindow::close(a.window);
    } catch (...) {
        // The worker's exit code stays the first failure's: nothing the
        // handling itself fails with may hide it.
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
    attempt.parent_pid = parent_pid;
    attempt.floor = floor;
    try {
        return run_attempt(attempt);
    } catch (const Failure& failure) {
        return handle_failure(attempt, failure.code());
    } catch (...) {
        // Any other exception is the worker's code 13.
        return handle_failure(attempt, 13);
    }
}

}  // namespace vlupdate::core220
