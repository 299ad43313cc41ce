// The receiving half of folder transfer: the offer's admission, the manifest
// reassembled in order and checked by its SHA-256 before it is read, the new
// folder tree made before folder.accept, each file taken only as the next
// file entry of the manifest, and folder.complete once every file is saved.
// The answers to this host's own outgoing folder arrive here too.
#include <algorithm>

#include "files/file_messages.h"
#include "files/transfer_engine.h"
#include "foundation/base64.h"
#include "foundation/json_checks.h"

namespace qor::direct::files {
namespace {

using qor::Json;

constexpr std::wstring_view kManifestOrderRefused = L"잘못된 폴더 목록 순서 또는 크기를 거절했습니다.";
constexpr std::wstring_view kManifestRefused =
    L"폴더 목록·저장 경로를 안전하게 확인하지 못했습니다. 기존 파일·링크·공유 경로는 사용하지 않습니다.";
constexpr std::wstring_view kFolderPrepared =
    L"새 수신 폴더를 준비했습니다. 파일별 Windows 보안 확인과 SHA256 검증을 유지합니다.";
constexpr std::wstring_view kFolderReceived = L"폴더 수신을 완료했습니다. 받은 파일은 자동 실행하지 않습니다.";
constexpr std::wstring_view kFolderFilesGoing =
    L"폴더의 파일을 순서대로 전송합니다. 각 파일은 Windows 보안 확인 후 저장됩니다.";
constexpr std::wstring_view kFolderSent = L"폴더 전송과 모든 파일의 SHA256·Windows 보안 확인을 완료했습니다.";

// Gives the first file at or after `index`, or entries.size() when no file is left. For directory,
// directory, file, index 0 gives 2 and index 3 stays 3.
std::size_t skip_directories(const FolderManifest& manifest, std::size_t index) {
    while (index < manifest.entries.size() && manifest.entries[index].directory) ++index;
    return index;
}

// "a/b/c.txt" gives "c.txt", and a path without a slash comes back whole. The result points into
// `path`, which must stay alive.
std::string_view last_segment(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

void TransferEngine::receive_folder(const Json& message, bool direct) {
    if (!folder_enabled_ || !validate_file_message(message, session_)) return;
    const std::string_view kind = text_member(message, "kind");
    const std::string id(text_member(message, "id"));
    const std::string_view sha256 = text_member(message, "sha256");
    // These three kinds come from a sender and concern folder_in_; what passes them by is an
    // answer and must match folder_out_ by id and digest.
    if (kind == "folder.offer") return receive_folder_offer(message, direct);
    if (kind == "folder.manifest") return receive_folder_manifest(message);
    if (kind == "folder.finish") return receive_folder_finish(message);
    // The receiver's answers to the folder this host sends.
    if (!folder_out_ || folder_out_->id != id || sha256 != folder_out_->manifest_digest) return;
    // The state check makes answers count once: a repeated or early accept fits neither branch and
    // cannot restart the file step.
    if (kind == "folder.accept" && folder_out_->state == FolderSendState::awaiting_accept) {
        folder_out_->state = FolderSendState::files;
        folder_out_->last_activity = now();
        set_status(std::wstring(kFolderFilesGoing));
    } else if (kind == "folder.complete" && folder_out_->state == FolderSendState::finishing) {
        // The route is forgotten first because the id lives in the object that reset() destroys.
        forget_route(folder_out_->id);
        folder_out_.reset();
        set_status(std::wstring(kFolderSent));
    }
}

void TransferEngine::receive_folder_offer(const Json& message, bool direct) {
    const std::string id(text_member(message, "id"));
    // A repeat of the offer already held is dropped without an answer, since a file.cancel for
    // this id would speak against the folder in progress.
    if (folder_in_ && folder_in_->id == id) return;
    const std::uint64_t t = now();
    // The flag tells "no offer yet" from an offer taken at time 0. A clock that went backwards
    // counts as too soon; without the `t >=` test the unsigned subtraction would wrap to a huge
    // gap.
    const bool spaced = !last_folder_offer_valid_ ||
                        (t >= last_folder_offer_ && t - last_folder_offer_ >= offer_spacing_ms);
    if (!folder_ports_.receives || !engine_idle_for_folder() || !spaced) {
        answer_offer(Json{{"kind", "file.cancel"}, {"id", id}, {"reason", "folder_busy"}});
        return;
    }
    auto folder = std::make_unique<FolderIn230>();
    folder->id = id;
    folder->session = session_;
    folder->name = std::string(text_member(message, "name"));
    folder->digest = std::string(text_member(message, "sha256"));
    folder->expected_bytes = static_cast<std::uint64_t>(message.get("manifestBytes").number_or(0));
    folder->direct = direct;
    folder->last_activity = t;
    // One allocation is enough, as receive_folder_manifest refuses bytes beyond expected_bytes.
    folder->manifest_buffer.reserve(static_cast<std::size_t>(folder->expected_bytes));
    folder_in_ = std::move(folder);
    // Set just for offers that were taken, so refused ones do not push the next chance further
    // away.
    last_folder_offer_ = t;
    last_folder_offer_valid_ = true;
}

void TransferEngine::receive_folder_manifest(const Json& message) {
    if (!folder_in_ || folder_in_->id != text_member(message, "id") || folder_in_->accepted) return;
    FolderIn230& folder = *folder_in_;
    const std::string bytes = qor::base64_decode_canonical(text_member(message, "data"));
    const auto offset = static_cast<std::uint64_t>(message.get("offset").number_or(0));
    // The offset must equal the bytes already held, so a gap, repeat or swap ends the transfer.
    // With 100 expected and 64 held, the next chunk must start at 64 and bring 1 to 36 bytes. The
    // subtraction cannot wrap, because the buffer never outgrows expected_bytes.
    if (bytes.empty() || offset != folder.manifest_buffer.size() ||
        bytes.size() > folder.expected_bytes - folder.manifest_buffer.size()) {
        cancel_all(true);
        set_status(std::wstring(kManifestOrderRefused));
        return;
    }
    folder.manifest_buffer += bytes;
    folder.last_activity = now();
    if (folder.manifest_buffer.size() < folder.expected_bytes) return;

    // The digest is of the bytes that arrived, checked before they are read.
    std::unique_ptr<Sha256State> digest = receive_ports_.make_digest ? receive_ports_.make_digest() : nullptr;
    // The order matters: digest, then parsing, then the root against the offered name, and
    // creation last, so a refused manifest creates nothing on disk.
    const bool good = digest && folder_manifest_sha256(folder.manifest_buffer, *digest) == folder.digest &&
                      parse_folder_manifest(folder.manifest_buffer, folder.manifest, folder_ports_.compare) &&
                      folder.manifest.root == folder.name && folder_ports_.create && folder_ports_.create(folder);
    // Compares addresses without reading `folder`, which may be gone if the engine's state changed
    // while the ports ran.
    if (!good || folder_in_.get() != &folder) {
        cancel_all(true);
        set_status(std::wstring(kManifestRefused));
        return;
    }
    folder.accepted = true;
    // The accept is not sent here but by folder_receiving_duties, which tries again on later ticks
    // until the send succeeds.
    folder.accept_pending = true;
    folder.next_entry = skip_directories(folder.manifest, 0);
    receive_folder_ = folder.folder_path;
    set_status(std::wstring(kFolderPrepared));
    if (callbacks_.show_window) callbacks_.show_window();
}

void TransferEngine::receive_folder_finish(const Json& message) {
    if (!folder_in_ || folder_in_->id != text_member(message, "id") || !folder_in_->accepted) return;
    FolderIn230* folder = folder_in_.get();
    if (text_member(message, "sha256") != folder->digest) return;
    const Json complete{{"kind", "folder.complete"}, {"id", folder->id}, {"sha256", folder->digest}};
    // folder_in_ is kept after the end for this case: if the first folder.complete was lost, the
    // sender repeats its finish and gets the same answer.
    if (folder->finished) {
        send_folder_message(complete, folder->session, folder->direct);
        return;
    }
    // A finish that comes while the last file is still being checked waits
    // for the sender's next one.
    if (folder->files_done != folder->manifest.files || incoming_ || save_.running() || completion_) return;
    // A failed send leaves `finished` false, so the next finish tries again. The address is
    // checked because the folder may have been replaced during the send.
    if (!send_folder_message(complete, folder->session, folder->direct) || folder_in_.get() != folder) return;
    folder->finished = true;
    folder->pins.reset();
    // Swapping with an empty string gives the memory back, which clear() need not do. The id and
    // digest stay for repeated finishes.
    std::string().swap(folder->manifest_buffer);
    set_status(std::wstring(kFolderReceived));
}

// Answers true when the incoming folder was given up this tick.
bool TransferEngine::folder_receiving_duties() {
    if (!folder_in_ || folder_in_->finished) return false;
    FolderIn230* folder = folder_in_.get();
    const std::uint64_t t = now();
    // The idle clock is judged only while no file is arriving, being saved or completing, so a
    // long save does not time the folder out. `t >` keeps the subtraction from wrapping.
    if (!incoming_ && !save_.running() && !completion_ && t > folder->last_activity &&
        t - folder->last_activity > idle_timeout_ms) {
        folder_timed_out();
        return true;
    }
    // Read left to right: nothing is sent unless an accept is due, and the flag is cleared only
    // after a successful send with the same folder still in place.
    if (folder->accepted && folder->accept_pending &&
        send_folder_message(Json{{"kind", "folder.accept"}, {"id", folder->id}, {"sha256", folder->digest}},
                            folder->session, folder->direct) &&
        folder_in_.get() == folder) {
        folder->accept_pending = false;
    }
    return false;
}

// An offer carrying the folder members: only the next file entry of the
// folder being received.
void TransferEngine::receive_folder_entry(const Json& message) {
    const std::string id(text_member(message, "id"));
    const FolderEntry* entry = nullptr;
    std::size_t index = 0;
    if (folder_enabled_ && validate_file_message(message, session_) && folder_in_ && folder_in_->accepted &&
        !folder_in_->finished && !folder_in_->accept_pending && text_member(message, "folderId") == folder_in_->id) {
        index = folder_in_->next_entry;
        // The default -1 equals no index, so a missing member is refused; the size below works the
        // same way. Comparing as doubles also refuses a fraction such as 2.5.
        const double offered_index = message.get("folderEntry").number_or(-1);
        if (index < folder_in_->manifest.entries.size() && offered_index == static_cast<double>(index)) {
            const FolderEntry& candidate = folder_in_->manifest.entries[index];
            // The offer names just the last part of the path. The directory comes from the
            // manifest entry, which is what open_incoming is given.
            if (!candidate.directory && message.get("size").number_or(-1) == static_cast<double>(candidate.size) &&
                last_segment(candidate.path) == text_member(message, "name")) {
                entry = &candidate;
            }
        }
    }
    // next_entry does not move on a refusal, so a correct offer for the same entry can still
    // follow.
    if (!entry) {
        answer_offer(Json{{"kind", "file.cancel"}, {"id", id}, {"reason", "folder_entry_invalid"}});
        return;
    }
    if (prompt_open_ || save_.running() || incoming_ || completion_) {
        answer_offer(Json{{"kind", "file.cancel"}, {"id", id}});
        return;
    }
    // Held while open_incoming runs, so another folder entry or a new folder is turned away in the
    // meantime.
    prompt_open_ = true;
    prompt_id_ = id;
    ++prompt_generation_;
    // Copies, because session_ and the generation may change before open_incoming returns.
    const std::string session = session_;
    const std::uint64_t generation = prompt_generation_;
    open_incoming(id, std::string(text_member(message, "name")), entry->size, message.contains("flowVersion"), now(),
                  entry, index);
    // The id is cleared only if it still belongs to this prompt; a later one keeps its own.
    if (prompt_id_ == id && prompt_generation_ == generation && session_ == session) prompt_id_.clear();
    prompt_open_ = false;
}

void TransferEngine::folder_file_saved(const FileState& file) {
    // Requiring the file to be the next entry also prevents double counting: once next_entry has
    // moved on, the same file no longer matches.
    if (!folder_in_ || folder_in_->finished || file.folder_id != folder_in_->id ||
        file.folder_entry != folder_in_->next_entry) {
        return;
    }
    ++folder_in_->files_done;
    // For file, directory, file, saving entry 0 moves straight to 2. Directories have no offer of
    // their own, as the tree already exists.
    folder_in_->next_entry = skip_directories(folder_in_->manifest, folder_in_->next_entry + 1);
    folder_in_->last_activity = now();
}

}  // namespace qor::direct::files
