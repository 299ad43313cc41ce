// Monitor previews: small thumbnails of up to four monitors, at most once a
// second, each batch under a lease that ties it to one session, capture
// stream and route for 750 ms. The rules are pure here; the host fills in
// the facts (host/HostApp) and sends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "screen/image_types.h"
#include "screen/screen_sender_state.h"

namespace qor {

inline constexpr std::uint64_t kPreviewEveryMs = 1000;
inline constexpr std::uint64_t kPreviewLeaseMs = 750;
inline constexpr std::int64_t kPreviewMaxLastSendMs = 100;  // the screen channel is slow above this
inline constexpr std::size_t kPreviewMaxTextBytes = 40960;
inline constexpr std::size_t kPreviewMaxThumbnailBytes = 6144;
inline constexpr std::size_t kPreviewMaxMonitors = 4;

// The plain part of a lease; the host keeps the connection, peer and
// recovery binding beside it.
struct PreviewLeaseCore {
    std::string requestId;
    std::string sessionId;
    std::uint64_t session_serial = 0;
    ScreenGeometry geometry;
    std::string capture_token;
    std::uint64_t stream_generation = 0;
    std::uint64_t capture_epoch = 0;
    std::uint64_t connection_generation = 0;
    std::uint64_t direct_generation = 0;
    std::uint64_t path_epoch = 0;
    std::uint64_t issue_ms = 0;
    int route = 3;
    bool has_recovery_binding = false;
    bool valid = false;
};

// The current facts the fast check compares a lease with.
struct PreviewFacts {
    std::uint64_t now_ms = 0;
    bool preview_pending = false;
    std::uint64_t preview_generation = 0;
    bool shutting_down = false;
    bool workers_stop = false;
    bool session_live = false;
    bool local_confirmation = false;
    std::uint32_t capture_desktop = 0;
    std::uint64_t session_serial = 0;
    std::uint64_t connection_generation = 0;
    std::uint64_t direct_generation = 0;
    int route = 3;
    std::uint64_t preview_epoch = 0;
    ScreenGeometry preview_geometry;
    // Of the lease's recovery binding, when it has one.
    bool recovery_active = false;
    std::uint64_t recovery_announced_path_epoch = 0;
    std::uint64_t recovery_applied_path_epoch = 0;
    bool lease_connection_open = false;  // route 2
    bool lease_has_peer = false;         // route 1
    bool input_desktop_default = false;
};

bool preview_lease_fast_check(const PreviewLeaseCore& lease, const PreviewFacts& facts) noexcept;

// The lease's monitor first, then the others by index, at most four.
// Empty when the list is empty, above 16 entries or the base is outside it.
std::vector<int> preview_monitor_order(int base_index, std::size_t monitor_count);

// A thumbnail is used only from the same monitor as listed, 1..160 x 1..90
// pixels and 1..6144 bytes.
bool thumbnail_usable(const EncodedImage& thumbnail, int index, const ScreenRect& listed) noexcept;

Json preview_entry(int index, const EncodedImage& thumbnail);

Json build_preview_batch(const PreviewLeaseCore& lease, std::uint32_t preview_sequence, Json::Elements previews);

}  // namespace qor
