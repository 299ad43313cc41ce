/*
 * Runs the file transfers of one support session in both directions over a direct or a relayed
 * route. Added files wait in queue_; pump offers the head, and once the peer accepts it sends
 * chunks, then a finish with the hash, and waits for the peer's completion. handle_message takes
 * the peer's messages and hands them to the transfer they name. routes_ ties each transfer id to
 * the route it began on. reset_queue advances route_epoch_, so work begun before a cancel can tell
 * that it is out of date.
 */
#include "files/transfer_engine.h"

#include <algorithm>

#include "files/file_messages.h"
#include "files/safe_names.h"
#include "foundation/base64.h"
#include "foundation/json_checks.h"

namespace qor::direct::files {
namespace {

using qor::Json;

constexpr std::wstring_view kInitialStatus =
    L"직접 연결은 앱 속도 제한 없이, 서버 중계는 세션 전체 양방향 합계 256 KiB/s 이내로 전송합니다.";
constexpr std::wstring_view kTempCleanupWarning =
    L"\r\n일부 미완료 .vln-* 임시파일을 정리하지 못했습니다. 저장 폴더를 확인해 주세요.";
constexpr std::wstring_view kRouteLostQueue = L"지원 연결 또는 일반 화면이 중단되어 대기 파일 전송을 취소했습니다.";
constexpr std::wstring_view kRouteLostAll =
    L"지원 연결 또는 일반 화면이 중단되어 전송을 취소했습니다. 진행 중인 Windows 보안 확인은 정상 종료를 기다립니다.";
constexpr std::wstring_view kPeerBlocked =
    L"상대방 Windows 보안 확인으로 파일 저장이 차단됐습니다. 파일을 전송하지 못했습니다.";
constexpr std::wstring_view kPeerNotReady =
    L"상대방 PC가 현재 파일을 받을 수 없습니다. 일반 화면과 지원 연결을 확인한 뒤 다시 보내 주세요.";
constexpr std::wstring_view kFolderCancelled = L"폴더 전송이 취소됐습니다. 이미 저장된 파일은 보존합니다.";
constexpr std::wstring_view kPeerCancelled =
    L"파일 전송이 취소되었습니다. 미완료 임시 파일은 정리하며 이미 저장된 파일은 보존합니다.";

// Ids are 32 lower-case hex digits, so no id from the peer can equal the "$send" marker used for
// the send dialog.
bool is_transfer_id(std::string_view id) { return qor::is_lower_hex(id, 32); }

}  // namespace

TransferEngine::TransferEngine(EngineCallbacks callbacks) : callbacks_(std::move(callbacks)), status_(kInitialStatus) {}

TransferEngine::~TransferEngine() = default;

void TransferEngine::set_host_gate(std::function<bool()> gate) { host_gate_ = std::move(gate); }

void TransferEngine::refresh(bool force) const {
    if (callbacks_.refresh) callbacks_.refresh(force);
}

// The session and the route flag are read afresh even inside a pump step, so a route lost in a
// callback counts at once. Only the host's answer comes from the step's reading.
bool TransferEngine::can_transfer() const {
    if (session_.empty() || !route_available_) return false;
    if (pump_route_reading_) return *pump_route_reading_;
    return callbacks_.route_available && callbacks_.route_available();
}

// The host's answer can cost a system call (the input desktop is opened to
// read it): one pump step asks once and every message of the step uses it.
// The reading ends with the step, so messages handled between steps, and
// the checks after a modal dialog, ask the host again.
class TransferEngine::PumpRouteReading {
public:
    explicit PumpRouteReading(TransferEngine& engine) : engine_(engine), outer_(engine.pump_route_reading_) {
        // The old reading is dropped before the host is asked, so a can_transfer call made from
        // within that callback does not get an outdated answer. outer_ puts the earlier reading
        // back when steps nest.
        engine_.pump_route_reading_.reset();
        engine_.pump_route_reading_ = engine_.callbacks_.route_available && engine_.callbacks_.route_available();
    }
    ~PumpRouteReading() { engine_.pump_route_reading_ = outer_; }
    PumpRouteReading(const PumpRouteReading&) = delete;
    PumpRouteReading& operator=(const PumpRouteReading&) = delete;

private:
    TransferEngine& engine_;
    std::optional<bool> outer_;
};

// An open dialog makes the engine busy but is not by itself something to cancel.
bool TransferEngine::busy() const { return prompt_open_ || cancellable(); }

bool TransferEngine::cancellable() const {
    // A save still counts after its cancel was asked for, because its worker holds the slot until
    // the result is collected.
    return outgoing_ || !queue_.empty() || offer_in_progress_ || incoming_ || save_.running() || completion_ ||
           folder_active();
}

bool TransferEngine::sending() const { return outgoing_ || !queue_.empty() || offer_in_progress_; }

// --- routes ---

const TransferEngine::RouteEntry* TransferEngine::find_route(const std::string& id) const {
    for (const RouteEntry& entry : routes_) {
        if (entry.id == id) return &entry;
    }
    return nullptr;
}

bool TransferEngine::route_of(const std::string& id) const {
    const RouteEntry* entry = find_route(id);
    // An id without an entry, such as one already forgotten, falls back to the current route.
    return entry ? entry->direct : direct_;
}

bool TransferEngine::relay_transfer_running() const {
    return std::any_of(routes_.begin(), routes_.end(), [](const RouteEntry& e) { return !e.direct; });
}

void TransferEngine::record_route(const std::string& id, bool direct) {
    // Dropping the old entry first keeps one entry per id, so find_route cannot return an outdated
    // route.
    forget_route(id);
    routes_.push_back({id, direct});
}

void TransferEngine::forget_route(const std::string& id) {
    std::erase_if(routes_, [&](const RouteEntry& e) { return e.id == id; });
}

void TransferEngine::prune_routes() {
    // An entry lives as long as a transfer, prompt, pending completion or folder still uses its
    // id. A finished incoming folder no longer holds one. Callers prune before they compare
    // routes_ with max_routes, so ended transfers take no slots.
    std::erase_if(routes_, [&](const RouteEntry& e) {
        const bool live = (outgoing_ && outgoing_->transfer_id == e.id) ||
                          (!prompt_id_.empty() && prompt_id_ == e.id) || is_receiving(e.id) ||
                          (completion_ && completion_->id == e.id) || (folder_out_ && folder_out_->id == e.id) ||
                          (folder_in_ && !folder_in_->finished && folder_in_->id == e.id);
        return !live;
    });
}

bool TransferEngine::send_message(Json message) {
    // The route is looked up before the message is moved from.
    const bool direct = route_of(std::string(text_member(message, "id")));
    return send_on(std::move(message), direct);
}

bool TransferEngine::send_on(Json message, bool direct) {
    if (!can_transfer()) {
        // A cancel still reaches the peer while the route is marked usable.
        if (text_member(message, "kind") != "file.cancel" || !route_available_ || session_.empty()) return false;
    }
    // The session is written here for whatever passes through, so callers leave it out of their
    // messages.
    message["session"] = Json(session_);
    return callbacks_.send ? callbacks_.send(message, direct) : false;
}

void TransferEngine::answer_offer(Json message) {
    const bool direct = route_of(std::string(text_member(message, "id")));
    // An answer goes out directly only when none is waiting, so it cannot overtake an earlier one.
    // Otherwise it is kept together with its route, since the route entry may be pruned before the
    // answer can be sent.
    if (waiting_answers_.empty() && send_on(message, direct)) return;
    waiting_answers_.keep({std::move(message), direct});
    send_waiting_answers();
}

void TransferEngine::send_waiting_answers() {
    waiting_answers_.send_waiting([this](const Json& m, bool direct) { return send_on(m, direct); });
}

// --- status and results ---

void TransferEngine::set_status(std::wstring text, std::optional<official229::OfficialMatch> official_download) {
    status_ = std::move(text);
    // A new status also settles the pending notice about a lost route. Code that cancels and then
    // gives its own reason must therefore call cancel_all first and set_status after it.
    ended_untold_ = false;
    official_download_ = std::move(official_download);
    // Once a temporary file could not be removed, the warning is added to the statuses that follow
    // while the flag stays set.
    if (temp_cleanup_failed_) status_ += kTempCleanupWarning;
    refresh(true);
}

void TransferEngine::record_result(const FileState& file, bool sending, std::string_view state, bool saved) {
    // One result is kept for an id and direction, so a later ending replaces the earlier one.
    std::erase_if(recent_, [&](const RecentResult& r) { return r.id == file.transfer_id && r.sending == sending; });
    // With the windowed flow the receiver's acknowledgements say how much
    // arrived; without it only what was handed to the route is known.
    const bool completed = state == "completed";
    // A receiver knows exactly what it wrote.
    const bool confirmed = completed || file.window > 0 || !sending;
    // With 10 MB handed over and 7 MB acknowledged, a cancelled send with a window reports 7 MB,
    // and one without a window reports 10 MB marked as unconfirmed. A completed transfer reports
    // its full size.
    const std::uint64_t transferred =
        completed ? file.size : sending && file.window > 0 ? file.acknowledged : file.offset;
    recent_.push_front({file.transfer_id, file.name, file.size, transferred, sending, std::string(state),
                        route_of(file.transfer_id), now(), confirmed, saved && !sending && completed});
    while (recent_.size() > max_recent_results) recent_.pop_back();
}

std::vector<status227::TransferStatus> TransferEngine::status_entries() {
    using status227::TransferStatus;
    const std::uint64_t tick = now();
    std::erase_if(recent_, [&](const RecentResult& r) {
        // Checking the order first keeps the unsigned difference from wrapping when the clock
        // reads earlier than the result; such a result stays listed.
        return tick >= r.tick && tick - r.tick >= status227::recent_result_ms;
    });
    const bool can = can_transfer();
    std::vector<TransferStatus> entries;
    auto key_of = [](const TransferStatus& s) { return s.id + (s.sending ? ":send" : ":receive"); };
    if (outgoing_) {
        TransferStatus s;
        s.id = outgoing_->transfer_id;
        s.name = status_display_name(outgoing_->name);
        s.size = outgoing_->size;
        s.sending = true;
        // The order decides: a lost route shows as paused whatever stage the file has reached, and
        // an offer without an answer comes before the later stages.
        s.state = !can                    ? "paused"
                  : !outgoing_->accepted  ? "offering"
                  : outgoing_->finish_sent ? "verifying"
                                           : "transferring";
        s.direct = route_of(outgoing_->transfer_id);
        s.confirmed = outgoing_->window > 0;
        s.transferred = s.confirmed ? outgoing_->acknowledged : outgoing_->offset;
        entries.push_back(std::move(s));
    }
    // A save whose cancel was asked for is no longer "verifying".
    const FileState* receiving = incoming_ ? incoming_.get()
                                 : !save_.cancel_asked()                ? save_.file()
                                                                        : nullptr;
    if (receiving) {
        TransferStatus s;
        s.id = receiving->transfer_id;
        s.name = status_display_name(receiving->name);
        s.size = receiving->size;
        s.sending = false;
        s.state = !can                        ? "paused"
                  : receiving == save_.file()       ? "verifying"
                  : receiving->accept_pending ? "offering"
                                              : "transferring";
        s.direct = route_of(receiving->transfer_id);
        s.confirmed = true;
        // While an offer waits for its answer nothing counts as received.
        s.transferred = s.state == "offering" ? 0 : receiving->offset;
        entries.push_back(std::move(s));
    }
    for (TransferStatus& s : entries) {
        const std::string key = key_of(s);
        const auto sample = speed_samples_.find(key);
        // A rate needs an earlier tick, or the division would be by zero, and a count that did not
        // fall. Otherwise the speed keeps its default for this report.
        if (sample != speed_samples_.end() && sample->second.tick < tick && s.transferred >= sample->second.transferred) {
            // Going from 200000 to 500000 bytes in 500 ms gives 300000 * 1000 / 500 = 600000 bytes
            // per second, then limited to the largest value the status format takes.
            const std::uint64_t rate = (s.transferred - sample->second.transferred) * 1000 / (tick - sample->second.tick);
            s.bytes_per_second = std::min(rate, status227::max_bytes_per_second);
        }
        // The sample is replaced on each call, so the speed covers the time between two status
        // reports and not the whole transfer.
        speed_samples_[key] = {s.transferred, tick};
    }
    const std::size_t active = entries.size();
    for (const RecentResult& r : recent_) {
        if (entries.size() >= status227::max_entries) break;
        // Results are compared with the live entries at the front only. The end of that range is
        // worked out anew each time because push_back may move the vector's storage.
        const bool shadowed = std::any_of(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(active),
                                          [&](const TransferStatus& s) { return s.id == r.id && s.sending == r.sending; });
        if (shadowed) continue;
        entries.push_back({r.id, status_display_name(r.name), r.size, r.transferred, 0, r.sending, r.state, r.direct,
                           r.confirmed, r.saved});
    }
    // Each entry is built and checked as a status message, so one that would not validate is left
    // out and the rest can still be reported.
    std::erase_if(entries, [](const TransferStatus& s) {
        TransferStatus checked;
        return !status227::validate_transfer_status(status227::make_transfer_status(s), checked);
    });
    // Samples of transfers no longer listed are dropped, which keeps the map from growing with
    // each file.
    std::erase_if(speed_samples_, [&](const auto& sample) {
        return std::none_of(entries.begin(), entries.end(),
                            [&](const TransferStatus& s) { return key_of(s) == sample.first; });
    });
    return entries;
}

void TransferEngine::reset_queue() {
    queue_.clear();
    offer_refused_ = false;
    release_folders();
    // The new epoch makes files opened, and checks begun, before this point stale. After the
    // largest value it goes on at 1, so 0 does not come round again.
    route_epoch_ = route_epoch_ == UINT64_MAX ? 1 : route_epoch_ + 1;
}

// --- cancels ---

void TransferEngine::cancel_all(bool notify_peer) {
    // Asked before anything is cleared, since afterwards there would be nothing left to find. pump
    // or set_route shows the notice later unless a status set in between gives a reason.
    if (route_loss_ends_something()) ended_untold_ = true;
    // The folders' peers are told before reset_queue releases the folders.
    if (notify_peer) notify_folders();
    reset_queue();
    if (outgoing_) record_result(*outgoing_, true, "cancelled");
    renewal_deadline_ = 0;
    // An open dialog cannot be closed from here; the new generation makes its answer count for
    // nothing when it returns.
    ++prompt_generation_;
    save_.advance_serial();
    prompt_id_.clear();
    // The cancels are sent while the transfers still exist, because their ids are read from them.
    if (notify_peer) {
        if (outgoing_) send_message(Json{{"kind", "file.cancel"}, {"id", outgoing_->transfer_id}});
        if (incoming_) send_message(Json{{"kind", "file.cancel"}, {"id", incoming_->transfer_id}});
        if (save_.file() && !save_.cancel_asked() &&
            send_message(Json{{"kind", "file.cancel"}, {"id", save_.file()->transfer_id}})) {
            // Marked only when the message was taken; otherwise the peer may still have to learn
            // how the save ended.
            save_.mark_peer_told();
        }
    }
    outgoing_.reset();
    discard_incoming();
    cancel_save_job();
    refresh(false);
}

std::string TransferEngine::cancel_by_manager(const std::string& id) {
    if (!is_transfer_id(id) || session_.empty()) return "denied";
    // A transfer that already completed is reported as such and stays as it is, so a late request
    // does not disturb a newer one.
    if (std::any_of(recent_.begin(), recent_.end(),
                    [&](const RecentResult& r) { return r.id == id && r.state == "completed"; })) {
        return "completed";
    }
    const bool outgoing_matches = outgoing_ && outgoing_->transfer_id == id;
    const bool prompt_matches = !prompt_id_.empty() && prompt_id_ == id;
    const bool incoming_matches = incoming_ && incoming_->transfer_id == id;
    // A save that is already being cancelled does not match, so a repeated request for it gets
    // "not_active".
    const bool save_matches = save_.names(id) && !save_.cancel_asked();
    if (!outgoing_matches && !prompt_matches && !incoming_matches && !save_matches) return "not_active";
    // The whole queue goes, not just the named file, and the new epoch stops an offer that is
    // being prepared.
    reset_queue();
    const bool told = send_message(Json{{"kind", "file.cancel"}, {"id", id}, {"reason", "manager_cancelled"}});
    if (outgoing_matches) {
        record_result(*outgoing_, true, "cancelled");
        outgoing_.reset();
    }
    if (incoming_matches) discard_incoming();
    if (save_matches) {
        if (told) save_.mark_peer_told();
        cancel_save_job();
    }
    if (prompt_matches) {
        ++prompt_generation_;
        prompt_id_.clear();
    }
    // Comes last because the cancel message and the recorded result both look up the route of this
    // id.
    forget_route(id);
    set_status(L"서버 관리자의 요청으로 해당 파일 전송을 취소했습니다. 지원 연결은 계속됩니다.");
    return "cancelled";
}

void TransferEngine::on_peer_cancel(const Json& message) {
    const std::string id(text_member(message, "id"));
    const std::string_view reason = text_member(message, "reason");
    const bool blocked = reason == "security_policy_blocked";
    // The folder had already finished on this side, so a late cancel only clears the leftover and
    // leaves the status and the queue alone.
    if (folder_in_ && folder_in_->finished && folder_in_->id == id) {
        folder_in_.reset();
        return;
    }
    if (folder_names(id)) {
        // A cancel of the folder or of one of its files ends the whole folder.
        cancel_all(true);
        set_status(blocked ? std::wstring(kPeerBlocked) : std::wstring(kFolderCancelled));
        return;
    }
    const bool outgoing_matches = outgoing_ && outgoing_->transfer_id == id;
    const bool prompt_matches = !prompt_id_.empty() && prompt_id_ == id;
    const bool incoming_matches = incoming_ && incoming_->transfer_id == id;
    const bool save_matches = save_.names(id);
    // Recorded first, while the file and its route entry exist; outgoing_ is reset further down.
    if (outgoing_matches) record_result(*outgoing_, true, blocked ? "blocked" : "cancelled");
    if (incoming_matches) discard_incoming();
    if (save_matches) {
        save_.mark_peer_told();  // the peer ended it: nothing to tell back
        cancel_save_job();
    }
    // A cancel that names nothing active leaves the waiting files in the queue.
    if (outgoing_matches || prompt_matches || incoming_matches || save_matches) reset_queue();
    if (prompt_matches) {
        ++prompt_generation_;
        prompt_id_.clear();
    }
    if (outgoing_matches) outgoing_.reset();
    // The Windows security text is shown for a file being sent from here, since it speaks of a
    // save on the peer's side.
    if (outgoing_matches && blocked) set_status(std::wstring(kPeerBlocked));
    else if (reason == "receiver_not_ready") set_status(std::wstring(kPeerNotReady));
    else set_status(std::wstring(kPeerCancelled));
}

std::optional<Json> TransferEngine::make_not_ready_reply(const Json& message) {
    // Builds the refusal for an offer that arrives while no file can be taken. Anything that is
    // not a well-formed file offer of this session gets no reply.
    if (!route_available_ || session_.empty() || !message.is_object()) return std::nullopt;
    const std::string* session = message.get("session").string_ptr();
    const std::string* id = message.get("id").string_ptr();
    const std::string* name = message.get("name").string_ptr();
    if (text_member(message, "kind") != "file.offer" || !session || *session != session_ || !id || !name ||
        !message.get("size").is_number()) {
        return std::nullopt;
    }
    if (!is_transfer_id(*id) || !safe_file_name(*name) || !is_whole_count(message.get("size"))) {
        return std::nullopt;
    }
    // An id is answered once, and the number of answered ids has a limit until the list is cleared
    // by a session or route change, so repeated offers cannot draw an endless run of replies.
    if (std::find(answered_offers_.begin(), answered_offers_.end(), *id) != answered_offers_.end() ||
        answered_offers_.size() >= max_answered_offers) {
        return std::nullopt;
    }
    const std::uint64_t t = now();
    // Replies keep at least offer_spacing_ms between them. A clock that went back also means no
    // reply, as the distance cannot be told.
    if (answer_valid_ && (t < last_answer_time_ || t - last_answer_time_ < offer_spacing_ms)) return std::nullopt;
    answered_offers_.push_back(*id);
    last_answer_time_ = t;
    answer_valid_ = true;
    return Json{{"kind", "file.cancel"}, {"id", *id}, {"reason", "receiver_not_ready"}};
}

// --- session and route ---

void TransferEngine::bind_session(const std::string& session, bool direct) {
    // The old transfers end without notice, since the peer they belonged to may not be reachable
    // through the new binding.
    if (session != session_ || direct != direct_) {
        cancel_all(false);
        routes_.clear();
        answered_offers_.clear();
        answer_valid_ = false;
        last_offer_valid_ = false;
    }
    // The direct flag is passed as the availability too, so a relayed session starts with its
    // route closed until set_route opens it.
    set_route(session, direct, direct, false);
}

// A changed session or a closed route ends everything. A route that stays open but loses its
// direct path, or is forced to renew, ends only what ran directly, or an active folder with all
// else. session_, route_available_ and direct_ keep their old values until the end, so cancels
// sent on the way still carry the old session.
void TransferEngine::set_route(const std::string& session, bool available, bool direct, bool force) {
    const bool session_changed = session != session_;
    if (session_changed || !available) {
        cancel_all(false);
        routes_.clear();
        answered_offers_.clear();
        waiting_answers_.drop_all();
        answer_valid_ = false;
        last_offer_valid_ = false;
        renewal_deadline_ = 0;
        if (session_changed) {
            // Nothing of the last session stays on show or counts against the new one.
            recent_.clear();
            recent_received_.clear();
            speed_samples_.clear();
            official_download_.reset();
            folder_enabled_ = false;
            last_folder_offer_valid_ = false;
        }
    } else {
        // Files still queued are offered on the new route, which gets the
        // whole refusal wait of its own.
        if (direct != direct_ || force) offer_refused_ = false;
        if ((direct_ && !direct) || force) {
            // A folder ends as a whole, its peer told on the folder's own route.
            if (folder_active()) cancel_all(true);
            // Transfers that started on the direct route end without notice;
            // relayed ones go on over the relay.
            waiting_answers_.drop_route(true);
            bool ended_direct = false;
            // The loop runs over a copy because forget_route erases from routes_ inside it.
            for (const RouteEntry& entry : std::vector<RouteEntry>(routes_)) {
                if (!entry.direct) continue;
                ended_direct = true;
                if (outgoing_ && outgoing_->transfer_id == entry.id) {
                    record_result(*outgoing_, true, "cancelled");
                    outgoing_.reset();
                }
                if (incoming_ && incoming_->transfer_id == entry.id) discard_incoming();
                if (save_.names(entry.id)) {
                    // The direct route the save came by is gone, so its result must not be sent
                    // back.
                    save_.mark_peer_told();
                    cancel_save_job();
                }
                if (completion_ && completion_->id == entry.id) completion_.reset();
                if (prompt_id_ == entry.id) {
                    ++prompt_generation_;
                    prompt_id_.clear();
                }
                forget_route(entry.id);
            }
            if (ended_direct) {
                reset_queue();
                set_status(L"직접 연결이 변경되어 해당 파일 전송과 대기를 취소했습니다. 다시 파일을 선택해 주세요.");
            }
        }
        // Relayed transfers get route_renewal_ms for the new route to come into use. A deadline
        // already running is kept, so repeated changes cannot push it further away.
        if ((direct != direct_ || force) && relay_transfer_running() && renewal_deadline_ == 0) {
            renewal_deadline_ = now() + route_renewal_ms;
        }
    }
    session_ = session;
    route_available_ = available;
    direct_ = direct;
    prune_routes();
    // The text about the lost route is for endings nobody has explained yet; if a status was
    // already set for them, a redraw is enough.
    if ((session_changed || !available) && ended_untold_) {
        set_status(std::wstring(kRouteLostAll));
    } else {
        refresh(true);
    }
}

void TransferEngine::set_folder_transfer(bool enabled) {
    // Only the step from on to off cancels a folder; repeating the same setting disturbs nothing.
    const bool switched_off = folder_enabled_ && !enabled;
    folder_enabled_ = enabled;
    if (switched_off && folder_active()) cancel_all(true);
}

// --- inbound ---

void TransferEngine::handle_message(const Json& message, bool direct) {
    // A message of another session is dropped before anything else is read from it.
    if (!message.is_object() || session_.empty() || text_member(message, "session") != session_) return;
    const std::string id(text_member(message, "id"));
    if (!is_transfer_id(id)) return;
    const std::string_view kind = text_member(message, "kind");
    prune_routes();
    const bool is_offer = kind == "file.offer" || kind == "folder.offer";
    if (const RouteEntry* known = find_route(id)) {
        // A transfer stays on the route it began on, so a message with its id from the other route
        // is ignored.
        if (known->direct != direct) {
            prune_routes();
            return;
        }
    } else if (is_offer) {
        // With all slots in use the offer is dropped without an answer.
        if (routes_.size() >= max_routes) {
            prune_routes();
            return;
        }
        // Recorded before the offer is judged, so that even a refusal goes back by the route the
        // offer came on.
        record_route(id, direct);
    }

    if (!can_transfer()) {
        // While the host is not ready, waiting files are dropped, and an incoming offer may get a
        // not-ready reply. Other messages are ignored.
        if (!queue_.empty()) reset_queue();
        if (std::optional<Json> reply = make_not_ready_reply(message)) answer_offer(std::move(*reply));
        prune_routes();
        return;
    }

    // At most one branch below runs, so the handlers for the outgoing file can use outgoing_
    // without checking it again.
    const bool for_outgoing = outgoing_ && outgoing_->transfer_id == id;
    const bool for_incoming = incoming_ && incoming_->transfer_id == id;
    if (kind.starts_with("folder.")) {
        receive_folder(message, direct);
    } else if (kind == "file.offer") {
        receive_offer(message);
    } else if (for_incoming && kind == "file.chunk") {
        on_chunk(message);
    } else if (for_incoming && kind == "file.finish") {
        on_finish(message);
    } else if (kind == "file.cancel") {
        if (validate_file_message(message, session_)) on_peer_cancel(message);
    } else if (for_outgoing && validate_file_message(message, session_)) {
        if (kind == "file.accept") on_accept(message);
        else if (kind == "file.ack") on_ack(message);
        else if (kind == "file.verifying") on_verifying();
        else if (kind == "file.complete") on_complete(message);
    }
    prune_routes();
    refresh(false);
}

void TransferEngine::on_accept(const Json& message) {
    FileState& file = *outgoing_;
    // A repeated accept must not restart the activity clock or change the window in the middle of
    // the file.
    if (file.accepted) return;
    const bool flow = message.contains("flowVersion") && message.contains("windowBytes");
    const std::uint64_t t = now();
    // The spacing to the next offer is counted from the accept, unless the noted offer time is
    // later still.
    last_offer_time_ = std::max(last_offer_valid_ ? last_offer_time_ : 0, t);
    last_offer_valid_ = true;
    file.accepted = true;
    // The window is this side's own constant; the peer's message decides only whether there is
    // one. Zero means no acknowledgements are expected.
    file.window = flow ? flow_window_bytes : 0;
    file.last_activity = t;
    set_status(route_of(file.transfer_id)
                   ? L"직접 연결로 파일을 전송하고 있습니다."
                   : L"서버 중계로 파일을 전송하고 있습니다. 세션 양방향 합계 최대 256 KiB/s입니다.");
}

void TransferEngine::on_ack(const Json& message) {
    FileState& file = *outgoing_;
    if (!file.accepted || file.window == 0) return;
    const Json& value = message.get("offset");
    if (!qor::is_uint_at_most(value, max_file_size)) return;
    const auto offset = static_cast<std::uint64_t>(value.number_or(0));
    // Acknowledgements only move forward and never past what was sent. With 300 bytes sent and 100
    // acknowledged, 100 and 301 are ignored and 200 is taken. A repeated one therefore does not
    // keep a stalled transfer alive.
    if (offset <= file.acknowledged || offset > file.offset || offset > file.size) return;
    file.acknowledged = offset;
    file.last_activity = now();
}

void TransferEngine::on_verifying() {
    if (!outgoing_->finish_sent) return;
    // The peer's checks can take long, so this message restarts the idle time that pump measures.
    outgoing_->last_activity = now();
    set_status(L"상대방 PC에서 Windows 보안 확인과 최종 파일 검증 중입니다.");
}

void TransferEngine::on_complete(const Json& message) {
    FileState& file = *outgoing_;
    // A completion before the finish, or with another hash, is ignored. The file then stays
    // outgoing until a matching one comes, it is cancelled or the idle limit ends it.
    if (!file.finish_sent || text_member(message, "sha256") != file.sha256) return;
    // The result is recorded before outgoing_ is reset, because file refers to the object that
    // reset destroys.
    record_result(file, true, "completed");
    // A completed entry counts as activity of its folder as well.
    if (folder_out_ && file.folder_id == folder_out_->id) folder_out_->last_activity = now();
    outgoing_.reset();
    set_status(L"파일 전송과 SHA256 확인을 완료했습니다.");
}

// --- the pump ---

void TransferEngine::pump() {
    // The reading lasts until pump returns, so it also covers the early return after a timeout.
    const PumpRouteReading reading(*this);
    prune_routes();
    send_waiting_answers();
    const bool usable = can_transfer();
    // Waiting files are given up as soon as the host cannot transfer. This comes before the other
    // steps so that none of them offers one.
    if (!usable && !queue_.empty()) {
        reset_queue();
        set_status(std::wstring(kRouteLostQueue));
    }
    if (usable) check_timeouts();
    // Cleared after the check: a pump that comes in time ends the wait for renewal, while one that
    // comes too late has already cancelled.
    renewal_deadline_ = 0;
    // The finished save is collected whether or not the route is usable, since its worker's result
    // must leave the slot either way.
    collect_save();
    send_flow();
    if (usable) {
        const std::uint64_t t = now();
        const auto idle = [t](const std::unique_ptr<FileState>& f) {
            // The first comparison keeps the unsigned difference from wrapping when the activity
            // time is later than t.
            return f && t > f->last_activity && t - f->last_activity > idle_timeout_ms;
        };
        // A save being checked is not measured here, as the peer sends nothing during that time.
        if (idle(outgoing_) || idle(incoming_)) {
            cancel_all(true);
            set_status(L"파일 전송 응답 시간이 초과되어 미완료 파일을 폐기했습니다.");
            return;
        }
        send_verifying();
        send_folder();
        send_offer();
        send_chunks();
    } else if (route_loss_ends_something()) {
        cancel_all(true);
        set_status(std::wstring(kRouteLostAll));
    } else if (ended_untold_) {
        set_status(std::wstring(kRouteLostAll));
    }
    refresh(false);
}

bool TransferEngine::route_loss_ends_something() const {
    // The queue is left out because pump reports its loss with a text of its own. A save already
    // being cancelled has nothing more to lose.
    return outgoing_ || prompt_open_ || incoming_ || (save_.running() && !save_.cancel_asked()) || folder_active();
}

void TransferEngine::check_timeouts() {
    // Zero stands for no deadline, so the usual step leaves at once.
    if (renewal_deadline_ == 0 || now() < renewal_deadline_) return;
    cancel_all(false);
    set_status(L"화면 경로 갱신 대기 시간이 지나 파일 전송을 취소했습니다. 다시 보내 주세요.");
}

void TransferEngine::send_offer() {
    try {
        send_offer_step();
    } catch (...) {
        // If the flag stayed set, later calls would return at their first check and no file would
        // be offered again.
        offer_in_progress_ = false;
        reset_queue();
        set_status(L"대기 파일 전송을 준비하지 못했습니다. 다시 파일을 선택해 주세요.");
    }
}

void TransferEngine::send_offer_step() {
    // One file is on its way at a time; the next is offered once the current one has ended and no
    // dialog is open.
    if (!can_transfer() || outgoing_ || offer_in_progress_ || prompt_open_ || queue_.empty()) return;
    const std::uint64_t t = now();
    // Entries of a folder skip the spacing. For other files a clock that went back counts as no
    // time passed, so the offer waits.
    if (queue_.front()->folder_id.empty() && last_offer_valid_ &&
        (t >= last_offer_time_ ? t - last_offer_time_ : 0) < offer_spacing_ms) {
        return;
    }
    prune_routes();
    // With every route slot taken the queue waits for one to free: the
    // customer's files are not thrown away for the peer's slowness.
    if (routes_.size() >= max_routes) return;

    offer_in_progress_ = true;
    std::unique_ptr<FileState> file;
    const std::string noted_session = session_;
    const std::uint64_t noted_epoch = route_epoch_;
    // Callbacks may change the session or cancel the queue while the offer is being made.
    // Comparing both values afterwards shows whether this step still speaks for the current state.
    const auto still_same = [&] { return session_ == noted_session && route_epoch_ == noted_epoch; };
    try {
        file = std::move(queue_.front());
        queue_.pop_front();
        // A file left from another session is dropped alone; the files behind it get their own
        // turn.
        if (file->session != session_) {
            offer_in_progress_ = false;
            return;
        }
        // The file was opened under an older epoch, so the selection it belongs to no longer
        // holds.
        if (!can_transfer() || file->epoch != route_epoch_) {
            reset_queue();
            offer_in_progress_ = false;
            return;
        }
        // The file may have been changed or replaced while it waited, and the offer would then
        // announce the wrong size.
        if (!file->source || !file->source->still_plain_with_size(file->size)) {
            reset_queue();
            set_status(L"대기 파일을 다시 확인하지 못해 대기 전송을 취소했습니다.");
            offer_in_progress_ = false;
            return;
        }
        Json offer{{"kind", "file.offer"}, {"id", file->transfer_id}, {"name", file->name},
                   {"size", static_cast<double>(file->size)}, {"flowVersion", 1}};
        bool direct = direct_;
        if (!file->folder_id.empty()) {
            // An entry goes only as the next file of the folder being sent,
            // on the folder's route.
            if (!folder_enabled_ || !folder_out_ || folder_out_->id != file->folder_id ||
                folder_out_->state != FolderSendState::files) {
                reset_queue();
                offer_in_progress_ = false;
                return;
            }
            offer["folderVersion"] = Json(1);
            offer["folderId"] = Json(file->folder_id);
            offer["folderEntry"] = Json(static_cast<double>(file->folder_entry));
            direct = folder_out_->direct;
        }
        if (!can_transfer() || !still_same()) {
            // If the epoch has already moved, whoever moved it has dealt with the queue, and a
            // second reset could throw away newer files.
            if (still_same()) reset_queue();
            offer_in_progress_ = false;
            return;
        }
        file->last_activity = now();
        // The route is noted before sending, so a cancel for this id, should one be needed below,
        // goes the same way as the offer.
        record_route(file->transfer_id, direct);
        offer["session"] = Json(session_);
        const bool taken = callbacks_.send && callbacks_.send(offer, direct);
        if (taken) offer_refused_ = false;
        if (taken && can_transfer() && still_same()) {
            last_offer_time_ = now();
            last_offer_valid_ = true;
            outgoing_ = std::move(file);
            set_status(L"상대방 PC에서 파일 수신을 준비하고 있습니다.");
        } else if (taken) {
            if (still_same()) {
                send_message(Json{{"kind", "file.cancel"}, {"id", file->transfer_id}});
                reset_queue();
            }
            forget_route(file->transfer_id);
        } else {
            forget_route(file->transfer_id);
            if (still_same()) refuse_offer(std::move(file));
        }
    } catch (...) {
        if (still_same()) {
            if (file) {
                send_message(Json{{"kind", "file.cancel"}, {"id", file->transfer_id}});
                if (outgoing_ && outgoing_->transfer_id == file->transfer_id) outgoing_.reset();
                forget_route(file->transfer_id);
            }
            reset_queue();
        } else if (file) {
            forget_route(file->transfer_id);
        }
        set_status(L"파일 전송을 준비하지 못해 대기 전송을 취소했습니다.");
    }
    offer_in_progress_ = false;
}

// The refused offer's file goes back to the head of the queue for a later
// pump, as a refused chunk or finish is sent again; the queue is dropped once
// the route has refused every offer for offer_refusal_wait_ms.
void TransferEngine::refuse_offer(std::unique_ptr<FileState> file) {
    const std::uint64_t t = now();
    // The start of the wait is set by the first refusal in a row; a taken offer clears the flag
    // and so ends the run.
    if (!offer_refused_) {
        offer_refused_ = true;
        offer_refused_since_ = t;
    }
    if ((t >= offer_refused_since_ ? t - offer_refused_since_ : 0) < offer_refusal_wait_ms) {
        queue_.push_front(std::move(file));
        return;
    }
    reset_queue();
    set_status(L"파일 전송 요청을 보내지 못했습니다. 대기 전송은 취소됐습니다.");
}

void TransferEngine::send_chunks() {
    if (!outgoing_ || !outgoing_->accepted || outgoing_->finish_sent) return;
    FileState& file = *outgoing_;
    const bool direct = route_of(file.transfer_id);
    std::uint64_t budget = pump_budget_bytes;
    int count = 0;
    while (count < pump_max_chunks) {
        // Stops while much is still queued on this route, which keeps memory and delay bounded.
        // Without a queued_bytes callback nothing is sent.
        if (!callbacks_.queued_bytes || callbacks_.queued_bytes(direct) > pause_above_queued_bytes) break;
        // An empty file comes here at once with 0 == 0 and goes straight to its finish message.
        if (file.offset == file.size) {
            // With a window the finish waits until the peer has acknowledged the last byte.
            if (file.window != 0 && file.acknowledged != file.size) break;
            // The digest is closed once and its text kept, so a finish the route refused is
            // repeated with the same hash in a later pump.
            if (file.sha256.empty()) {
                file.sha256 = file.digest ? file.digest->finish_hex() : std::string();
                if (!qor::is_lower_hex(file.sha256, 64)) {
                    cancel_all(true);
                    return;
                }
            }
            if (send_message(Json{{"kind", "file.finish"}, {"id", file.transfer_id}, {"sha256", file.sha256}})) {
                file.finish_sent = true;
                file.last_activity = now();
                set_status(L"상대방의 최종 파일 검증을 기다립니다.");
            }
            break;
        }
        const std::uint64_t n = std::min<std::uint64_t>(file.size - file.offset, max_chunk_bytes);
        // A chunk is not cut down to fit the rest of the budget; it waits for the next pump, which
        // starts with a full one.
        if (n > budget) break;
        // With 40 bytes acknowledged, a window of 100 and an offset of 120, 40 + 100 - 120 = 20
        // bytes may still go, so a chunk of 30 waits. The first two comparisons keep the unsigned
        // subtraction from wrapping.
        if (file.window != 0 && (file.acknowledged > file.offset || file.offset - file.acknowledged > file.window ||
                                 file.acknowledged + file.window - file.offset < n)) {
            break;
        }
        // A chunk left from a refused send is used again. Reading anew would skip its bytes, as
        // the source has already moved past them.
        if (file.chunk.empty()) {
            if (!file.source || !file.source->read_exact(file.chunk, static_cast<std::size_t>(n)) ||
                file.chunk.size() != n) {
                file.chunk.clear();
                cancel_all(true);
                set_status(L"보낼 파일을 읽지 못했습니다.");
                return;
            }
        }
        const Json chunk{{"kind", "file.chunk"},
                         {"id", file.transfer_id},
                         {"offset", static_cast<double>(file.offset)},
                         {"data", qor::base64_encode_bytes(file.chunk)}};
        if (!send_message(chunk)) break;  // the same bytes go next time
        // The digest takes the bytes only after the route took them, so a chunk that is sent again
        // is hashed once.
        if (!file.digest || !file.digest->update(file.chunk)) {
            cancel_all(true);
            return;
        }
        file.offset += n;
        file.chunk.clear();
        file.last_activity = now();
        budget -= n;
        ++count;
    }
    refresh(false);
}

// --- adding files ---

bool TransferEngine::add_files_still_valid(const std::string& session, std::uint64_t epoch, bool gate) {
    // The host is asked directly and not through can_transfer, so a reading noted by a running
    // pump is not relied on here.
    const bool usable = route_available_ && !session_.empty() && callbacks_.route_available &&
                        callbacks_.route_available();
    const bool same = session == session_ && epoch == route_epoch_;
    // An unusable route drops the waiting files, but only if they still belong to the state the
    // caller noted.
    if (!usable && same) reset_queue();
    // The host gate is asked only when the caller wants it, and a missing gate then counts as
    // closed.
    return usable && same && (!gate || (host_gate_ && host_gate_()));
}

std::uint64_t TransferEngine::begin_send_prompt() {
    prompt_open_ = true;
    prompt_id_ = "$send";
    // The caller keeps this number and hands it back to end_send_prompt, which uses it to see
    // whether the dialog was cancelled meanwhile.
    return ++prompt_generation_;
}

bool TransferEngine::end_send_prompt(const std::string& session, std::uint64_t generation) {
    // Read before the marker is cleared below; a cancel during the dialog has already emptied it.
    const bool still_dialog = prompt_id_ == "$send";
    prompt_open_ = false;
    prompt_id_.clear();
    return can_transfer() && session == session_ && generation == prompt_generation_ && still_dialog;
}

void TransferEngine::add_files(const std::vector<std::wstring>& paths, bool from_drop, const AddFilesPorts& ports) {
    // Opening files or showing a window may lead back in here; the second call is ignored and
    // leaves the first one's state alone.
    if (adding_) return;
    adding_ = true;
    struct Clear {
        bool& flag;
        // The destructor clears the flag on each return below and when an exception leaves the
        // function.
        ~Clear() { flag = false; }
    } clear{adding_};
    const auto refuse = [&](std::wstring_view text) {
        set_status(std::wstring(text));
        if (callbacks_.show_window) callbacks_.show_window();
    };

    // Session and epoch are noted now and compared again after the files are opened.
    const std::string session = session_;
    const std::uint64_t epoch = route_epoch_;
    if (!add_files_still_valid(session, epoch, from_drop)) {
        return refuse(L"현재 창이나 지원 상태에서는 새 파일을 추가할 수 없습니다.");
    }
    if (prompt_open_) return refuse(L"열린 파일 확인창을 마친 뒤 다시 끌어 놓아 주세요.");
    std::size_t folders = 0;
    for (const std::wstring& path : paths) folders += ports.is_folder && ports.is_folder(path) ? 1 : 0;
    if (folders > 0) {
        // A single folder takes its own path; several folders, or a mix with files, are refused as
        // a whole.
        if (folders == 1 && paths.size() == 1) return prepare_folder(paths[0], from_drop);
        return refuse(L"폴더는 한 번에 한 개씩 보내 주세요. 파일과 폴더를 섞어 추가할 수 없습니다.");
    }
    if (folder_active()) return refuse(L"폴더 전송을 마친 뒤 새 파일을 추가해 주세요.");
    const auto fits = [&] {
        // The file being sent or offered takes a place too: with one on its way, 3 waiting and 5
        // new, 5 + 1 + 3 = 9 is compared with the limit.
        const std::size_t busy_slot = outgoing_ || offer_in_progress_ ? 1 : 0;
        return !paths.empty() && paths.size() + busy_slot + queue_.size() <= max_queued_files;
    };
    if (!fits()) {
        return refuse(L"보내는 파일과 대기 파일은 합계 16개까지입니다. 이번 파일 목록은 추가하지 않았습니다.");
    }
    // The list is added whole or not at all, so files gather here first and queue_ is untouched if
    // one of them cannot be opened.
    std::vector<std::unique_ptr<FileState>> opened;
    for (const std::wstring& path : paths) {
        std::wstring error;
        std::unique_ptr<FileState> file = ports.open ? ports.open(path, error) : nullptr;
        if (!file) return refuse(error);  // what was opened so far closes with `opened`
        opened.push_back(std::move(file));
    }
    // Opening goes through the host's callback, during which a dialog, a cancel or more queued
    // files may have appeared, so the conditions are tested again.
    if (!add_files_still_valid(session, epoch, from_drop) || prompt_open_ || !fits()) {
        return refuse(L"지원 또는 창 상태가 변경되어 이번 파일 목록을 추가하지 않았습니다.");
    }
    for (auto& file : opened) queue_.push_back(std::move(file));
    // The first file is offered right away if nothing else is on its way; otherwise pump comes to
    // it later.
    send_offer();
    try {
        refresh(true);
        if (callbacks_.show_window) callbacks_.show_window();
    } catch (...) {
        // The files are queued; a window that cannot be drawn changes nothing.
    }
}

}  // namespace qor::direct::files
