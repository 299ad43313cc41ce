// The sending half of folder transfer: the folder walked and checked whole
// before anything is sent, then folder.offer, the manifest in chunks, the
// receiver's folder.accept, the files one by one through the ordinary file
// flow in manifest order, and folder.finish until folder.complete.
#include <algorithm>

#include "files/file_messages.h"
#include "files/local_paths.h"
#include "files/safe_names.h"
#include "files/transfer_engine.h"
#include "foundation/base64.h"
#include "foundation/json_checks.h"

namespace qor::direct::files {
namespace {

using qor::Json;

// The least gap between two folder.finish messages while folder.complete is awaited.
constexpr std::uint64_t kFinishSpacingMs = 1000;

constexpr std::wstring_view kFolderUnsupported =
    L"폴더 전송은 양쪽 호스트·뷰어와 서버의 폴더 전송 지원 버전이 필요합니다. 기존 파일 전송은 계속 사용할 수 "
    L"있습니다.";
constexpr std::wstring_view kFolderNotIdle = L"진행 중인 전송을 마친 뒤 폴더 한 개를 끌어 놓아 주세요.";
constexpr std::wstring_view kFolderUnchecked = L"폴더의 이름·상대 경로·항목 구성을 안전하게 확인하지 못했습니다.";
constexpr std::wstring_view kFolderManifestTooLarge =
    L"폴더 목록 정보가 64 KiB 한도를 초과합니다. 더 작은 폴더로 나눠 주세요.";
constexpr std::wstring_view kFolderDigestFailed = L"폴더 목록의 SHA256을 준비하지 못했습니다.";
constexpr std::wstring_view kFolderReady = L"폴더 목록을 확인하고 순서대로 전송할 준비 중입니다.";
constexpr std::wstring_view kFolderChanged = L"지원 상태가 변경되어 이번 폴더를 추가하지 않았습니다.";
constexpr std::wstring_view kFolderTimedOut = L"폴더 전송 응답 시간이 초과됐습니다. 이미 저장한 파일은 보존합니다.";

}  // namespace

void TransferEngine::set_folder_ports(FolderPorts ports) { folder_ports_ = std::move(ports); }

// --- preparing ---

bool TransferEngine::engine_idle_for_folder() const {
    // Looks at both directions, as one folder at a time may move and ordinary files must be done
    // first. prepare_folder and receive_folder_offer share this rule.
    return !folder_active() && !outgoing_ && queue_.empty() && !offer_in_progress_ && !incoming_ && !prompt_open_ &&
           !save_.running() && !completion_;
}

// Asked before and after the walk with the session and epoch noted at the start, so a change of
// route in between is noticed.
bool TransferEngine::folder_prepare_still_valid(const std::string& session, std::uint64_t epoch, bool from_drop) {
    return add_files_still_valid(session, epoch, from_drop) && folder_enabled_;
}

// The folder is built in a local object and reaches folder_out_ only at the end, so an early
// return drops it with everything collected and leaves the engine as it was.
void TransferEngine::prepare_folder(const std::wstring& path, bool from_drop) {
    const auto show = [&](std::wstring_view text) {
        set_status(std::wstring(text));
        if (callbacks_.show_window) callbacks_.show_window();
    };
    if (!folder_enabled_) return show(kFolderUnsupported);
    if (!folder_ports_.receives || !engine_idle_for_folder()) return show(kFolderNotIdle);
    const std::string session = session_;
    const std::uint64_t epoch = route_epoch_;
    if (!folder_prepare_still_valid(session, epoch, from_drop)) return;

    auto folder = std::make_unique<FolderOut230>();
    // Without the port the id is empty and fails the 32-digit check below.
    folder->id = folder_ports_.new_id ? folder_ports_.new_id() : std::string();
    folder->session = session;
    folder->route_epoch = epoch;
    folder->direct = direct_;
    folder->last_activity = now();
    // A drive's root has no last component, so it never passes the name rule.
    folder->manifest.root = wide_to_utf8(last_component(path));
    std::wstring error;
    // The id and root name are checked before enumerate, so a bad name costs no disk walk. The
    // limits come last because they need the filled manifest.
    if (!qor::is_lower_hex(folder->id, 32) || !safe_path_name(folder->manifest.root) || !folder_ports_.enumerate ||
        !folder_ports_.enumerate(path, *folder, error) ||
        !check_folder_manifest_limits(folder->manifest, folder_ports_.compare)) {
        // The port's own error text, when there is one, is shown in place of the general one.
        return show(error.empty() ? kFolderUnchecked : std::wstring_view(error));
    }
    folder->manifest_text = build_folder_manifest(folder->manifest);
    // Measured on the built text, since the limit is on the bytes sent and not on the number of
    // entries. Exactly the maximum still passes.
    if (folder->manifest_text.size() > max_folder_manifest_bytes) return show(kFolderManifestTooLarge);
    std::unique_ptr<Sha256State> digest = receive_ports_.make_digest ? receive_ports_.make_digest() : nullptr;
    // A missing digest port yields an empty string, which the length check below turns into a
    // refusal.
    folder->manifest_digest = digest ? folder_manifest_sha256(folder->manifest_text, *digest) : std::string();
    if (!qor::is_lower_hex(folder->manifest_digest, 64)) return show(kFolderDigestFailed);

    // The walk ran on this thread, but a file of it may have taken long to open.
    if (!folder_prepare_still_valid(session, epoch, from_drop) || !engine_idle_for_folder()) {
        return show(kFolderChanged);
    }
    // Must come before the move, which empties `folder`. forget_route undoes it when the folder
    // completes or is released.
    record_route(folder->id, folder->direct);
    folder_out_ = std::move(folder);
    show(kFolderReady);
}

// --- messages of both sides ---

bool TransferEngine::send_folder_message(Json message, const std::string& session, bool direct) {
    const std::string kind(text_member(message, "kind"));
    const std::string id(text_member(message, "id"));
    // A cancel may leave even when transfers are not allowed, so the peer can still be told; it
    // does need a session and an available route.
    if (session_.empty() || (!can_transfer() && kind != "file.cancel") || !route_available_) return false;
    // The caller passes the folder's own session, so a folder from an earlier session cannot speak
    // in the current one.
    if (session != session_) return false;
    if (kind != "file.cancel") {
        // Apart from a cancel, a message must name a folder the engine holds in either direction.
        const bool ours = (folder_out_ && folder_out_->id == id) || (folder_in_ && folder_in_->id == id);
        if (!folder_enabled_ || !ours) return false;
    }
    message["session"] = Json(session);
    return callbacks_.send ? callbacks_.send(message, direct) : false;
}

// The folder named directly, or through one of its files that is moving.
bool TransferEngine::folder_names(const std::string& id) const {
    const auto file_of = [&](const std::unique_ptr<FileState>& file, const std::string& folder_id) {
        return file && file->transfer_id == id && file->folder_id == folder_id;
    };
    if (folder_out_ && (folder_out_->id == id || file_of(outgoing_, folder_out_->id))) return true;
    // The file may be in one of two places: still arriving in incoming_, or already handed to
    // save_. save_.names(id) is tested before save_.file() is read. A finished folder matches
    // nothing here.
    return folder_in_ && !folder_in_->finished &&
           (folder_in_->id == id || file_of(incoming_, folder_in_->id) ||
            (save_.names(id) && save_.file()->folder_id == folder_in_->id));
}

// Needs the ids and sessions, so it has to run before release_folders. A cancel that cannot be
// sent is not tried again.
void TransferEngine::notify_folders() {
    if (folder_out_) {
        send_folder_message(Json{{"kind", "file.cancel"}, {"id", folder_out_->id}}, folder_out_->session,
                            folder_out_->direct);
    }
    if (folder_in_ && !folder_in_->finished) {
        send_folder_message(Json{{"kind", "file.cancel"}, {"id", folder_in_->id}}, folder_in_->session,
                            folder_in_->direct);
    }
}

// Closes the pinned folders and every file still waiting in the folder.
void TransferEngine::release_folders() {
    if (folder_out_) forget_route(folder_out_->id);
    folder_out_.reset();
    // A finished incoming folder stays, because receive_folder_finish needs its id and digest to
    // answer a repeated finish.
    if (folder_in_ && !folder_in_->finished) {
        forget_route(folder_in_->id);
        folder_in_.reset();
    }
}

// --- the pump's folder step ---

// A folder either side left unanswered too long ends as a whole, told.
void TransferEngine::folder_timed_out() {
    cancel_all(true);
    set_status(std::wstring(kFolderTimedOut));
}

// Each call does the receiving duties first and then at most one step of the outgoing folder, so a
// long manifest is spread over many ticks.
void TransferEngine::send_folder() {
    if (folder_receiving_duties() || !folder_out_) return;
    FolderOut230* folder = folder_out_.get();
    // A folder belongs to the session and route epoch it was prepared under; once either has
    // changed it is cancelled rather than continued.
    if (folder->session != session_ || folder->route_epoch != route_epoch_) {
        cancel_all(true);
        return;
    }
    const std::uint64_t t = now();
    // Not judged while a file is going out, since last_activity is not renewed here during a long
    // file.
    if (!outgoing_ && t > folder->last_activity && t - folder->last_activity > idle_timeout_ms) {
        folder_timed_out();
        return;
    }
    // Waits for the next tick while too much is queued. Without the callback the backlog is
    // unknown, so nothing is sent.
    if (!callbacks_.queued_bytes || callbacks_.queued_bytes(folder->direct) > pause_above_queued_bytes) return;
    // A step counts only when its message left and the folder is still the one sent.
    const auto sent = [&](Json message) {
        // The send may lead to the folder being released, so the address is compared before the
        // callers write to `folder` again.
        return send_folder_message(std::move(message), folder->session, folder->direct) && folder_out_.get() == folder;
    };
    switch (folder->state) {
    case FolderSendState::offer:
        if (sent(Json{{"kind", "folder.offer"},
                      {"id", folder->id},
                      {"name", folder->manifest.root},
                      {"manifestBytes", static_cast<double>(folder->manifest_text.size())},
                      {"sha256", folder->manifest_digest},
                      {"folderVersion", 1}})) {
            folder->state = FolderSendState::manifest;
            folder->last_activity = now();
        }
        return;
    case FolderSendState::manifest: {
        // A text of two and a half chunks leaves as full, full, half; min() shortens the last.
        const std::size_t n = std::min(max_chunk_bytes, folder->manifest_text.size() - folder->manifest_offset);
        const std::string_view chunk = std::string_view(folder->manifest_text).substr(folder->manifest_offset, n);
        if (sent(Json{{"kind", "folder.manifest"},
                      {"id", folder->id},
                      {"offset", static_cast<double>(folder->manifest_offset)},
                      {"data", qor::base64_encode_bytes(chunk)}})) {
            // Moves on only after a successful send. A failed chunk is tried again at the same
            // offset, which is the one offset the receiver will take.
            folder->manifest_offset += n;
            folder->last_activity = now();
            if (folder->manifest_offset == folder->manifest_text.size()) {
                folder->state = FolderSendState::awaiting_accept;
            }
        }
        return;
    }
    // receive_folder moves the state on when folder.accept arrives; without it the idle check
    // above ends the wait.
    case FolderSendState::awaiting_accept: return;
    case FolderSendState::files:
        // The next file is handed over once the ordinary flow is empty, which keeps the manifest
        // order the receiver insists on.
        if (outgoing_ || !queue_.empty() || offer_in_progress_) return;
        if (!folder->file_queue.empty()) {
            queue_.push_back(std::move(folder->file_queue.front()));
            folder->file_queue.pop_front();
            folder->last_activity = now();
            return;
        }
        folder->state = FolderSendState::finishing;
        folder->last_activity = now();
        [[fallthrough]];
    case FolderSendState::finishing:
        // 0 means no finish has been sent yet. After one at 5000, a tick at 5999 waits and one at
        // 6000 sends again.
        if (folder->last_finish == 0 || (t >= folder->last_finish && t - folder->last_finish >= kFinishSpacingMs)) {
            if (sent(Json{{"kind", "folder.finish"}, {"id", folder->id}, {"sha256", folder->manifest_digest}})) {
                // At least 1, so that a clock reading 0 is not taken for "not sent yet".
                // last_activity is left alone, so unanswered repeats still run into the idle
                // timeout.
                folder->last_finish = std::max<std::uint64_t>(now(), 1);
            }
        }
        return;
    }
}

}  // namespace qor::direct::files
