/*
 * Carries out the new program's side of the restart after an update, and routes the worker's
 * command lines. accept_restart takes the restart variables once, and parse_restart_token checks
 * the worker, folders, plan and files before it stores a pending state with an open pipe.
 * arm_ready then marks readiness as owed, send_ready writes the ready word to the worker, and
 * finish_updates later sweeps the staging folders. Two mutexes guard the process-wide state: one
 * for what the environment said, one for the pending handshake.
 */
#include "update/ready_handshake_win.h"

#include <windows.h>
#include <shellapi.h>

#include <mutex>
#include <optional>
#include <vector>

#include "update/failure_files_win.h"
#include "update/failure_holder.h"
#include "update/manifest_verify_win.h"
#include "update/restart_token.h"
#include "update/status_holder.h"
#include "update/update_failure.h"
#include "update/update_pins_win.h"
#include "update/update_pipes_win.h"
#include "update/update_plan.h"
#include "update/update_process_win.h"
#include "update/update_roles.h"
#include "update/update_security_win.h"
#include "update/update_text.h"
#include "update/update_worker_win.h"

namespace vlupdate::core220 {
namespace {

using native220::Failure;

// Sizes include room for the terminator: a token may have up to 255 units and a recovery value up
// to 79, enough for a SHA-256 in 64 hex digits.
constexpr DWORD kTokenBuffer = 256;
constexpr DWORD kRecoveryBuffer = 80;

// What this process read of its restart variables.
struct RestartEnvironment {
    std::mutex mutex;
    // Set by the first accept_restart; later calls return at once.
    bool read = false;
    bool started_by_worker = false;
    std::string recovery;
};

RestartEnvironment& restart_environment() {
    // Allocated and never freed, so it can still be used while static objects are being destroyed
    // at exit. The two below do the same.
    static RestartEnvironment* const environment = new RestartEnvironment;
    return *environment;
}

// An accepted restart, guarded by ready_mutex(). accepted is set once all checks have passed;
// armed is true from arm_ready until the ready word has been sent. The handles stay open in
// between, so the worker and the program file checked at the start are the ones used later.
struct PendingReady {
    bool accepted = false;
    bool armed = false;
    Handle restart_pipe;
    Handle worker_process;
    Handle program_file;
    FolderChain staging_chain;
    FolderChain program_chain;
    UpdatePlan plan;
    std::string version;
    std::string sha256;
    std::string file_path;
    std::uint64_t bytes = 0;
    std::uint64_t sequence = 0;
};

std::mutex& ready_mutex() {
    static std::mutex* const mutex = new std::mutex;
    return *mutex;
}
PendingReady& pending() {
    static PendingReady* const state = new PendingReady;
    return *state;
}

// Reads the variable into a buffer of `buffer` units and removes it; the
// value, or Failure(13) when it needs the whole buffer or more.
std::wstring take_variable(const wchar_t* name, DWORD buffer) {
    std::wstring value(buffer, L'\0');
    ::SetLastError(0);
    // Gives the length without the terminator when the value fits, but the size with it when it
    // does not. With 80 units, 79 characters return 79 and pass, while 80 return 81 and are
    // refused. An unset variable gives 0 and so an empty text. The variable is removed before the
    // check, so child processes do not inherit a refused one either.
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), buffer);
    ::SetEnvironmentVariableW(name, nullptr);
    require(length < buffer, 13);
    value.resize(length);
    return value;
}

std::wstring pending_staging_folder(const PendingReady& state) {
    return state_folder(state.plan.role, nullptr) + L"\\" + from_utf8(state.plan.nonce);
}

void mark_started_by_worker() noexcept {
    RestartEnvironment& environment = restart_environment();
    const std::lock_guard lock(environment.mutex);
    environment.started_by_worker = true;
}

// This process's arguments after the program name; none when the command
// line does not split.
std::optional<std::vector<std::wstring>> command_line_arguments() {
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!argv) return std::nullopt;
    // Copied into strings before the system's block is freed.
    std::vector<std::wstring> arguments(argv + 1, argv + count);
    ::LocalFree(argv);
    return arguments;
}

// A zero timeout only asks for the state. A wait that fails counts as not running.
bool process_running(HANDLE process) { return ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

}  // namespace

// Does nothing after the first call, or without a token. The variables are read under the lock,
// the token is checked after it is released. Throws Failure for a value that is refused.
void accept_restart(std::string_view role, std::string_view version) {
    RestartEnvironment& environment = restart_environment();
    std::wstring token;
    {
        const std::lock_guard lock(environment.mutex);
        if (environment.read) return;
        environment.read = true;
        // Kept instead of thrown at once, so that the second variable is taken out of the
        // environment too. If both are bad, the first failure is reported.
        std::optional<Failure> malformed;
        try {
            token = take_variable(L"VLN_UPDATE_RESTART220", kTokenBuffer);
        } catch (const Failure& failure) {
            malformed = failure;
        }
        try {
            const std::string recovery = to_utf8(take_variable(L"VLN_UPDATE_RECOVERY", kRecoveryBuffer));
            // Only an absent value or a full SHA-256 in hex is kept; otherwise recovery_hash()
            // stays empty.
            require(recovery.empty() || is_sha256_hex(recovery), 13);
            environment.recovery = recovery;
        } catch (const Failure& failure) {
            if (!malformed) malformed = failure;
        }
        if (malformed) {
            // A malformed value still means that the process was started by the worker, so this is
            // recorded before throwing.
            environment.started_by_worker = true;
            throw *malformed;
        }
        if (token.empty()) return;
        environment.started_by_worker = true;
    }
    require(valid_role(role), 13);
    bool accepted = false;
    start_arguments(role, accepted);
    // This process's own arguments must be ones that start_arguments accepts for the role.
    require(accepted, 13);
    parse_restart_token(role, version, token);
}

bool started_by_worker() noexcept {
    RestartEnvironment& environment = restart_environment();
    const std::lock_guard lock(environment.mutex);
    return environment.started_by_worker;
}

// Empty until accept_restart has run, and when no valid recovery value was given.
std::string recovery_hash() {
    RestartEnvironment& environment = restart_environment();
    const std::lock_guard lock(environment.mutex);
    return environment.recovery;
}

// Ties the token to the running worker, its staging folder, the plan in it and this program's own
// file. Everything is gathered in a local state, so a check that throws releases the handles and
// leaves the shared state as it was.
void parse_restart_token(std::string_view role, std::string_view version, std::wstring_view token) {
    const RestartToken parsed = parse_restart_token_text(token, ::GetCurrentProcessId());
    PendingReady state;
    // SYNCHRONIZE is for waiting on the worker later, the query right for its creation time and
    // image path.
    state.worker_process.reset(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parsed.worker_pid));
    if (!state.worker_process.valid()) throw Failure(static_cast<int>(::GetLastError()));
    // Process ids are reused; the creation time tells the worker from a later process with the
    // same id.
    require(process_creation_time(state.worker_process.get()) == parsed.worker_creation, 13);
    require_same_session(parsed.worker_pid, ::GetCurrentProcessId());
    const std::wstring worker_image = process_image_path(state.worker_process.get());
    const std::wstring staging(parent_of(worker_image));
    // The worker must run from the state folder of the role, in a subfolder named after the nonce,
    // under a program name that fits the role.
    require(program_name_matches_role(role, worker_image), 13);
    require(file_name_of(staging) == from_utf8(parsed.nonce), 13);
    require(same_name(parent_of(staging), state_folder(role, nullptr)), 13);
    const Handle token_handle = open_process_token(::GetCurrentProcess(), TOKEN_QUERY);
    // The folder is checked against the user of this process before anything in it is read.
    require_private_folder(staging, token_user_sid(token_handle.get()));
    const std::wstring program = own_program_path();
    // Both folder chains are pinned before the plan and the program are read, and kept in the
    // state afterwards.
    state.staging_chain = pin_folder_chain(staging);
    state.program_chain = pin_folder_chain(std::wstring(parent_of(program)));
    state.plan = load_plan(staging, role);
    // The plan must carry the nonce of the token and name this very program as its target.
    require(state.plan.nonce == parsed.nonce && same_name(state.plan.target, program), 13);
    // Any sequence from 1 is accepted here; arm_ready later demands the exact one. The expiry is
    // not skipped.
    const VerifiedManifest manifest = verify_manifest(state.plan.manifest, role, version, 1, false);
    require(manifest.version == version, 13);
    // Must be strictly newer: a plan whose current version equals the manifest's is refused.
    require(parse_version(state.plan.current) < parse_version(manifest.version), 13);
    // Writing is not shared, so the hashed content cannot change while the handle is held.
    // Renaming and deleting stay possible.
    state.program_file = open_checked_file(program, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
    require(hash_file(state.program_file.get()) == manifest.sha256, 13);
    {
        const Handle worker_file = open_checked_file(worker_image, GENERIC_READ, FILE_SHARE_READ);
        // The worker is the old program, so its file must have the old hash the plan recorded.
        require(hash_file(worker_file.get()) == state.plan.old_hash, 13);
    }
    // Connected only after all checks above, so a refused token never reaches the worker.
    state.restart_pipe = connect_update_pipe(update_pipe_name(parsed.worker_pid, role, parsed.nonce, true),
                                             state.worker_process.get(), parsed.worker_pid);
    state.version = manifest.version;
    state.sha256 = manifest.sha256;
    state.file_path = manifest.path;
    state.bytes = manifest.bytes;
    state.sequence = manifest.sequence;
    state.accepted = true;
    state.armed = false;
    const std::lock_guard lock(ready_mutex());
    // Only one restart can be accepted per process; a second does not replace the first.
    require(!pending().accepted, 13);
    pending() = std::move(state);
}

// Returns false when no restart was accepted, which is the case for an ordinary start. Otherwise
// the arguments must match the accepted manifest, or it throws.
bool arm_ready(std::string_view role, std::string_view version, std::uint64_t floor) {
    {
        const std::lock_guard lock(ready_mutex());
        PendingReady& state = pending();
        if (!state.accepted) return false;
        // The floor must equal the manifest's sequence, not merely lie below it.
        require(role == state.plan.role && version == state.version && floor == state.sequence, 13);
        // Checked again, since time has passed since the token was accepted: the manifest may have
        // expired, and the file is hashed anew through the handle held all along.
        const VerifiedManifest manifest = verify_manifest(state.plan.manifest, role, version, floor, false);
        require(manifest.sha256 == state.sha256 && hash_file(state.program_file.get()) == state.sha256, 13);
        state.armed = true;
    }
    // The launcher and the host learn at once that the new program runs and
    // owes its readiness; kind 7 or 9 follows.
    publish_status(qor::update231::StatusKind::awaiting_ready, update_phase::new_program_ready, recovery_outcome::none,
                   0, 0);
    return true;
}

bool ready_armed() {
    const std::lock_guard lock(ready_mutex());
    return pending().armed;
}

// True only when the ready word was written to the pipe. A call while not armed gives false
// without a record; a Failure is recorded after the mutex is released, and that recording may
// itself throw.
bool send_ready(std::string_view role, std::string_view version, std::uint64_t floor) {
    std::optional<FailureRecord> failed;
    std::wstring staging;
    {
        const std::lock_guard lock(ready_mutex());
        PendingReady& state = pending();
        if (!state.armed) return false;
        try {
            require(role == state.plan.role && version == state.version && floor == state.sequence, 13);
            const VerifiedManifest manifest = verify_manifest(state.plan.manifest, role, version, floor, false);
            require(manifest.sha256 == state.sha256 && hash_file(state.program_file.get()) == state.sha256, 13);
            // Asked before writing, so a worker that is gone gives its own code, 1067, and not a
            // pipe error.
            require(process_running(state.worker_process.get()), 1067);
            std::uint32_t word = kWordReady;
            pipe_word(state.restart_pipe.get(), state.worker_process.get(), &word, true, kWordTimeoutMs);
            // Cleared only after the word is out. After a failure it stays set, so a later call
            // tries again.
            state.armed = false;
            return true;
        } catch (const Failure& failure) {
            // Built here because it copies from the pending state, which must not be read without
            // the lock.
            failed = FailureRecord{3,
                                   update_phase::new_program_ready,
                                   static_cast<std::uint32_t>(failure.code()),
                                   recovery_outcome::new_program_unconfirmed,
                                   0,
                                   state.plan.role,
                                   state.plan.current,
                                   state.version};
            staging = pending_staging_folder(state);
        } catch (...) {
            // Anything but a Failure gives false without a record.
            return false;
        }
    }
    // Outside the ready mutex: the failure holder has its own.
    record_failure(staging, *failed);
    return false;
}

// Decides whether a staging folder may be given up. Folders other than that of the accepted
// restart are not its concern and pass; for its own, a condition not met throws.
bool staging_release_check(const std::wstring& folder) {
    const std::lock_guard lock(ready_mutex());
    PendingReady& state = pending();
    if (!state.accepted) return true;
    if (!same_name(folder, pending_staging_folder(state))) return true;
    // While the ready word is still owed, the worker needs the folder.
    require(!state.armed, 170);
    require(same_name(own_program_path(), state.plan.target), 170);
    // Only a worker that has ended counts; one still running, or a wait that fails, gives 170.
    require(::WaitForSingleObject(state.worker_process.get(), 0) == WAIT_OBJECT_0, 170);
    DWORD exit_code = 0;
    if (!::GetExitCodeProcess(state.worker_process.get(), &exit_code)) throw Failure(static_cast<int>(::GetLastError()));
    // A worker that ended with an error passes its exit code on as the failure code, and the
    // folder stays pinned.
    require(exit_code == 0, static_cast<int>(exit_code));
    // Lets go of the folders pinned by parse_restart_token before the sweep goes on.
    state.staging_chain.clear();
    return true;
}

// Returns true when the command line was an update mode; exit_code then holds the result and the
// process should end with it. False means that the program starts normally, also after a refused
// token.
bool worker_main(std::string_view role, std::string_view version, int& exit_code, std::uint64_t floor) {
    const std::optional<std::vector<std::wstring>> split = command_line_arguments();
    if (!split) return false;
    const std::vector<std::wstring>& arguments = *split;
    const std::wstring mode = arguments.empty() ? L"" : arguments.front();
    const bool worker = mode == L"--vln-update220-worker";
    const bool probe = mode == L"--vln-update220-probe";
    if (!worker && !probe && mode != L"--vln-update-worker") {
        // Without a role and version no token can be checked, so the process is only marked and
        // the variables stay unread.
        if (role.empty() || version.empty()) {
            mark_started_by_worker();
            return false;
        }
        try {
            accept_restart(role, version);
        } catch (const Failure& failure) {
            mark_started_by_worker();
            // A refused token is reported; the worker will find no ready word.
            publish_status(qor::update231::StatusKind::failed, update_phase::new_program_ready,
                           recovery_outcome::new_program_unconfirmed, static_cast<std::uint32_t>(failure.code()), 0);
        } catch (...) {
            // Any other refusal of the token is code 13; the start goes on.
            mark_started_by_worker();
            publish_status(qor::update231::StatusKind::failed, update_phase::new_program_ready,
                           recovery_outcome::new_program_unconfirmed, ERROR_INVALID_DATA, 0);
        }
        return false;
    }
    // The worker and the probe are not restarted programs, so restart variables they inherited are
    // dropped before any work.
    native220::clear_restart_environment();
    if (mode == L"--vln-update-worker") {
        // This mode is recognised but does no update; it ends with code 50.
        exit_code = 50;
        return true;
    }
    try {
        // Three arguments are the mode, the parent's process id and the nonce. The floor must not
        // be 0.
        require(valid_role(role) && valid_version_text(version) && floor != 0 && arguments.size() == 3, 13);
        const DWORD parent = parse_process_id_text(arguments[1], ::GetCurrentProcessId());
        const std::string nonce = to_utf8(arguments[2]);
        require(is_nonce(nonce), 13);
        exit_code = worker ? apply_update(role, version, parent, nonce, floor) : run_probe_job(role, version, parent, nonce, floor);
    } catch (const Failure& failure) {
        exit_code = failure.code();
    } catch (...) {
        // An exception that carries no Windows error is the exit code 13.
        exit_code = 13;
    }
    // Also after a failure: the process was started for this job and must not go on as the normal
    // program.
    return true;
}

}  // namespace vlupdate::core220

namespace vlupdate::native220 {

bool confirm_ready(std::string_view role, std::string_view version, std::uint64_t floor) {
    // Read before sending, because a successful send_ready clears the flag and the outcome could
    // not be published below.
    const bool armed = core220::ready_armed();
    bool sent = false;
    try {
        sent = core220::send_ready(role, version, floor);
    } catch (...) {
        // Writing the failure record failed. Not passed on: the callers are
        // the launcher's wait ticks, where an exception would end the watch
        // of a running host, while the failure is held and published below
        // all the same and the worker restores without the ready word.
        sent = false;
    }
    // Nothing was owed, so no status is published.
    if (!armed) return sent;
    if (sent) {
        core220::publish_status(qor::update231::StatusKind::ready_confirmed, core220::update_phase::new_program_ready,
                                core220::recovery_outcome::none, 0, 0);
    } else {
        const std::optional<core220::FailureHolder::Held> held = core220::failure_holder().get();
        // The held failure may come from another phase; its code is used only if it belongs to
        // this one, otherwise 0 is published.
        const std::uint32_t code = held && held->record.phase == core220::update_phase::new_program_ready
                                      ? held->record.native_code
                                      : 0;
        core220::publish_status(qor::update231::StatusKind::ready_failed, core220::update_phase::new_program_ready,
                                core220::recovery_outcome::new_program_unconfirmed, code, 0);
    }
    return sent;
}

bool dispatch_worker(std::string_view role, std::string_view version, int& exit_code, std::uint64_t floor) {
    const bool handled = core220::worker_main(role, version, exit_code, floor);
    // On a normal start that already owes its readiness, the waiting status is published again.
    if (!handled && core220::ready_armed()) {
        core220::publish_status(qor::update231::StatusKind::awaiting_ready, core220::update_phase::new_program_ready,
                                core220::recovery_outcome::none, 0, 0);
    }
    return handled;
}

bool awaiting_ready() { return core220::ready_armed(); }

// Removes what finished updates left behind and returns the count. A wrong role, version or
// program name throws, while a start with other arguments returns 0 and touches nothing.
std::uint64_t finish_updates(std::string_view role, std::string_view version) {
    using namespace core220;
    require_text(role == "host" || role == "viewer" || role == "server" || role == "manager", kValidationFailed);
    require_text(valid_version_text(version), kValidationFailed);
    const std::optional<std::vector<std::wstring>> arguments = command_line_arguments();
    if (!arguments) return 0;
    // A plain start has no arguments, or is the server with --managed alone.
    const bool plain = arguments->empty() || (arguments->size() == 1 && role == "server" && arguments->front() == L"--managed");
    if (!plain) return 0;
    const std::wstring program = own_program_path();
    require_text(program_name_matches_role(role, program), kValidationFailed);
    // The sweep asks staging_release_check for a folder, so the one of the restart just accepted
    // is kept until its worker has ended with 0.
    std::uint64_t removed = sweep_state_folder(role, version, [](const std::wstring& folder) {
        return staging_release_check(folder);
    });
    // The manager gets the sweep only; the other three roles also clean up by the program's own
    // path.
    if (role != "manager") removed += cleanup_completed_updates(program, role, version);
    return removed;
}

}  // namespace vlupdate::native220
