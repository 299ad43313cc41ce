// HostApp members of the secure-desktop link.
#pragma once

#include <array>
#include <atomic>
#include <string>

#include "uac/broker_client.h"

struct HostBrokerState {
    qor::uac::BrokerClient broker_client;
    std::atomic<bool> uac_helper_connected{false};
    std::atomic<bool> pending_tools230{false};
    std::array<std::string, 256> tool_texts;
};
