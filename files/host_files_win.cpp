// HostApp's share of file transfer: the relay lease and the engine with its
// four callbacks at a session's start, and the engine's route; on the network
// worker, the server's file-cancel requests and relayed file messages handed
// to the window thread.
#include <limits>

#include "files/file_messages.h"
#include "files/file_status.h"
#include "foundation/session_codecs.h"
#include "host/host_app.h"
#include "screen/input_win.h"

namespace {

using qor::direct::Path;
using qor::direct::files::CancelHistory;
using qor::direct::files::ReceivePolicy;
using qor::direct::files::status227::Reporter;
using qor::direct::files::Transfer;
using qor::direct::files::transport226::RelayQueue;

constexpr std::uint64_t kNoCarrier = std::numeric_limits<std::uint64_t>::max();
constexpr std::wstring_view kFileConfirmationText = L"고객이 파일 수신 또는 보낼 파일을 확인하고 있습니다.";

}  // namespace

// The same command id always gets the same answer: a repeat is answered
// from the history without touching the engine again.
void HostApp::handle_file_cancel_request(const qor::Json& message, bool still_current) {
    FileCancelRequest request;
    if (!parse_file_cancel_request(message, file_status_session, request) || !file_status_reporter) return;
    std::string result = "denied";
    if (still_current && file_status.control_enabled && session_live.load() && !shutting_down.load() &&
        !resume_mode.load()) {
        std::string recorded;
        switch (file_cancel_history.find(request, recorded)) {
        case CancelHistory::Lookup::same_transfer: result = recorded; break;
        case CancelHistory::Lookup::other_transfer: break;
        case CancelHistory::Lookup::unknown:
            result = file_transfer ? file_transfer->cancel_by_manager(request.transferId) : "not_active";
            file_cancel_history.record(request, result);
            break;
        }
    }
    file_status_reporter->enqueue_result(qor::direct::files::make_file_cancel_result(request, result));
}

void HostApp::start_file_status227(const qor::Json& session_started, std::uint64_t generation) {
    try {
        file_status.status_enabled = !resume_mode.load() && file_status_offered(session_started);
        file_status.control_enabled = !resume_mode.load() && qor::is_fresh_session_started(session_started);
        file_status.sequence = 0;
        file_status.published = false;
        file_cancel_history.clear();
        if (!file_status.status_enabled && !file_status.control_enabled) return;
        const std::shared_ptr<qor::Connection> connection = server_connection();
        if (!file_status_reporter) file_status_reporter = std::make_unique<Reporter>();
        file_status_session = session_started.get("sessionId").string_or("");
        const auto send = [connection](const qor::Json& report, const std::function<bool()>& still_wanted) {
            return connection->send_if(report, still_wanted);
        };
        if (!connection || !connection->is_open() || !connection->is_verified() ||
            !file_status_reporter->acquire(file_status_session, generation, send)) {
            file_status.status_enabled = false;
            file_status.control_enabled = false;
        }
    } catch (const std::exception&) {
        file_status.status_enabled = false;
        file_status.control_enabled = false;
    }
}

void HostApp::publish_file_status227() {
    if (!file_status.status_enabled || !file_status_reporter || !session_live.load() || shutting_down.load() ||
        resume_mode.load()) {
        return;
    }
    const std::uint64_t now = GetTickCount64();
    if (file_status.published && now >= file_status.last_publish &&
        now - file_status.last_publish < Reporter::report_spacing_ms) {
        return;
    }
    file_status.last_publish = now;
    file_status.published = true;
    if (file_status.sequence == UINT32_MAX) {
        file_status.status_enabled = false;
        return;
    }
    try {
        qor::Json entries = file_transfer ? file_transfer->status() : qor::Json(qor::Json::Elements{});
        const qor::Json report = qor::direct::files::status227::make_file_status(
            file_status_session, ++file_status.sequence, std::move(entries.make_array()));
        if (!report.is_null()) file_status_reporter->submit(report);
    } catch (const std::exception&) {
        // A report that cannot be made is skipped; the next tick tries again.
    }
}

void HostApp::start_file_transfer(const qor::Json& session_started, std::uint64_t generation) {
    file_relay_available = !resume_mode.load() && file_relay_offered(session_started);
    const qor::Json& folder_version = session_started.get("folderTransferVersion");
    file_folder_allowed = !resume_mode.load() && folder_version.is_number() && folder_version.number_or(0) == 1.0;
    if (file_relay_overflow) *file_relay_overflow = false;

    if (file_relay_available) {
        // A session that offers the file relay never allows folders.
        file_folder_allowed = false;
        const std::shared_ptr<qor::Connection> connection = server_connection();
        try {
            if (!relay_queue) relay_queue = std::make_unique<RelayQueue>();
        } catch (const std::exception&) {
            relay_queue.reset();
        }
        const auto send = [connection](const qor::Json& envelope, const std::function<bool()>& still_wanted) {
            return connection->send_if(envelope, still_wanted);
        };
        if (!connection || !connection->is_open() || !relay_queue ||
            !relay_queue->acquire(file_session_id, generation, send, file_relay_overflow)) {
            file_relay_available = false;
        }
    }

    if (!file_transfer && !resume_mode.load()) {
        const auto session_usable = [this] { return !resume_mode.load() && session_live.load() && !shutting_down.load(); };
        auto send = [this, session_usable](const qor::Json& message, bool direct) {
            const std::string* session = message.get("session").string_ptr();
            if (!session_usable() || !session || *session != file_session_id) return false;
            if (!direct) return file_relay_available && relay_queue && relay_queue->enqueue(message);
            const std::shared_ptr<qor::direct::Peer> peer = current_peer();
            return peer && route.load() == Path::direct && peer->send("file", message.dump());
        };
        auto queued_bytes = [this](bool direct) -> std::uint64_t {
            if (!direct) return relay_queue ? relay_queue->pending_bytes() : kNoCarrier;
            const std::shared_ptr<qor::direct::Peer> peer = current_peer();
            return peer ? peer->buffered_amount("file") : kNoCarrier;
        };
        auto route_available = [this, session_usable] {
            const Path path = route.load();
            return session_usable() && qor::input_desktop_is_default() &&
                   (path == Path::direct || (file_relay_available && path == Path::relay));
        };
        file_transfer = std::make_unique<Transfer>(std::move(send), std::move(queued_bytes), std::move(route_available),
                                                   ReceivePolicy::save_to_downloads,
                                                   qor::direct::files::create_deployed_attachment_service);
    }
    if (file_transfer) {
        file_transfer->set_host_gate([this] {
            return file_transfer && file_transfer->can_transfer() && session_live.load() && !shutting_down.load() &&
                   !resume_mode.load() && !local_confirmation.load() && !end_prompt_open && !status_menu_open &&
                   !reboot_in_progress();
        });
    }
    update_file_route(false);
}

bool HostApp::hand_file_message(const qor::Json& message, bool direct) {
    const bool confirm = message.get("kind").string_or("") == "file.offer" && !file_transfer->saves_to_downloads() &&
                         !local_confirmation.load();
    if (confirm) set_local_confirmation(true, kFileConfirmationText);
    bool failed = false;
    try {
        file_transfer->handle_message(main_window, message, direct, 0);
    } catch (...) {
        failed = true;
    }
    if (confirm) set_local_confirmation(false, kFileConfirmationText);
    return !failed;
}

// Available when a session is set and the route is direct, or the route is
// the relay and the session allows the file relay; negotiating and closed
// routes carry no files.
void HostApp::update_file_route(bool force) {
    if (!file_transfer) return;
    const Path path = route.load();
    const bool direct = path == Path::direct;
    const bool available = !file_session_id.empty() && (direct || (file_relay_available && path == Path::relay));
    file_transfer->set_route(file_session_id, available, direct, force);
    file_transfer->set_folder_transfer(file_folder_allowed);
}

// --- Server messages of file transfer (network worker) ---

void HostApp::on_file_cancel_request_message(const qor::Json& message,
                                             const std::shared_ptr<qor::Connection>& connection,
                                             std::uint64_t generation) {
    if (!file_cancel_enabled.load() || resume_mode.load()) return;
    SessionStamp stamp;
    {
        std::lock_guard lock(binding_mutex);
        if (!binding.bound || !session_live.load()) return;
        stamp = {binding.requestId, binding.sessionId, session_serial.load()};
    }
    FileCancelRequest request;
    if (!parse_file_cancel_request(message, stamp.sessionId, request)) return;
    if (queued_file_cancel_events.fetch_add(1) >= max_queued_file_cancel_events) {
        give_back_event_slot(queued_file_cancel_events);
        return;
    }
    auto event = std::make_unique<UiEvent>();
    event->kind = static_cast<std::uint32_t>(UiEventKind::file_cancel_request);
    event->payload = message;
    event->generation = generation;
    event->session_serial = stamp.session_serial;
    event->bound_request = stamp.requestId;
    if (!post_event(std::move(event))) give_back_event_slot(queued_file_cancel_events);
}

// A relayed file message of the live session, on the network worker: handed
// to the window thread in order, within the queue's limit.
void HostApp::on_relayed_file_message(const qor::Json& payload, const SessionStamp& stamp, std::uint64_t generation) {
    if (!file_relay_enabled.load() || resume_mode.load()) return;
    if (!relayed_file_message_admitted(payload, stamp.sessionId)) return;
    if (queued_file_relay_events.fetch_add(1) >= max_queued_file_relay_events) {
        give_back_event_slot(queued_file_relay_events);
        // The window thread cancels every transfer: a lost file
        // message would corrupt the one it belongs to.
        if (file_relay_overflow) *file_relay_overflow = true;
        return;
    }
    auto event = std::make_unique<UiEvent>();
    event->kind = static_cast<std::uint32_t>(UiEventKind::file_relay);
    event->payload = payload;
    event->generation = generation;
    event->session_serial = stamp.session_serial;
    event->bound_request = stamp.requestId;
    if (!post_event(std::move(event))) give_back_event_slot(queued_file_relay_events);
}
