// The host's file transfer engine without the platform: the session and its
// route, the route of each transfer, the send queue, the flow of the file
// being sent, cancels, route changes and time-outs, and what the customer
// adds. It never touches a file, a socket or a window itself: the platform
// layer gives it opened sources and digests, and callbacks that send a
// message on a route, tell how much still waits there, whether the host
// allows file traffic now, the time, and the window refresh.
//
// Everything runs on the host's UI thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_status.h"
#include "files/folder_manifest.h"
#include "files/official_match.h"
#include "files/save_slot.h"
#include "files/waiting_answers.h"
#include "foundation/json.h"

namespace qor::direct::files {

// The open source of a file to send.
class OutgoingSource {
public:
    virtual ~OutgoingSource() = default;
    // Still a plain local file (one link, no directory or reparse point) of
    // exactly `size` bytes.
    virtual bool still_plain_with_size(std::uint64_t size) = 0;
    // Exactly `size` bytes from the current position into `out`; false on a
    // failed or short read.
    virtual bool read_exact(std::string& out, std::size_t size) = 0;
};

// An incremental SHA-256.
class Sha256State {
public:
    virtual ~Sha256State() = default;
    virtual bool update(std::string_view bytes) = 0;
    // 64 lower-case hex digits; empty when it failed. Only once.
    virtual std::string finish_hex() = 0;
};

// The temporary file a received file is written to, beside its target,
// with the target's folders pinned.
class IncomingFile {
public:
    virtual ~IncomingFile() = default;
    // All of `bytes` at the end of the file; false on any failure.
    virtual bool write(std::string_view bytes) = 0;
    // Flushes the file and records its identity for the save; false on failure.
    virtual bool seal() = 0;
    // Removes the temporary file through its own handle; false when it stays.
    virtual bool discard() = 0;
    // The file name the file is saved under and the folder it is saved in.
    virtual std::wstring target_name() const = 0;
    virtual std::wstring folder() const = 0;
};

// Why no temporary file was made for an offer.
enum class IncomingRefusal {
    no_target,    // no receive folder or no free name
    not_new,      // the target exists or its path is unsafe
    temp_failed,  // the temporary file could not be made safely
    unsafe_path,  // a folder entry's path breaks the local-path rule
    declined      // the customer said no, or the answer no longer counts
};

// The single-file offer the open receive prompt asks about, as it was when
// the prompt opened.
struct OfferPrompt {
    std::string session;
    std::uint64_t generation = 0;
    std::string id;
    std::uint64_t size = 0;
};

// The save of one received, sealed file, running on a thread of its own.
class SaveJob {
public:
    struct Outcome {
        bool verified = false;  // saved, then proved the same file with the same SHA-256
        bool blocked = false;   // the save was started and the attachment policy refused it
        bool pinned = false;    // the job holds the file open
        bool left_on_disk = false;
        std::wstring blocked_detail;  // the step and results, for the customer
        // The sibling product's release given as the saved file's source.
        std::optional<official229::OfficialMatch> published_match;
        // After a policy block of a program: the own programs' release it
        // is, while that match holds.
        std::optional<official229::OfficialMatch> builtin_match;
    };
    virtual ~SaveJob() = default;
    // Thread-safe.
    virtual bool done() const = 0;
    virtual void cancel() = 0;
    virtual bool cancelled() const = 0;
    // Once done: joins the thread and gives the outcome.
    virtual Outcome finish() = 0;
    // A verified, pinned file gets its target name without replacing
    // anything; true when renamed (the file then stays).
    virtual bool commit() = 0;
    // Removes a pinned file through its handle; false when it stays.
    virtual bool discard() = 0;
};

// What receiving needs of the platform.
struct ReceivePorts {
    // Prepares the receive folder, chooses a new save name for the offered
    // name and makes the temporary file of transfer `id` beside it.
    std::function<std::unique_ptr<IncomingFile>(const std::string& name, const std::string& id,
                                                IncomingRefusal& why)>
        open_incoming;
    std::function<std::unique_ptr<Sha256State>()> make_digest;
    // Starts the save of a sealed file; nothing when its thread cannot start.
    std::function<std::unique_ptr<SaveJob>(std::unique_ptr<IncomingFile> file, std::uint64_t size,
                                           const std::string& sha256)>
        start_save;
    // An accepted offer says in the status that the file is being received
    // (saved to Downloads); a file the customer placed himself is not announced.
    bool announce_receiving = true;
};

// One file being sent or received.
struct FileState {
    std::string transfer_id;  // 32 lower-case hex
    std::string name;         // UTF-8, as offered
    std::uint64_t size = 0;
    std::uint64_t offset = 0;  // bytes handed to the send callback
    std::uint64_t last_activity = 0;
    bool accepted = false;
    bool finish_sent = false;
    std::unique_ptr<OutgoingSource> source;
    std::unique_ptr<Sha256State> digest;
    std::string chunk;  // read but not yet taken
    std::string sha256;
    std::uint64_t acknowledged = 0;
    std::uint64_t window = 0;  // flow_window_bytes when agreed, else 0
    std::string session;
    std::uint64_t epoch = 0;
    std::string folder_id;  // empty for a single file
    std::uint64_t folder_entry = 0;
    // receiving
    std::unique_ptr<IncomingFile> incoming;
    bool accept_pending = false;
    std::uint64_t acknowledged_sent = 0;
};

// Folders the platform holds pinned for a folder being sent or received;
// destroying it closes them.
class HeldFolder {
public:
    virtual ~HeldFolder() = default;
};

enum class FolderSendState { offer = 0, manifest = 1, awaiting_accept = 2, files = 3, finishing = 4 };

// The folder being sent.
struct FolderOut230 {
    std::string id;  // 32 lower-case hex, also the id of every folder message
    std::string session;
    std::string manifest_text;
    std::string manifest_digest;
    FolderManifest manifest;
    std::deque<std::unique_ptr<FileState>> file_queue;  // opened, in manifest order
    std::unique_ptr<HeldFolder> pins;  // the drive root down to the folder and each subfolder
    std::uint64_t route_epoch = 0;
    std::uint64_t last_activity = 0;
    std::uint64_t last_finish = 0;  // 0 before the first folder.finish
    std::size_t manifest_offset = 0;
    FolderSendState state = FolderSendState::offer;
    bool direct = false;
};

// The folder being received.
struct FolderIn230 {
    std::string id;
    std::string session;
    std::string name;    // the root the offer announced
    std::string digest;  // the manifest's SHA-256 the offer announced
    std::string manifest_buffer;
    FolderManifest manifest;
    std::wstring folder_path;          // the new folder made for it
    std::unique_ptr<HeldFolder> pins;  // Downloads, the receive folder, the new folder and its subfolders
    std::uint64_t expected_bytes = 0;
    std::uint64_t last_activity = 0;
    std::size_t next_entry = 0;  // index of the next file entry expected
    std::uint64_t files_done = 0;
    bool accepted = false;
    bool finished = false;
    bool direct = false;
    bool accept_pending = false;
};

// What folders need of the platform.
struct FolderPorts {
    // Received folders are saved into Downloads without asking.
    bool receives = false;
    // The case-insensitive order of manifest paths.
    PathCaseCompare compare = nullptr;
    // A new folder id: 32 characters of 0-9 and a-f.
    std::function<std::string()> new_id;
    // The depth-first walk of `path`: the manifest's entries and counts, the
    // opened files (each with the folder id and its entry number) and the
    // pins go into `folder`; false with `error` set (or empty) on a refusal.
    std::function<bool(const std::wstring& path, FolderOut230& folder, std::wstring& error)> enumerate;
    // Makes a new folder with a free name for the manifest's root in the
    // receive folder, and every subfolder; sets the folder path and pins.
    std::function<bool(FolderIn230& folder)> create;
    // The temporary file of transfer `id` for `entry` below the folder made.
    std::function<std::unique_ptr<IncomingFile>(const FolderIn230& folder, const FolderEntry& entry,
                                                const std::string& id, IncomingRefusal& why)>
        open_entry;
};

// One finished transfer as the status report and the manager cancel read it.
struct RecentResult {
    std::string id;
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t transferred = 0;
    bool sending = true;
    std::string state;  // "completed", "cancelled", "blocked", "failed"
    bool direct = false;
    std::uint64_t tick = 0;
    bool confirmed = false;  // transferred counts bytes the receiver confirmed
    bool saved = false;      // a received file was saved
};

struct EngineCallbacks {
    // Hands one message to the route (direct true, relay false); true when taken.
    std::function<bool(const qor::Json& message, bool direct)> send;
    // Bytes still waiting to leave on the route.
    std::function<std::uint64_t(bool direct)> queued_bytes;
    // The host's session state allows file traffic on the current route.
    std::function<bool()> route_available;
    // Milliseconds (GetTickCount64 on Windows).
    std::function<std::uint64_t()> now;
    // Rebuilds the window's texts; without force at most every 200 ms.
    std::function<void(bool force)> refresh;
    // Brings the transfer window up.
    std::function<void()> show_window;
};

// What add_files needs of the platform.
struct AddFilesPorts {
    std::function<bool(const std::wstring& path)> is_folder;
    // Opens one file to send with its checks; nothing and `error` set on a refusal.
    std::function<std::unique_ptr<FileState>(const std::wstring& path, std::wstring& error)> open;
};

class TransferEngine {
public:
    static constexpr std::size_t max_queued_files = 16;
    static constexpr std::size_t max_routes = 4;
    static constexpr std::size_t max_answered_offers = 128;
    static constexpr std::size_t max_waiting_answers = WaitingAnswers::capacity;
    static constexpr std::size_t max_recent_results = 16;
    static constexpr std::uint64_t offer_spacing_ms = 3000;
    // How long the route may refuse the head of the queue's offer before the
    // queue is dropped: the direct path holds file messages while the screen
    // is busy, so a refusal alone is no failure.
    static constexpr std::uint64_t offer_refusal_wait_ms = 10000;
    static constexpr std::uint64_t idle_timeout_ms = 120000;
    static constexpr std::uint64_t route_renewal_ms = 5000;
    static constexpr std::uint64_t pump_budget_bytes = 262144;
    static constexpr int pump_max_chunks = 16;
    static constexpr std::uint64_t pause_above_queued_bytes = 238144;

    explicit TransferEngine(EngineCallbacks callbacks);
    ~TransferEngine();
    TransferEngine(const TransferEngine&) = delete;
    TransferEngine& operator=(const TransferEngine&) = delete;

    void set_host_gate(std::function<bool()> gate);
    void set_receive_ports(ReceivePorts ports);
    void set_folder_ports(FolderPorts ports);

    // --- session and route ---
    void bind_session(const std::string& session, bool direct);
    void set_route(const std::string& session, bool available, bool direct, bool force);
    void set_folder_transfer(bool enabled);

    // --- traffic ---
    void handle_message(const qor::Json& message, bool direct);
    void pump();
    void cancel_all(bool notify_peer);
    // The server manager's cancel of one transfer: "cancelled", "completed",
    // "not_active" or "denied".
    std::string cancel_by_manager(const std::string& transfer_id);

    // --- what the customer adds ---
    void add_files(const std::vector<std::wstring>& paths, bool from_drop, const AddFilesPorts& ports);
    // The file dialog shares the receive prompt's state: begin gives the
    // prompt generation to compare after the dialog.
    std::uint64_t begin_send_prompt();
    // Closes the prompt; true when the choice still counts (transfers
    // possible, same session and generation, the prompt still the dialog's).
    bool end_send_prompt(const std::string& session, std::uint64_t generation);
    bool prompt_open() const { return prompt_open_; }
    const OfferPrompt& offer_prompt() const { return offer_prompt_; }
    // The customer's answer to `prompt` still counts: transfers possible, the
    // same session and prompt generation, the prompt still for its offer.
    bool offer_prompt_still_valid(const OfferPrompt& prompt) const;
    // A folder is being sent, or received and not finished.
    bool folder_active() const { return folder_out_ || (folder_in_ && !folder_in_->finished); }
    const FolderOut230* folder_out() const { return folder_out_.get(); }
    const FolderIn230* folder_in() const { return folder_in_.get(); }
    void reset_queue();
    // Every status call says whether it comes with an official download
    // (the own programs' release a blocked program is).
    void set_status(std::wstring text, std::optional<official229::OfficialMatch> official_download = std::nullopt);

    // --- queries ---
    bool can_transfer() const;
    bool busy() const;
    // Something the customer's cancel ends: busy, not counting an open
    // receive prompt or file dialog on its own.
    bool cancellable() const;
    bool sending() const;
    const std::string& session() const { return session_; }
    bool route_direct() const { return direct_; }
    std::uint64_t route_epoch() const { return route_epoch_; }
    bool route_of(const std::string& id) const;
    bool relay_transfer_running() const;
    const FileState* outgoing() const { return outgoing_.get(); }
    const FileState* incoming() const { return incoming_.get(); }
    bool saving() const { return save_.running(); }
    bool completion_pending() const { return completion_.has_value(); }
    // The folder received files are saved in, once one was prepared.
    const std::wstring& receive_folder() const { return receive_folder_; }
    // The names of the last files saved, newest first.
    const std::deque<std::wstring>& recent_received() const { return recent_received_; }
    std::size_t queued_files() const { return queue_.size(); }
    const std::wstring& status_text() const { return status_; }
    // The official download of the latest status, if it came with one.
    const std::optional<official229::OfficialMatch>& official_download() const { return official_download_; }
    const std::deque<RecentResult>& recent_results() const { return recent_; }
    std::size_t route_count() const { return routes_.size(); }
    // The entries of the next file.status: the active transfers with their
    // speed since the last call, then the results of the last 120 s, newest
    // first, at most 18, each valid.
    std::vector<status227::TransferStatus> status_entries();

private:
    struct RouteEntry {
        std::string id;
        bool direct = false;
    };
    class PumpRouteReading;

    std::uint64_t now() const { return callbacks_.now ? callbacks_.now() : 0; }
    void refresh(bool force) const;
    bool send_message(qor::Json message);
    bool send_on(qor::Json message, bool direct);
    // The answer to an offer this engine turns away: sent at once, or kept
    // until the route takes it (behind any answer already waiting).
    void answer_offer(qor::Json message);
    void send_waiting_answers();
    void record_route(const std::string& id, bool direct);
    void forget_route(const std::string& id);
    const RouteEntry* find_route(const std::string& id) const;
    void prune_routes();
    void record_result(const FileState& file, bool sending, std::string_view state, bool saved = false);
    void check_timeouts();
    // A file, a prompt, an unfinished save or a folder that losing the route ends.
    bool route_loss_ends_something() const;
    bool add_files_still_valid(const std::string& session, std::uint64_t epoch, bool gate);

    // folders
    void prepare_folder(const std::wstring& path, bool from_drop);
    bool folder_prepare_still_valid(const std::string& session, std::uint64_t epoch, bool from_drop);
    bool engine_idle_for_folder() const;
    void send_folder();
    bool folder_receiving_duties();
    bool send_folder_message(qor::Json message, const std::string& session, bool direct);
    void receive_folder(const qor::Json& message, bool direct);
    void receive_folder_offer(const qor::Json& message, bool direct);
    void receive_folder_manifest(const qor::Json& message);
    void receive_folder_finish(const qor::Json& message);
    void receive_folder_entry(const qor::Json& message);
    void folder_file_saved(const FileState& file);
    bool folder_names(const std::string& id) const;
    void notify_folders();
    void folder_timed_out();
    void release_folders();

    // sending
    void send_offer();
    void send_offer_step();
    void refuse_offer(std::unique_ptr<FileState> file);
    void send_chunks();
    void on_accept(const qor::Json& message);
    void on_ack(const qor::Json& message);
    void on_verifying();
    void on_complete(const qor::Json& message);
    void on_peer_cancel(const qor::Json& message);
    std::optional<qor::Json> make_not_ready_reply(const qor::Json& message);

    // receiving
    void receive_offer(const qor::Json& message);
    void open_incoming(const std::string& id, const std::string& name, std::uint64_t size, bool flow,
                       std::uint64_t arrived, const FolderEntry* entry = nullptr, std::uint64_t entry_index = 0);
    void send_flow();
    void on_chunk(const qor::Json& message);
    void on_finish(const qor::Json& message);
    void send_verifying();
    void collect_save();
    void discard_incoming();
    void cancel_save_job();
    bool is_receiving(const std::string& id) const;

    EngineCallbacks callbacks_;
    std::function<bool()> host_gate_;

    std::string session_;
    bool route_available_ = false;
    std::optional<bool> pump_route_reading_;  // the route callback's answer for the running pump step
    bool direct_ = false;
    std::vector<RouteEntry> routes_;
    std::uint64_t route_epoch_ = 1;
    std::uint64_t renewal_deadline_ = 0;

    std::deque<std::unique_ptr<FileState>> queue_;
    std::unique_ptr<FileState> outgoing_;
    bool offer_in_progress_ = false;
    bool adding_ = false;
    std::uint64_t last_offer_time_ = 0;
    bool last_offer_valid_ = false;
    bool offer_refused_ = false;  // since offer_refused_since_, the route refused every offer
    std::uint64_t offer_refused_since_ = 0;

    bool prompt_open_ = false;
    std::string prompt_id_;
    std::uint64_t prompt_generation_ = 0;
    OfferPrompt offer_prompt_;
    std::vector<std::string> answered_offers_;
    std::uint64_t last_answer_time_ = 0;
    bool answer_valid_ = false;
    WaitingAnswers waiting_answers_;

    struct PendingCompletion {
        std::string session;
        std::string id;
        std::string sha256;
        std::uint64_t saved_at = 0;
        bool official = false;  // saved with the sibling product's official source
    };
    ReceivePorts receive_ports_;
    std::unique_ptr<FileState> incoming_;
    SaveSlot save_;
    std::optional<PendingCompletion> completion_;
    std::wstring receive_folder_;
    std::deque<std::wstring> recent_received_;

    std::deque<RecentResult> recent_;
    struct SpeedSample {
        std::uint64_t transferred = 0;
        std::uint64_t tick = 0;
    };
    std::map<std::string, SpeedSample, std::less<>> speed_samples_;
    std::wstring status_;
    // Transfers were cancelled and no status has said so since. cancel_all
    // sets it when it ends something the loss of the route ends (a file, a
    // prompt, an unfinished save, a folder); every set_status clears it, so
    // it outlives only a cancel without a text of its own, such as the one
    // after a failed relay send. The loss of the route then gives its text,
    // whichever of the two reached the engine first: pump when it finds the
    // route unusable with nothing left to end, set_route when the session
    // changes or the route becomes unavailable.
    bool ended_untold_ = false;
    std::optional<official229::OfficialMatch> official_download_;
    bool temp_cleanup_failed_ = false;
    bool folder_enabled_ = false;
    FolderPorts folder_ports_;
    std::unique_ptr<FolderOut230> folder_out_;
    std::unique_ptr<FolderIn230> folder_in_;
    std::uint64_t last_folder_offer_ = 0;
    bool last_folder_offer_valid_ = false;
};

}  // namespace qor::direct::files
