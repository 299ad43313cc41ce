#include "screen/monitor_preview.h"

#include "foundation/base64.h"

namespace qor {

bool preview_lease_fast_check(const PreviewLeaseCore& lease, const PreviewFacts& f) noexcept {
    if (lease.issue_ms == 0 || f.now_ms < lease.issue_ms || f.now_ms - lease.issue_ms > kPreviewLeaseMs) return false;
    if (!f.preview_pending || f.preview_generation != lease.stream_generation) return false;
    if (f.shutting_down || f.workers_stop || !f.session_live || f.local_confirmation) return false;
    if (f.capture_desktop != kNormalDesktopFrame) return false;
    if (f.session_serial != lease.session_serial || f.connection_generation != lease.connection_generation ||
        f.direct_generation != lease.direct_generation || f.route != lease.route) {
        return false;
    }
    if (f.preview_epoch != lease.capture_epoch || !(f.preview_geometry == lease.geometry)) return false;
    if (lease.has_recovery_binding &&
        (!f.recovery_active || f.recovery_announced_path_epoch != lease.path_epoch ||
         f.recovery_applied_path_epoch != lease.path_epoch)) {
        return false;
    }
    if (lease.route == 2 && !f.lease_connection_open) return false;
    if (lease.route == 1 && !f.lease_has_peer) return false;
    return f.input_desktop_default;
}

std::vector<int> preview_monitor_order(int base_index, std::size_t monitor_count) {
    std::vector<int> order;
    if (monitor_count == 0 || monitor_count > 16 || base_index < 0 ||
        static_cast<std::size_t>(base_index) >= monitor_count) {
        return order;
    }
    order.push_back(base_index);
    for (int i = 0; static_cast<std::size_t>(i) < monitor_count && order.size() < kPreviewMaxMonitors; ++i) {
        if (i != base_index) order.push_back(i);
    }
    return order;
}

bool thumbnail_usable(const EncodedImage& t, int index, const ScreenRect& listed) noexcept {
    return t.monitor_index == index && t.monitor_rect == listed && t.frame_width >= 1 && t.frame_width <= 160 &&
           t.frame_height >= 1 && t.frame_height <= 90 && !t.bytes.empty() &&
           t.bytes.size() <= kPreviewMaxThumbnailBytes;
}

Json preview_entry(int index, const EncodedImage& t) {
    return Json{{"index", index},
                {"width", t.frame_width},
                {"height", t.frame_height},
                {"jpegBase64", base64_encode_bytes(t.bytes.data(), t.bytes.size())}};
}

Json build_preview_batch(const PreviewLeaseCore& lease, std::uint32_t preview_sequence, Json::Elements previews) {
    return Json{{"kind", "monitor.list"},
                {"previewOnly2211", true},
                {"monitorPreview2211", true},
                {"baseMonitorIndex", lease.geometry.index},
                {"captureToken", lease.capture_token},
                {"desktop", "normal"},
                {"previewSequence", preview_sequence},
                {"previews", Json(std::move(previews))}};
}

}  // namespace qor
