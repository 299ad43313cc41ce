// The receiving half of the transfer engine: admission of the operator's
// offers, the temporary file with its flow messages, the checks at the
// finish, the save on its own thread and the completion that follows.
#include <algorithm>

#include "files/file_messages.h"
#include "files/safe_names.h"
#include "files/transfer_engine.h"
#include "foundation/base64.h"
#include "foundation/json_checks.h"

namespace qor::direct::files {
namespace {

using qor::Json;

// Takes a peer's file from its offer to the saved file and the file.complete that confirms it.
// receive_offer admits or refuses, open_incoming makes the temporary file, on_chunk writes and
// hashes it, and on_finish compares the digests and hands it to a save job; collect_save then
// commits or drops it. The file lives in incoming_ first and in save_ next, and completion_ holds
// the confirmation after that; while one of the three is taken a plain offer is refused. send_flow
// sends accept, acknowledgements and completion, and may be called again after a send that failed.
constexpr std::uint64_t kVerifyingSpacingMs = 1000;
// A completion that cannot be sent is tried for this long and then given up; the saved file stays.
constexpr std::uint64_t kCompletionHoldMs = 120000;
constexpr std::size_t kRecentReceivedNames = 3;

constexpr std::wstring_view kChunkRefused = L"잘못된 파일 조각을 거절했습니다.";
constexpr std::wstring_view kChunkEncodingRefused = L"잘못된 파일 조각 인코딩을 거절했습니다.";
constexpr std::wstring_view kWriteFailed = L"파일 저장에 실패하여 미완료 파일을 폐기했습니다.";
constexpr std::wstring_view kFinishFailed = L"파일 검증·저장을 완료하지 못했습니다. 기존 파일은 덮어쓰지 않았습니다.";
constexpr std::wstring_view kCompletionUndelivered =
    L"파일 저장은 완료됐지만 상대방에 완료 응답을 전달하지 못했습니다. 받은 파일은 보존합니다.";
constexpr std::wstring_view kCompleted = L"파일 저장·Windows 보안 확인·최종 SHA256 일치 완료 · 자동 실행하지 않습니다.";
constexpr wchar_t kOfficialMatched[] = L" · 공식 배포정보 일치";

}  // namespace

void TransferEngine::set_receive_ports(ReceivePorts ports) { receive_ports_ = std::move(ports); }

// A prompt holds only while session, generation and id are still those of the engine. The id is
// cleared once an offer is dealt with, so an empty one must not count as a match.
bool TransferEngine::offer_prompt_still_valid(const OfferPrompt& prompt) const {
    return can_transfer() && !prompt.id.empty() && prompt.session == session_ &&
           prompt.generation == prompt_generation_ && prompt.id == prompt_id_;
}

bool TransferEngine::is_receiving(const std::string& id) const {
    return (incoming_ && incoming_->transfer_id == id) || save_.names(id);
}

// --- admission ---

void TransferEngine::receive_offer(const Json& message) {
    const std::string id(text_member(message, "id"));
    const std::string* name = message.get("name").string_ptr();
    const Json& size_value = message.get("size");
    // A malformed offer gets no answer. The size need only be a whole number here, so that one
    // over the limit reaches the check below and is refused with a status.
    if (!name || !safe_file_name(*name) || !is_whole_count(size_value)) {
        return;
    }
    const Json plain_cancel{{"kind", "file.cancel"}, {"id", id}};
    // One folder member is enough, so an incomplete folder entry is not taken for a plain file.
    // This stands before the folder_active check, which would refuse the folder's own entries.
    if (message.contains("folderVersion") || message.contains("folderId") || message.contains("folderEntry")) {
        return receive_folder_entry(message);
    }
    if (folder_active()) {
        answer_offer(Json{{"kind", "file.cancel"}, {"id", id}, {"reason", "folder_busy"}});
        return;
    }
    if (prompt_open_ || save_.running() || incoming_ || completion_) {
        answer_offer(plain_cancel);
        return;
    }
    const std::uint64_t t = now();
    const bool answered = std::find(answered_offers_.begin(), answered_offers_.end(), id) != answered_offers_.end();
    // A clock that has gone back counts as too soon, which also keeps the subtraction from
    // wrapping. Refused offers are not recorded, so they do not lengthen the wait.
    if (answered || answered_offers_.size() >= max_answered_offers ||
        (answer_valid_ && (t < last_answer_time_ || t - last_answer_time_ < offer_spacing_ms))) {
        answer_offer(plain_cancel);
        return;
    }
    answered_offers_.push_back(id);
    last_answer_time_ = t;
    answer_valid_ = true;
    // A file this host could never hold is refused before anything is made
    // for it, not after its first chunk.
    const std::optional<std::uint64_t> size = count_within(size_value, max_file_size);
    if (!size) {
        answer_offer(plain_cancel);
        set_status(L"받을 수 있는 파일 크기(64 GiB)를 초과한 파일을 거절했습니다.");
        return;
    }
    // Covers the whole of open_incoming, so an offer handled while it runs is refused above.
    prompt_open_ = true;
    prompt_id_ = id;
    ++prompt_generation_;
    offer_prompt_ = OfferPrompt{session_, prompt_generation_, id, *size};
    const std::string session = session_;
    const std::uint64_t generation = prompt_generation_;
    open_incoming(id, *name, *size, message.contains("flowVersion"), t);
    // Cleared only if it is still this offer's: the session or the prompt may have changed during
    // the call.
    if (prompt_id_ == id && prompt_generation_ == generation && session_ == session) prompt_id_.clear();
    prompt_open_ = false;
}

// Serves plain files and folder entries. A non-null entry needs folder_in_ to be set and goes
// through the folder ports. prompt_id_ must already hold id, or still_valid fails and the offer is
// refused.
void TransferEngine::open_incoming(const std::string& id, const std::string& name, std::uint64_t size, bool flow,
                                   std::uint64_t arrived, const FolderEntry* entry, std::uint64_t entry_index) {
    const std::string session = session_;
    const std::uint64_t generation = prompt_generation_;
    const auto still_valid = [&] {
        return can_transfer() && session_ == session && prompt_generation_ == generation && prompt_id_ == id;
    };
    const auto refuse = [&](std::wstring_view text) {
        if (!text.empty()) set_status(std::wstring(text));
        if (session_ == session) answer_offer(Json{{"kind", "file.cancel"}, {"id", id}});
        forget_route(id);
    };
    auto file = std::make_unique<FileState>();
    file->transfer_id = id;
    file->name = name;
    file->size = size;
    file->last_activity = arrived;
    file->session = session;
    file->digest = receive_ports_.make_digest ? receive_ports_.make_digest() : nullptr;
    // Stays in force when no port is called, so a missing digest or port is refused as no_target.
    IncomingRefusal why = IncomingRefusal::no_target;
    if (entry) {
        file->folder_id = folder_in_->id;
        file->folder_entry = entry_index;
        folder_in_->last_activity = arrived;
        if (still_valid() && file->digest && folder_ports_.open_entry) {
            file->incoming = folder_ports_.open_entry(*folder_in_, *entry, id, why);
        }
    } else if (still_valid() && file->digest && receive_ports_.open_incoming) {
        file->incoming = receive_ports_.open_incoming(name, id, why);
    }
    if (!file->incoming) {
        switch (why) {
        // The one refusal that ends more than this file: cancel_all takes the rest with it, and
        // the status is set last so that these words remain.
        case IncomingRefusal::unsafe_path:
            cancel_all(true);
            forget_route(id);
            set_status(L"폴더 안 파일의 저장 경로가 지원 길이를 초과하거나 안전하지 않습니다.");
            return;
        case IncomingRefusal::no_target:
            return refuse(L"다운로드 수신 폴더를 안전하게 확인하지 못했거나 사용할 수 있는 새 파일명이 없습니다. "
                          L"링크·공유 경로·기존 파일은 사용하지 않습니다.");
        case IncomingRefusal::not_new:
            return refuse(L"새 로컬 파일만 저장할 수 있습니다. 기존 파일·링크·네트워크 경로는 사용하지 않습니다.");
        case IncomingRefusal::temp_failed: return refuse(L"수신 임시 파일을 안전하게 만들지 못했습니다.");
        case IncomingRefusal::declined: return refuse({});
        }
    }
    // Checked again because things may have changed while the file was being made; by now it
    // exists and has to be discarded.
    if (!still_valid()) {
        if (!file->incoming->discard()) temp_cleanup_failed_ = true;
        return refuse({});
    }
    // A folder's files keep the created folder as the one to open.
    if (!entry) receive_folder_ = file->incoming->folder();
    file->window = flow ? flow_window_bytes : 0;
    file->accept_pending = true;
    save_.advance_serial();
    incoming_ = std::move(file);
    send_flow();
    if (receive_ports_.announce_receiving) {
        set_status(L"승인된 원격지원 연결에서 파일을 받고 있습니다. Windows 보안 확인 후 저장하며 자동 실행하지 않습니다.");
    }
    if (callbacks_.show_window) callbacks_.show_window();
}

// --- flow messages ---

void TransferEngine::send_flow() {
    // Stands before the can_transfer check, so a completion also expires while nothing can be
    // sent. The first comparison keeps a clock gone back from wrapping into a huge age.
    if (completion_ && now() >= completion_->saved_at && now() - completion_->saved_at >= kCompletionHoldMs) {
        completion_.reset();
        set_status(std::wstring(kCompletionUndelivered));
    }
    if (!can_transfer()) return;
    if (incoming_) {
        FileState& file = *incoming_;
        if (file.accept_pending) {
            Json accept{{"kind", "file.accept"}, {"id", file.transfer_id}};
            if (file.window > 0) {
                accept["flowVersion"] = Json(1);
                accept["windowBytes"] = Json(static_cast<double>(flow_window_bytes));
            }
            if (send_message(std::move(accept))) file.accept_pending = false;
        }
        // The offset covers everything so far, so a failed ack needs no repeat: if the one for
        // 16384 could not be sent, the one for 32768 stands for both.
        if (!file.accept_pending && file.window > 0 && file.acknowledged_sent < file.offset) {
            if (send_message(Json{{"kind", "file.ack"}, {"id", file.transfer_id},
                                  {"offset", static_cast<double>(file.offset)}})) {
                file.acknowledged_sent = file.offset;
            }
        }
    }
    // One from an earlier session is not sent and only waits for its time to run out.
    if (completion_ && completion_->session == session_) {
        if (send_message(Json{{"kind", "file.complete"}, {"id", completion_->id}, {"sha256", completion_->sha256}})) {
            const bool official = completion_->official;
            completion_.reset();
            set_status(official ? std::wstring(L"파일 수신 완료") + kOfficialMatched : std::wstring(kCompleted));
        }
    }
}

// --- chunks and the finish ---

void TransferEngine::on_chunk(const Json& message) {
    FileState& file = *incoming_;
    const std::string* data = message.get("data").string_ptr();
    const Json& offset_value = message.get("offset");
    if (!data || data->empty() || data->size() > max_chunk_text || !is_whole_count(offset_value)) {
        cancel_all(true);
        set_status(std::wstring(kChunkRefused));
        return;
    }
    if (!qor::is_canonical_base64(*data)) {
        cancel_all(true);
        set_status(std::wstring(kChunkEncodingRefused));
        return;
    }
    const std::string bytes = qor::base64_decode_canonical(*data);
    // An offset past the largest file is no position in this one.
    const std::optional<std::uint64_t> offset = count_within(offset_value, max_file_size);
    // Chunks must follow each other without gap or repeat. The offset is compared with the size
    // before the subtraction, which could wrap otherwise. In a file of 20000 bytes the chunk at
    // 16384 may carry 3616 at most.
    const bool fits = file.size <= max_file_size && offset && *offset == file.offset && !bytes.empty() &&
                      bytes.size() <= max_chunk_bytes && *offset <= file.size && file.size - *offset >= bytes.size();
    // Without the window the sender may run ahead; with it, a chunk beyond
    // what this side allowed breaks the agreement.
    const bool in_window = !fits || file.window == 0 || *offset + bytes.size() - file.acknowledged_sent <= file.window;
    if (file.accept_pending || !fits || !in_window || !file.incoming->write(bytes) || !file.digest->update(bytes)) {
        cancel_all(true);
        set_status(std::wstring(kWriteFailed));
        return;
    }
    // Moved only after both the write and the digest succeeded, so an ack does not cover bytes
    // that were not written.
    file.offset += bytes.size();
    file.last_activity = now();
    send_flow();
    refresh(false);
}

void TransferEngine::on_finish(const Json& message) {
    FileState& file = *incoming_;
    const std::string_view claimed = text_member(message, "sha256");
    // The digest must be 64 lowercase hex digits, since it is compared as text. An empty file
    // passes with 0 equal to 0.
    bool good = !file.accept_pending && file.offset == file.size && qor::is_lower_hex(claimed, 64);
    if (good) {
        file.sha256 = file.digest->finish_hex();
        good = file.sha256 == claimed && file.incoming->seal();
    }
    if (!good) {
        cancel_all(true);
        set_status(std::wstring(kFinishFailed));
        return;
    }
    std::unique_ptr<FileState> done = std::move(incoming_);
    std::unique_ptr<SaveJob> job;
    // Read now, because the next step moves done->incoming away.
    const std::wstring target_name = done->incoming->target_name();
    try {
        if (receive_ports_.start_save) job = receive_ports_.start_save(std::move(done->incoming), done->size, done->sha256);
    } catch (...) {
        job.reset();
    }
    if (!job) {
        // The file cannot be handed over, nor may it be taken as saved: it
        // stays where it is and every later status says so.
        reset_queue();
        temp_cleanup_failed_ = true;
        record_result(*done, false, "failed");
        forget_route(done->transfer_id);
        set_status(L"Windows 보안 확인을 시작하지 못했습니다. 임시 파일을 완료로 처리하지 않았습니다.");
        return;
    }
    // Starts the wait for file.verifying, so the first goes out after 1000 ms at the earliest.
    done->last_activity = now();
    save_.start(std::move(job), std::move(done), target_name, session_);
    set_status(L"Windows 보안 확인·최종 SHA256 확인 중 · 원격지원은 계속 이용할 수 있습니다.");
}

// --- while saving ---

void TransferEngine::send_verifying() {
    if (!save_.live_for(session_) || save_.done() || !can_transfer()) return;
    FileState& file = *save_.file();
    const std::uint64_t t = now();
    if (t < file.last_activity || t - file.last_activity < kVerifyingSpacingMs) return;
    // A failed send leaves the time as it was, so the next call tries again.
    if (send_message(Json{{"kind", "file.verifying"}, {"id", file.transfer_id}})) file.last_activity = t;
}

void TransferEngine::collect_save() {
    if (!save_.done()) return;
    SaveSlot::Taken taken = save_.take();
    const std::unique_ptr<SaveJob>& job = taken.job;
    const std::unique_ptr<FileState>& file = taken.file;
    const SaveJob::Outcome outcome = job->finish();
    if (outcome.left_on_disk) temp_cleanup_failed_ = true;
    const bool bound = taken.session == session_;
    const bool current = bound && taken.current;
    const bool cancelled = job->cancelled();
    // A cancel outranks a block, so a cancelled save is not reported as blocked.
    const bool blocked = outcome.blocked && !cancelled && current && can_transfer();
    const std::string id = file->transfer_id;

    if (outcome.verified && !cancelled && current && can_transfer()) {
        if (!job->commit()) {
            reset_queue();
            record_result(*file, false, "failed");
            if (!job->discard()) temp_cleanup_failed_ = true;
            send_message(Json{{"kind", "file.cancel"}, {"id", id}});
            forget_route(id);
            set_status(L"최종 저장에 실패했습니다. 기존 파일은 덮어쓰지 않았습니다.");
            return;
        }
        file->offset = file->size;
        record_result(*file, false, "completed", true);
        // The folder counts the file before file.complete goes out, as the peer may answer that
        // with its next entry or folder.finish.
        folder_file_saved(*file);
        recent_received_.push_front(taken.target_name);
        while (recent_received_.size() > kRecentReceivedNames) recent_received_.pop_back();
        completion_ = PendingCompletion{session_, id, file->sha256, now(), outcome.published_match.has_value()};
        send_flow();
        // Still set means the send failed. After a good send send_flow has emptied it and set the
        // final status, which must not be overwritten.
        if (completion_) {
            set_status(std::wstring(L"파일 저장·Windows 보안 확인·최종 SHA256 일치 완료 · 상대방에 완료 응답을 전송하는 중입니다. "
                                    L"받은 파일은 보존합니다.") +
                       (completion_->official ? kOfficialMatched : L""));
        }
        return;
    }
    // peer_told guards this record and the cancel below, so an ending the peer already knows is
    // not reported twice.
    if (bound && !taken.peer_told) record_result(*file, false, blocked ? "blocked" : cancelled ? "cancelled" : "failed");
    if (current) reset_queue();
    if (outcome.pinned && !job->discard()) temp_cleanup_failed_ = true;
    if (bound && !taken.peer_told) {
        Json cancel{{"kind", "file.cancel"}, {"id", id}};
        if (blocked) cancel["reason"] = Json("security_policy_blocked");
        send_message(std::move(cancel));
    }
    forget_route(id);
    if (blocked) {
        std::wstring official = L"\r\n공식 배포정보 미확인";
        if (outcome.builtin_match) {  // the version is ASCII by the manifest's rules
            official = L"\r\n공식 배포정보 일치 · v" + std::wstring(outcome.builtin_match->version.begin(), outcome.builtin_match->version.end()) +
                       L"\r\n받는 PC에서 ‘공식 다운로드 열기’를 선택할 수 있습니다.";
        } else if (outcome.published_match) {
            official = L"\r\n공식 배포정보 일치 · Windows 정책으로 차단됨";
        }
        set_status(L"Windows 보안 확인으로 파일 저장이 차단됐습니다. 파일을 받지 못했습니다." + outcome.blocked_detail +
                       official + L"\r\n파일 SHA256: " + std::wstring(file->sha256.begin(), file->sha256.end()),
                   outcome.builtin_match);
    } else {
        set_status(L"Windows 보안 확인 실패 또는 전송 취소로 완료 처리하지 않았습니다. 자동 복원·실행하지 않습니다.");
    }
}

// --- cancels ---

void TransferEngine::discard_incoming() {
    if (!incoming_) return;
    record_result(*incoming_, false, "cancelled");
    if (incoming_->incoming && !incoming_->incoming->discard()) temp_cleanup_failed_ = true;
    forget_route(incoming_->transfer_id);
    incoming_.reset();
}

// Only asks the job to stop: the slot keeps the file, and collect_save takes it once the job is
// done. If cancel returns false nothing is recorded.
void TransferEngine::cancel_save_job() {
    const FileState* file = save_.file();
    if (!file || !save_.cancel()) return;
    record_result(*file, false, "cancelled");
}

}  // namespace qor::direct::files
