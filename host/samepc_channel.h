// The same-PC byte-stream channel to a paired viewer process. The host is
// always the client and trusts the pipe only when the viewer process itself
// serves it. Once stopped it never transfers again.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/unique_handle.h"
#include "host/samepc_names.h"

class SamePc214Channel {
public:
    SamePc214Channel() = default;
    SamePc214Channel(const SamePc214Channel&) = delete;
    SamePc214Channel& operator=(const SamePc214Channel&) = delete;
    ~SamePc214Channel();

    // Moves the whole count or fails; deadline is an absolute GetTickCount64.
    bool transfer(bool write, void* buffer, std::uint32_t count, std::uint64_t deadline);
    // One message; the timeout is capped at 5000 ms.
    std::optional<std::string> read_message(std::uint32_t timeout_ms);
    bool write_message(std::string_view bytes, std::uint32_t timeout_ms);
    // Safe from any thread and more than once.
    void stop();

    qor::UniqueKernelHandle pipe;
    qor::UniqueKernelHandle peer;
    qor::UniqueKernelHandle stop_event;
    std::atomic<bool> stopped{false};
    std::mutex read_mutex;
    std::mutex write_mutex;

private:
    bool fail_if_viewer_gone();
};

// Null on failure (bad pair, viewer gone, no pipe within 5000 ms, or the
// pipe served by another process than the viewer).
std::unique_ptr<SamePc214Channel> connect_samepc214(const SamePc214Pair& pair, bool viewer_side);
