#include "update/startup_update_win.h"

#include <optional>
#include <vector>

#include "update/executable_image.h"
#include "update/failure_files_win.h"
#include "update/failure_holder.h"
#include "update/manifest_verify_win.h"
#include "update/progress_window_win.h"
#include "update/ready_handshake_win.h"
#include "update/status_holder.h"
#include "update/update_failure.h"
#include "update/update_http_win.h"
#include "update/update_pins_win.h"
#include "update/update_pipes_win.h"
#include "update/update_process_win.h"
#include "update/update_roles.h"
#include "update/update_staging_win.h"
#include "update/update_text.h"

namespace vlupdate::core220 {
namespace {

using native220::Failure;

constexpr std::uint64_t kManifestLimit = 16384;
constexpr std::size_t kHeaderLimit = 32768;
constexpr DWORD kFailureShownMs = 1800;
constexpr DWORD kWorkerRecordWaitMs = 2000;
// The manifest answer that means no release is published for the role.
constexpr std::uint32_t kHttpNotFound = 404;

bool pipe_broke(int code) noexcept { return code == 109 || code == 232 || code == 233; }

// Everything one start-up run holds until it returns: the pins keep every
// folder of the decision in place, the file handles keep the checked bytes
// unchanged.
struct StartupRun {
    std::string_view role;
    std::string_view version;
    std::uint64_t floor = 0;
    std::uint32_t phase = update_phase::version_check;
    bool worker_started = false;
    Handle worker;
    Handle apply_pipe;
    Handle program_file;
    Handle new_file;
    Handle staged_file;
    std::string old_hash;
    std::string manifest_body;
    VerifiedManifest manifest;
    std::optional<FailureRecord> worker_record;
    std::wstring headers;
    FolderChain program_chain;
    FolderChain state_chain;
    FolderChain staging_chain;
    std::wstring staging_folder;
    std::unique_ptr<ProgressWindow> window;

    void post(std::uint32_t stage, std::wstring detail = L"", std::uint64_t received = 0, std::uint64_t total = 0) {
        if (window) window->post(stage, std::move(detail), received, total);
    }
};

// A failed attempt's downloaded program and staged copy (up to 64 MiB each)
// go once its worker is gone; while it still runs they stay for the
// end-of-run sweep. Best effort: the failure is already recorded.
void remove_failed_payload(StartupRun& run) noexcept {
    if (run.staging_folder.empty()) return;
    if (run.worker_started && ::WaitForSingleObject(run.worker.get(), 0) != WAIT_OBJECT_0) return;
    try {
        if (run.staged_file.valid()) {
            delete_held_file(run.staged_file,
                             run.staging_folder + L"\\" + std::wstring(file_name_of(own_program_path())), run.old_hash);
        }
        if (run.new_file.valid()) delete_held_file(run.new_file, run.staging_folder + L"\\new.exe", run.manifest.sha256);
    } catch (...) {
        // Kept: the end-of-run sweep removes a failed attempt's files.
    }
}

// Records a failure of the run, publishes it and shows it; never throws.
bool startup_failure(StartupRun& run, int code) noexcept {
    try {
        if (code == 0) code = 13;
        FailureRecord record{1, run.phase, static_cast<std::uint32_t>(code), recovery_outcome::kept_running, 0,
                             std::string(run.role), std::string(run.version), run.manifest.version};
        if (run.worker_record) {
            // The worker's own report from the Apply pipe is recorded as it is.
            record = *run.worker_record;
        } else if (run.worker_started && run.worker.valid() &&
                   (pipe_broke(code) || run.phase == update_phase::worker_connection)) {
            // The worker may still be writing its record of why it went away.
            ::WaitForSingleObject(run.worker.get(), kWorkerRecordWaitMs);
            if (const std::optional<FailureRecord> worker = read_worker_failure(run.staging_folder, record)) {
                record = *worker;
            } else {
                DWORD exit_code = 0;
                if (::GetExitCodeProcess(run.worker.get(), &exit_code) && exit_code != 0 && exit_code != STILL_ACTIVE) {
                    record.origin = 2;
                    record.native_code = exit_code;
                }
            }
        }
        try {
            store_failure(run.staging_folder, record);
        } catch (...) {
            // The start-up flow gives up writing silently: the record is held,
            // only its files are missing, and the status below reports it.
        }
        remove_failed_payload(run);
        publish_held_failure(last_http_status());
        if (run.window && failure_holder().get()) {
            run.post(9, describe_failure(failure_holder().get()->record));
            ::Sleep(kFailureShownMs);
        }
    } catch (...) {
        // The failure handling swallows its own failures; the caller starts
        // normally.
    }
    return false;
}

bool newer(std::string_view candidate, std::string_view running) {
    return parse_version(candidate) > parse_version(running);
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string sha256_hex(const std::vector<std::uint8_t>& bytes) { return to_hex(sha256(bytes.data(), bytes.size())); }

bool run_startup(StartupRun& run, const native220::HeaderProvider& header_provider) {
    const std::string_view role = run.role;
    const std::string_view version = run.version;
    const std::uint64_t floor = run.floor;
    // 1. Arguments.
    require(valid_role(role) && valid_version_text(version) && floor >= 1 && floor <= kMaxSequence, 13);
    // 2-4. A restart after an update: the ready handshake, or the worker's own start.
    accept_restart(role, version);
    if (arm_ready(role, version, floor)) return false;
    if (started_by_worker()) return false;
    // 5. Only the command lines a start-up update may run with, only for a user.
    bool accepted = false;
    const std::wstring arguments = start_arguments(role, accepted);
    if (!accepted || !is_interactive_user()) return false;
    // 6. The running program, pinned and hashed.
    const std::wstring program = own_program_path();
    require(program_name_matches_role(role, program), 13);
    check_local_path(program);
    run.program_chain = pin_folder_chain(std::wstring(parent_of(program)));
    run.program_file = open_checked_file(program, GENERIC_READ, FILE_SHARE_READ);
    run.old_hash = hash_file(run.program_file.get());
    // 7. The previous program, kept or restored by the worker.
    if (!recovery_hash().empty() && recovery_hash() == run.old_hash) {
        read_last_failure(role, version);
        return false;
    }
    // 8. The user's state folder.
    const Handle token = open_process_token(::GetCurrentProcess(), TOKEN_QUERY);
    const std::wstring sid = token_user_sid(token.get());
    const std::wstring state = prepare_state_folder(role, sid);
    run.state_chain = pin_folder_chain(state);
    // 9-10. The window and the request headers.
    run.window = ProgressWindow::open(from_utf8(version), role_title(role));
    run.post(0);
    if (header_provider) {
        run.headers = header_provider();
        require(!run.headers.empty(), 5);
        require(run.headers.size() <= kHeaderLimit && run.headers.find(L'\0') == std::wstring::npos, 13);
    }
    // 11-14. The manifest; one that is not newer still verifies and is reported.
    publish_status(qor::update231::StatusKind::checking, update_phase::version_check, recovery_outcome::none, 0, 0);
    run.manifest_body = text_of(http_get(manifest_path(role, true), kManifestLimit, run.headers, nullptr, false));
    const VerifiedManifest published = verify_manifest(run.manifest_body, role, "0.0.0", 1, false);
    if (!newer(published.version, version) || published.sequence <= floor) {
        publish_status(qor::update231::StatusKind::current_kept, update_phase::version_check, recovery_outcome::none, 0,
                       last_http_status());
        ProgressWindow::close(run.window);
        return false;
    }
    // 15-16. The manifest for this program, and no step back from what was accepted before.
    const VerifiedManifest manifest = verify_manifest(run.manifest_body, role, version, floor, false);
    require(newer(manifest.version, version) && manifest.sequence > floor, 13);
    run.manifest = manifest;
    check_accepted_manifest(state, run.manifest_body, role, version, floor, manifest, false);
    // 17-18. The download.
    run.window->set_target_version(from_utf8(manifest.version));
    run.post(1, L"", 0, manifest.bytes);
    run.phase = update_phase::download;
    const ProgressCallback progress = [&](std::uint64_t received, std::uint64_t total) {
        require(total == manifest.bytes && received <= manifest.bytes, 13);
        run.post(1, L"", received, total);
    };
    const std::vector<std::uint8_t> body = http_get(manifest.path, manifest.bytes, run.headers, &progress, true);
    // 19. The bytes are the announced program.
    run.phase = update_phase::verification;
    run.post(2);
    require(body.size() == manifest.bytes && sha256_hex(body) == manifest.sha256, 13);
    require_executable_image(body.data(), body.size());
    // 20. The staging folder: new.exe, the staged copy of this program, the plan.
    run.phase = update_phase::recovery_preparation;
    run.post(3);
    const std::string nonce = to_utf8(random_nonce());
    require(is_nonce(nonce), 13);
    run.staging_folder = create_staging_folder(role, sid, nonce);
    run.staging_chain = pin_folder_chain(run.staging_folder);
    const std::wstring new_path = run.staging_folder + L"\\new.exe";
    write_new_file(new_path, body.data(), body.size());
    check_file_version(new_path, manifest);
    run.new_file = open_checked_file(new_path, GENERIC_READ, FILE_SHARE_READ);
    require(hash_file(run.new_file.get()) == manifest.sha256, 13);
    const std::wstring staged_path = run.staging_folder + L"\\" + std::wstring(file_name_of(program));
    {
        Handle copy = copy_to_new_file(run.program_file.get(), staged_path, 0);
        require(hash_file(copy.get()) == run.old_hash, 13);
    }
    run.staged_file = open_checked_file(staged_path, GENERIC_READ, FILE_SHARE_READ);
    require(hash_file(run.staged_file.get()) == run.old_hash, 13);
    UpdatePlan plan;
    plan.role = std::string(role);
    plan.current = std::string(version);
    plan.nonce = nonce;
    plan.old_hash = run.old_hash;
    plan.manifest = run.manifest_body;
    plan.arguments = to_utf8(arguments);
    plan.target = program;
    plan.parent_creation = process_creation_time(::GetCurrentProcess());
    plan.parent_pid = ::GetCurrentProcessId();
    plan.floor = floor;
    write_new_file(run.staging_folder + L"\\plan.json", build_plan(plan).dump());
    check_accepted_manifest(state, run.manifest_body, role, version, floor, manifest, true);
    const bool writable = probe_program_folder(program, nonce, sid);
    // 21. The worker, from the staged copy; elevated when the user may not
    // write beside the program.
    run.phase = update_phase::worker_start;
    run.post(4);
    run.apply_pipe = create_update_pipe(update_pipe_name(::GetCurrentProcessId(), role, nonce, false), sid);
    run.worker = start_worker(staged_path, ::GetCurrentProcessId(), nonce, !writable);
    check_started_worker(run.worker.get(), staged_path, run.staged_file.get(), run.old_hash);
    run.worker_started = true;
    // 22. The worker connects and is ready.
    run.phase = update_phase::worker_connection;
    run.post(5);
    accept_pipe_client(run.apply_pipe.get(), run.worker.get(), kWordTimeoutMs);
    check_pipe_client(run.apply_pipe.get(), ::GetProcessId(run.worker.get()));
    expect_word(run.apply_pipe.get(), run.worker.get(), kWordReady, role, version, manifest.version, run.worker_record);
    // 23. Nothing changed since it was checked.
    run.phase = update_phase::verification;
    const VerifiedManifest again = verify_manifest(run.manifest_body, role, version, floor, false);
    require(again.version == manifest.version && again.sequence == manifest.sequence && again.sha256 == manifest.sha256,
            13);
    require(hash_file(run.program_file.get()) == run.old_hash && hash_file(run.staged_file.get()) == run.old_hash &&
                hash_file(run.new_file.get()) == manifest.sha256,
            13);
    // 24. The hand-over.
    run.phase = update_phase::handover;
    std::uint32_t proceed = kWordProceed;
    pipe_word(run.apply_pipe.get(), run.worker.get(), &proceed, true, kWordTimeoutMs);
    expect_word(run.apply_pipe.get(), run.worker.get(), kWordAck, role, version, manifest.version, run.worker_record);
    // 25.
    publish_status(qor::update231::StatusKind::handed_over, update_phase::handover, recovery_outcome::none, 0,
                   last_http_status());
    ProgressWindow::close(run.window);
    return true;
}

}  // namespace

void check_started_worker(HANDLE worker, const std::wstring& staged_copy_path, HANDLE staged_copy,
                          std::string_view expected_sha256) {
    require(worker != nullptr && worker != INVALID_HANDLE_VALUE, 6);
    const DWORD worker_pid = ::GetProcessId(worker);
    require(worker_pid != 0 && worker_pid != ::GetCurrentProcessId(), 13);
    const DWORD wait = ::WaitForSingleObject(worker, 0);
    if (wait == WAIT_OBJECT_0) {
        DWORD exit_code = 0;
        if (!::GetExitCodeProcess(worker, &exit_code)) throw Failure(static_cast<int>(::GetLastError()));
        throw Failure(exit_code == 0 || exit_code == STILL_ACTIVE ? 1067 : static_cast<int>(exit_code));
    }
    if (wait == WAIT_FAILED) throw Failure(static_cast<int>(::GetLastError()));
    require(wait == WAIT_TIMEOUT, 1067);
    require(process_creation_time(worker) != 0, 13);
    require_same_session(worker_pid, ::GetCurrentProcessId());
    require(same_name(process_image_path(worker), staged_copy_path), 13);
    const Handle by_name = open_checked_file(staged_copy_path, GENERIC_READ, FILE_SHARE_READ);
    require(same_file(by_name.get(), staged_copy) && hash_file(staged_copy) == expected_sha256, 13);
}

bool startup220(std::string_view role, std::string_view version, std::uint64_t floor,
                const native220::HeaderProvider& headers) {
    StartupRun run;
    run.role = role;
    run.version = version;
    run.floor = floor;
    bool handed_over = false;
    try {
        handed_over = run_startup(run, headers);
    } catch (const http230::NoPublishedRelease&) {
        publish_status(qor::update231::StatusKind::none_published, update_phase::version_check, recovery_outcome::none,
                       0, kHttpNotFound);
    } catch (const Failure& failure) {
        handed_over = startup_failure(run, failure.code());
    } catch (...) {
        handed_over = startup_failure(run, 13);
    }
    try {
        ProgressWindow::close(run.window);
    } catch (...) {
        // No exception leaves the start-up flow; a window that does not close
        // ends with the process.
    }
    return handed_over;
}

}  // namespace vlupdate::core220

namespace vlupdate::native220 {

bool startup_update(std::string_view role, std::string_view version, std::uint64_t floor, HeaderProvider headers) {
    const HeaderProvider provider = std::move(headers);
    return core220::startup220(role, version, floor, provider);
}

}  // namespace vlupdate::native220
