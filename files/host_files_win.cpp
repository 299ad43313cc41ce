// HostApp's share of file transfer: the relay lease and the engine with its
// four callbacks at a session's start, and the engine's route.
#include <limits>

#include "files/file_messages.h"
#include "host/host_app.h"
#include "screen/input_win.h"

namespace {

using qor::direct::Path;
using qor::direct::files::ReceivePolicy;
using qor::direct::files::Transfer;
using qor::direct::files::transport226::RelayQueue;

constexpr std::uint64_t kNoCarrier = std::numeric_limits<std::uint64_t>::max();

}  // namespace

// Without manager cancels in this build the server never offers file
// control, so no cancel request is admitted; one that arrives anyway is
// dropped.
void HostApp::handle_file_cancel_request(const qor::Json&, bool) {}

bool parse_file_cancel_request(const qor::Json&, std::string_view, FileCancelRequest& out) {
    out = {};
    return false;
}

void HostApp::start_file_transfer(const qor::Json& session_started, std::uint64_t generation) {
    file_relay_available = !resumed.load() && file_relay_offered(session_started);
    const qor::Json& folder_version = session_started.get("folderTransferVersion");
    file_folder_allowed = !resumed.load() && folder_version.is_number() && folder_version.number_or(0) == 1.0;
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

    if (!file_transfer && !resumed.load()) {
        const auto session_usable = [this] { return !resumed.load() && session_live.load() && !shutting_down.load(); };
        auto send = [this, session_usable](const qor::Json& message, bool direct) {
            const std::string* session = message.get("session").string_ptr();
            if (!session_usable() || !session || *session != file_session_id) return false;
            if (!direct) return file_relay_available && relay_queue && relay_queue->enqueue(message);
            const std::shared_ptr<qor::direct::Peer> peer = current_peer();
            return peer && route.load() == Path::direct && peer->send("file", message.dump());
        };
        auto queued_bytes = [this](bool direct) -> std::uint64_t {
            if (!direct) return relay_queue ? relay_queue->pending_bytes() : kNoCarrier;
            // What waits in the peer's "file" channel joins with the direct
            // path; until then nothing is ever sent directly.
            return kNoCarrier;
        };
        auto route_available = [this, session_usable] {
            const Path path = route.load();
            return session_usable() && qor::input_desktop_is_default() &&
                   (path == Path::direct || (file_relay_available && path == Path::relay));
        };
        file_transfer = std::make_unique<Transfer>(std::move(send), std::move(queued_bytes), std::move(route_available),
                                                   ReceivePolicy::save_to_downloads);
    }
    if (file_transfer) {
        file_transfer->set_host_gate([this] {
            return file_transfer && file_transfer->can_transfer() && session_live.load() && !shutting_down.load() &&
                   !resumed.load() && !local_confirmation.load() && !end_prompt_open && !status_menu_open &&
                   !reboot_in_progress();
        });
    }
    update_file_route(false);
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
