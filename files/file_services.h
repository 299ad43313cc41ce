// File and folder transfer as the host core holds it: the transfer engine
// with its window, the paced relay queue, and the status reporter.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "files/attachment_service_win.h"
#include "files/file_cancel.h"
#include "files/file_messages.h"
#include "files/file_status_reporter.h"
#include "files/official_check_win.h"
#include "files/receive_dialogs_win.h"
#include "files/relay_queue.h"
#include "foundation/json.h"

namespace qor::direct::files {

enum class ReceivePolicy : int { ask = 0, save_to_downloads = 1 };

// The host's one transfer engine. Built at the first session start and kept
// for the host's life; later sessions reuse it through set_route. Every
// operation runs on the UI thread.
class Transfer {
public:
    using Send = std::function<bool(const qor::Json& message, bool direct)>;
    using QueuedBytes = std::function<std::uint64_t(bool direct)>;
    using RouteAvailable = std::function<bool()>;

    // Received files are saved through the attachment service `attachment`
    // makes; without one every save fails and no received file is kept.
    // Under `ask` the customer answers through `dialog_calls`; without them,
    // through the system's prompt and save dialog.
    Transfer(Send send, QueuedBytes queued_bytes, RouteAvailable route_available, ReceivePolicy policy,
             AttachmentServiceFactory attachment = {}, ReceiveDialogCalls dialog_calls = {});
    // Route-blind callbacks: the route argument is ignored; an empty send
    // answers false and an empty queued-bytes callback 0.
    Transfer(std::function<bool(const qor::Json&)> send, std::function<std::uint64_t()> queued_bytes,
             RouteAvailable route_available, ReceivePolicy policy, AttachmentServiceFactory attachment = {});
    // Cancels without notice and destroys the window.
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    void set_host_gate(std::function<bool()> gate);
    void bind_session(const std::string& session_id, bool direct);
    void set_route(const std::string& session_id, bool available, bool direct, bool force);
    void set_folder_transfer(bool enabled);
    // The official-origin checks of received programs; this build's release
    // data with the system's clocks unless a test gives its own.
    void set_official_checks(official229::OfficialChecks checks);

    // One inbound file.* or folder.* message; direct false for relayed ones.
    // The fourth argument is reserved for the host core's callers, which pass 0.
    void handle_message(HWND owner, const qor::Json& message, bool direct, int reserved = 0);
    void pump();
    void cancel_all(bool notify_peer);

    bool can_transfer() const;
    bool busy() const;
    bool sending() const;
    bool saves_to_downloads() const;

    int show_window(HWND owner);
    // Hides the transfer window as its close button does; the transfers go on.
    void close_window();
    void pick_file(HWND owner);
    // Reads and releases the drop (DragFinish on every path).
    void add_dropped(HWND owner, HDROP drop);

    // The status text the window shows (for tests and the status reporter).
    std::wstring status_text() const;
    // "cancelled", "completed", "not_active" or "denied".
    std::string cancel_by_manager(const std::string& transfer_id);
    // The entries of the next file.status report, as JSON objects.
    qor::Json status();

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace qor::direct::files
