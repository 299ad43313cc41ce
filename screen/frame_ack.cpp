#include "screen/frame_ack.h"

#include <algorithm>

#include "screen/clarity210_planner.h"

namespace qor {

std::optional<PendingFrameAck> accept_clarity210_ack(const Json& payload, const FrameAckContext& c) {
    if (!c.clarity210_enabled || c.capture == nullptr) return std::nullopt;
    if (!payload.is_object() || payload.as_object().size() != 4 || !payload.contains("clarity210Ack")) {
        return std::nullopt;
    }
    if (payload.get("kind").string_or("") != "screen.options" ||
        payload.get("expectedDesktop").string_or("") != "normal" || !c.binding_current) {
        return std::nullopt;
    }
    const std::string* token = payload.get("captureToken").string_ptr();
    if (!c.session_live || c.shutting_down || c.capture_desktop != kNormalDesktopFrame || !c.input_desktop_default ||
        token == nullptr || token->size() != 64 || *token != c.capture->capture_token ||
        !c.capture->capture_state.matches(c.selected) || c.local_confirmation) {
        return std::nullopt;
    }
    std::optional<FrameAck> ack = parse_frame_ack(payload.get("clarity210Ack"), c.capture->clarity_frame_width,
                                                  c.capture->clarity_frame_height);
    if (!ack) return std::nullopt;
    return PendingFrameAck{c.capture->capture_state.epoch, c.capture->capture_token, std::move(*ack)};
}

int InFlightVideo::acknowledge(const FrameAck& ack) {
    if (ack.kind != 2 && ack.kind != 3) return 0;
    const bool plain = ack.kind == 3 && ack.gop == 0 && ack.videoSequence == 0;
    if (ack.kind == 2 && ack.videoSequence != ack.frameId) return 0;
    const bool found = std::any_of(frames.begin(), frames.end(), [&](const Entry& e) {
        return e.frame_number == ack.frameId && (plain || e.gop == ack.gop);
    });
    if (!found) return 0;
    if (ack.kind == 3) {
        frames.clear();
        stream_broken = true;
        return plain ? 3 : 2;
    }
    std::erase_if(frames, [&](const Entry& e) { return e.gop == ack.gop && e.frame_number <= ack.videoSequence; });
    return 1;
}

bool Clarity210Planner::apply_ack(const FrameAck& ack, std::uint64_t now) {
    if (ack.kind == 2 || ack.kind == 3) {
        if (!video_mode_) return false;
        const int r = in_flight_.acknowledge(ack);
        if (r == 0) return false;
        if (r == 1) {
            for (const InFlightVideo::Entry& e : rtt_frames_) {
                if (e.frame_number == ack.videoSequence && e.gop == ack.gop && now != 0 && e.sent_ms <= now) {
                    last_rtt_ms_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(now - e.sent_ms, 60000));
                    last_rtt_at_ms_ = now;
                    break;
                }
            }
            std::erase_if(rtt_frames_, [&](const InFlightVideo::Entry& e) {
                return e.gop == ack.gop && e.frame_number <= ack.videoSequence;
            });
            return true;
        }
        rtt_frames_.clear();
        video_->reset();
        key_needed_ = true;
        if (r == 3) {
            video_refused_ = true;
            video_mode_ = false;
            refresh_needed_ = true;
        }
        return true;
    }
    if (!have_last_ || video_mode_ || ack.frameId != frame_id_) return false;
    if (ack.kind == 0) {
        if (!preview_acked_) record_rtt(preview_sent_ms_, now);
        preview_acked_ = true;
        return true;
    }
    if (!preview_acked_) return false;
    for (const std::int32_t t : ack.tiles) {
        if (t < 0 || static_cast<std::size_t>(t) >= sent_tiles_.size() || !sent_tiles_[t]) return false;
    }
    std::optional<std::uint64_t> latest;
    for (const PendingBatch& b : pending_) {
        const bool holds = std::any_of(b.tiles.begin(), b.tiles.end(), [&](const Clarity210Tile& tile) {
            return std::find(ack.tiles.begin(), ack.tiles.end(), static_cast<std::int32_t>(tile.id)) != ack.tiles.end();
        });
        if (holds && (!latest || b.sent_ms > *latest)) latest = b.sent_ms;
    }
    if (latest) record_rtt(*latest, now);
    for (const std::int32_t t : ack.tiles) acked_tiles_[t] = true;
    std::erase_if(pending_, [&](const PendingBatch& b) {
        return std::all_of(b.tiles.begin(), b.tiles.end(), [&](const Clarity210Tile& tile) {
            return tile.id < acked_tiles_.size() && acked_tiles_[tile.id];
        });
    });
    return true;
}

}  // namespace qor
