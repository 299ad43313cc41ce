#include "update/update_staging_win.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "update/manifest_verify_win.h"
#include "update/strict_json.h"
#include "update/update_failure.h"
#include "update/update_pipes_win.h"
#include "update/update_process_win.h"
#include "update/update_roles.h"
#include "update/update_security_win.h"
#include "update/update_text.h"

namespace vlupdate::core220 {

namespace {

using native220::Failure;

constexpr std::size_t kAppliedLimit = 4096;

std::wstring own_user_sid() {
    Handle token = open_process_token(::GetCurrentProcess(), TOKEN_QUERY);
    return token_user_sid(token.get());
}

std::string payload_of(std::string_view envelope) {
    const nlohmann::json outer = strict220(envelope, kEnvelopeLimit);
    const std::string payload = outer.at("payload").get<std::string>();
    require(!payload.empty() && payload.size() <= kEnvelopeLimit && payload.find('\0') == std::string::npos, 13);
    return payload;
}

bool folder_exists(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::wstring prepare_state_folder(std::string_view role, const std::wstring& user_sid) {
    const std::wstring full = state_folder(role, nullptr);
    std::wstring base(parent_of(parent_of(parent_of(full))));
    FolderChain base_chain = pin_folder_chain(base);
    std::wstring path = base;
    for (const std::wstring& component : {std::wstring(L"VelnorRemoteSupportUpdates"), from_utf8(role),
                                          std::wstring(L"windows-x64")}) {
        path += L"\\" + component;
        create_private_folder(path, user_sid, true);
        require_private_folder(path, user_sid);
    }
    return path;
}

std::wstring create_staging_folder(std::string_view role, const std::wstring& user_sid, std::string_view nonce) {
    require(is_nonce(nonce), 13);
    const std::wstring folder = prepare_state_folder(role, user_sid) + L"\\" + from_utf8(nonce);
    create_private_folder(folder, user_sid, false);
    require_private_folder(folder, user_sid);
    return folder;
}

void write_failure_files(const std::wstring& staging_folder, const FailureRecord& record, const std::wstring& user_sid,
                         HANDLE token) {
    if (!record.valid()) return;
    const std::wstring sid = user_sid.empty() ? own_user_sid() : user_sid;
    if (!staging_folder.empty()) {
        require(is_nonce(to_utf8(file_name_of(staging_folder))), 13);
        require_private_folder(staging_folder, sid);
        FolderChain chain = pin_folder_chain(staging_folder);
        const wchar_t* name = record.origin == 2 ? L"\\failure-helper.json" : L"\\failure-parent.json";
        write_file_atomic(staging_folder + name, build_failure_record(record).dump());
    }
    write_last_failure(record, token, sid);
}

void write_last_failure(const FailureRecord& record, HANDLE token, const std::wstring& user_sid) {
    if (!record.valid()) return;
    const std::wstring sid = user_sid.empty() ? own_user_sid() : user_sid;
    const std::wstring folder = state_folder(record.role, token);
    require_private_folder(folder, sid);
    FolderChain chain = pin_folder_chain(folder);
    write_file_atomic(folder + L"\\last-failure.json", build_failure_record(record).dump());
}

std::optional<FailureRecord> read_worker_failure(const std::wstring& staging_folder, const FailureRecord& expected) {
    if (staging_folder.empty()) return std::nullopt;
    try {
        const std::string text = read_bounded_file(staging_folder + L"\\failure-helper.json", kFailureFileLimit);
        return parse_failure_record(text, expected.role, expected.current_version, expected.target_version);
    } catch (...) {
        // Any problem reading it means there is no worker record.
        return std::nullopt;
    }
}

void check_accepted_manifest(const std::wstring& state_folder, std::string_view envelope, std::string_view role,
                             std::string_view current_version, std::uint64_t floor, const VerifiedManifest& manifest,
                             bool commit) {
    const std::wstring path = state_folder + L"\\accepted-manifest.json";
    if (!path_absent(path)) {
        const std::string stored_text = read_bounded_file(path, kEnvelopeLimit);
        const VerifiedManifest stored = verify_manifest(stored_text, role, "0.0.0", 1, true);
        require(manifest.sequence >= stored.sequence &&
                    parse_version(manifest.version) >= parse_version(stored.version),
                13);
        if (manifest.sequence == stored.sequence) {
            const std::string ours = payload_of(envelope);
            const std::string theirs = payload_of(stored_text);
            require(sha256(ours.data(), ours.size()) == sha256(theirs.data(), theirs.size()), 13);
        }
    }
    require(manifest.sequence >= floor && parse_version(manifest.version) >= parse_version(current_version), 13);
    if (commit) write_file_atomic(path, envelope);
}

void cleanup_staging_folder(const std::wstring& staging_folder, std::string_view role, std::string_view version,
                            const ReleaseCheck& release_check) {
    // 1. Where it is and what it is called.
    require(same_name(parent_of(staging_folder), state_folder(role, nullptr)), 13);
    const std::string nonce = to_utf8(file_name_of(staging_folder));
    require(is_nonce(nonce), 13);

    // 2. Ours, and held in place.
    const std::wstring sid = own_user_sid();
    require_private_folder(staging_folder, sid);
    FolderChain chain = pin_folder_chain(staging_folder);
    // A removal cut short after the files went (the folder could not be
    // opened for deletion then) is finished now.
    bool empty = false;
    try {
        empty = list_folder(staging_folder, {}).empty();
    } catch (const Failure&) {
    }
    if (empty) {
        remove_empty_folder(staging_folder, chain, sid, false);
        return;
    }

    // 3. An attempt on exactly the running program. A completed one installed
    // it; after a failed one it is one whole version, the old or the new, so
    // no rollback copy is still needed.
    const UpdatePlan plan = load_plan(staging_folder, role);
    const std::wstring program = own_program_path();
    require(same_name(plan.target, program), 13);
    const VerifiedManifest manifest = verify_manifest(plan.manifest, role, "0.0.0", 1, true);
    const bool completed = !path_absent(staging_folder + L"\\applied.json");
    const std::string running_hash = hash_path(program);
    if (completed) {
        require(manifest.version == version && running_hash == manifest.sha256, 13);
    } else {
        require(running_hash == plan.old_hash || running_hash == manifest.sha256, 13);
    }

    // 4. The worker recorded the completed update and finished with 0; after
    // a failed attempt, no process runs the worker's copy any more.
    const std::wstring program_name(file_name_of(plan.target));
    const std::wstring worker_copy = staging_folder + L"\\" + program_name;
    std::function<void()> worker_finished;
    if (completed) {
        const nlohmann::json applied =
            strict220(read_bounded_file(staging_folder + L"\\applied.json", kAppliedLimit), kAppliedLimit);
        require(applied.is_object() && applied.size() == 7, 13);
        require(read_unsigned(applied.at("schema")) == 2 && applied.at("role") == role &&
                    applied.at("version") == manifest.version && applied.at("sha256") == manifest.sha256 &&
                    applied.at("nonce") == nonce,
                13);
        const std::uint64_t helper_pid = read_unsigned(applied.at("helperPid"));
        const std::uint64_t helper_creation = read_unsigned(applied.at("helperCreation"));
        require(helper_pid >= 1 && helper_pid <= std::numeric_limits<DWORD>::max() && helper_creation != 0, 13);
        worker_finished = [=] { require_helper_finished(static_cast<DWORD>(helper_pid), helper_creation); };
    } else {
        worker_finished = [&] { require_image_not_running(worker_copy, ::GetTickCount64()); };
    }
    worker_finished();

    // 5. Nothing but the attempt's own files; a failed attempt left its
    // failure record.
    const std::vector<std::wstring> allowed = {program_name,    L"new.exe",
                                               L"plan.json",    L"applied.json",
                                               L"failure-helper.json", L"failure-parent.json"};
    const std::vector<std::wstring> listing = list_folder(staging_folder, allowed);
    const auto listed = [&](const wchar_t* name) { return std::find(listing.begin(), listing.end(), name) != listing.end(); };
    require(listed(L"plan.json"), 13);
    bool recorded = false;
    for (const wchar_t* name : {L"failure-helper.json", L"failure-parent.json"}) {
        if (!listed(name)) continue;
        const std::string text = read_bounded_file(staging_folder + L"\\" + name, kFailureFileLimit);
        require(parse_failure_record(text, role, plan.current, manifest.version).has_value(), 13);
        recorded = true;
    }
    require(completed || recorded, 13);

    // 6. A rollback folder left beside the program goes first.
    const std::wstring rollback = rollback_folder_name(plan.target, nonce);
    if (folder_exists(rollback)) {
        require_private_folder(rollback, sid);
        FolderChain rollback_chain = pin_folder_chain(rollback);
        const std::vector<std::wstring> rollback_allowed = {L"replacement.exe", L"previous.exe", L"original-copy.exe",
                                                            L"failed.exe"};
        const std::vector<std::wstring> entries = list_folder(rollback, rollback_allowed);
        std::vector<Handle> files;
        for (const std::wstring& name : entries) {
            Handle file = open_checked_file(rollback + L"\\" + name, GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE);
            const bool old = name == L"previous.exe" || name == L"original-copy.exe";
            require(hash_file(file.get()) == (old ? plan.old_hash : manifest.sha256), 13);
            files.push_back(std::move(file));
        }
        require(list_folder(rollback, rollback_allowed) == entries, 13);
        worker_finished();
        for (const Handle& file : files) delete_on_close(file.get());
        files.clear();
        remove_empty_folder(rollback, rollback_chain, sid, false);
    }

    // 7. Unchanged, finished, and released by the caller.
    require(list_folder(staging_folder, allowed) == listing, 13);
    worker_finished();
    require(release_check && release_check(staging_folder), 170);

    // 8. The files, each through a checked handle.
    delete_file_checked(worker_copy, plan.old_hash);
    delete_file_checked(staging_folder + L"\\new.exe", manifest.sha256);
    delete_file_checked(staging_folder + L"\\failure-helper.json", "");
    delete_file_checked(staging_folder + L"\\failure-parent.json", "");
    delete_file_checked(staging_folder + L"\\applied.json", "");
    delete_file_checked(staging_folder + L"\\plan.json", "");

    // 9. The folder itself.
    remove_empty_folder(staging_folder, chain, sid, false);
}

bool probe_program_folder(const std::wstring& program_path, std::string_view nonce, const std::wstring& user_sid) {
    require(is_nonce(nonce), 13);
    const std::wstring folder = probe_folder_name(program_path, nonce);
    try {
        create_private_folder(folder, user_sid, false);
    } catch (const Failure& failure) {
        if (failure.code() == ERROR_ACCESS_DENIED) return false;
        throw;
    }
    require_private_folder(folder, user_sid);
    FolderChain chain = pin_folder_chain(folder);
    require(list_folder(folder, {}).empty(), 13);
    remove_empty_folder(folder, chain, user_sid, false);
    return true;
}

}  // namespace vlupdate::core220
