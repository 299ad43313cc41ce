// HostApp members of the chat, the direct path and the UDP transport.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "direct/direct_services.h"
#include "ui/session_chat.h"

struct HostChatDirectState {
    qor::chat211::SessionChat chat{0};
    std::atomic<std::uint32_t> queued_chat_events{0};
    std::mutex direct_state_mutex;  // guards the next four members
    std::shared_ptr<qor::direct::Peer> direct_peer;
    std::string direct_session_id;
    std::shared_ptr<qor::direct::retry223::Recovery> recovery;
    std::shared_ptr<RecoveryBinding223> recovery_binding;
    std::shared_ptr<qor::direct::retry223::SignalQueue> signal_queue;
    bool direct_recovery223_test = false;
};

struct HostUdpState {
    std::shared_ptr<qor::UdpTransport> udp_transport;
    std::mutex udp_mutex;
    std::atomic<std::uint64_t> udp_media_epoch{0};
    std::atomic<bool> udp_ready{false};
    std::atomic<std::uint64_t> udp_last_activity{0};
    std::uint32_t dpi = 96;
};
