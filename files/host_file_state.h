// HostApp members of file and folder transfer.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "files/file_cancel.h"
#include "files/file_services.h"
#include "foundation/json.h"

struct FileStatusState {
    bool status_enabled = false;
    bool control_enabled = false;
    bool folder_enabled = false;
    std::uint32_t sequence = 0;
    std::uint64_t last_publish = 0;
    bool published = false;
};

struct HostFileState {
    std::unique_ptr<qor::direct::files::Transfer> file_transfer;
    // Made at the first session that enables file status or control.
    std::unique_ptr<qor::direct::files::status227::Reporter> file_status_reporter;
    qor::direct::files::CancelHistory file_cancel_history;
    std::string file_status_session;
    FileStatusState file_status;
    std::atomic<bool> file_cancel_enabled{false};
    std::atomic<std::uint32_t> queued_file_cancel_events{0};
    std::deque<qor::Json> pending_file_messages;
    // Made at the first session that allows the file relay, kept for the
    // host's life (each session holds its own lease).
    std::unique_ptr<qor::direct::files::transport226::RelayQueue> relay_queue;
    std::shared_ptr<std::atomic<bool>> file_relay_overflow;
    bool file_route_direct = false;
    bool file_relay_available = false;  // UI thread: this session may send files over the relay
    bool file_folder_allowed = false;   // UI thread: this session allows folder transfer
    std::atomic<bool> file_relay_enabled{false};
    std::atomic<std::uint32_t> queued_file_relay_events{0};
};
