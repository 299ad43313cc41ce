#include "screen/clarity210_planner.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "foundation/base64.h"
#include "screen/perf208_planner.h"

namespace qor {

namespace {

constexpr std::uint64_t kSettleMs = 300;          // still this long before tiles replace the preview
constexpr std::uint64_t kResendMs = 500;          // unacknowledged previews and batches go again after this
constexpr std::uint64_t kVideoWatchdogMs = 500;   // an unacknowledged video frame this old breaks the stream
constexpr std::uint64_t kKeyEveryMs = 1000;
constexpr std::uint32_t kMotionPercent = 12;      // changed tiles that count as motion
constexpr std::uint32_t kMotionFrames = 2;        // frames of motion in a row before video

bool grid_frame(const PixelView& v) noexcept {
    return v.pixels != nullptr && clarity210_tile_count(v.width, v.height) != 0 &&
           v.size == static_cast<std::size_t>(v.width) * v.height * 4;
}

bool tile_differs(const PixelView& a, const PixelView& b, const ImageRegion& r) noexcept {
    const std::size_t row = static_cast<std::size_t>(a.width) * 4;
    for (int y = r.y; y < r.y + r.height; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * row + static_cast<std::size_t>(r.x) * 4;
        const std::uint8_t* pa = a.pixels + at;
        const std::uint8_t* pb = b.pixels + at;
        if (std::memcmp(pa, pb, static_cast<std::size_t>(r.width) * 4) == 0) continue;
        for (int x = 0; x < r.width; ++x) {
            if (pa[x * 4] != pb[x * 4] || pa[x * 4 + 1] != pb[x * 4 + 1] || pa[x * 4 + 2] != pb[x * 4 + 2]) return true;
        }
    }
    return false;
}

}  // namespace

std::uint32_t clarity210_tile_count(int width, int height) noexcept {
    if (width < 1 || height < 1 || width > kMaxFrameSide || height > kMaxFrameSide) return 0;
    if (std::int64_t{width} * height > kMaxFramePixels) return 0;
    const std::uint32_t columns = static_cast<std::uint32_t>((width + kClarity210Tile - 1) / kClarity210Tile);
    const std::uint32_t rows = static_cast<std::uint32_t>((height + kClarity210Tile - 1) / kClarity210Tile);
    const std::uint32_t count = columns * rows;
    return count <= kClarity210MaxTiles ? count : 0;
}

std::optional<ImageRegion> clarity210_tile_rect(std::uint32_t index, int width, int height) noexcept {
    const std::uint32_t count = clarity210_tile_count(width, height);
    if (index >= count) return std::nullopt;
    const std::uint32_t columns = static_cast<std::uint32_t>((width + kClarity210Tile - 1) / kClarity210Tile);
    const int x = static_cast<int>(index % columns) * kClarity210Tile;
    const int y = static_cast<int>(index / columns) * kClarity210Tile;
    return ImageRegion{x, y, std::min(kClarity210Tile, width - x), std::min(kClarity210Tile, height - y)};
}

bool frames_equal(const PixelView& a, const PixelView& b) noexcept {
    if (!grid_frame(a) || !grid_frame(b) || a.width != b.width || a.height != b.height) return false;
    return same_colour_pixels(a, b);
}

std::uint32_t changed_tile_percent(const PixelView& last, const PixelView& frame) noexcept {
    if (!grid_frame(last) || !grid_frame(frame) || last.width != frame.width || last.height != frame.height) {
        return 100;
    }
    const std::uint32_t count = clarity210_tile_count(frame.width, frame.height);
    std::uint32_t changed = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (tile_differs(last, frame, *clarity210_tile_rect(i, frame.width, frame.height))) ++changed;
    }
    return (changed * 100 + count - 1) / count;
}

Clarity210Planner::Clarity210Planner(std::unique_ptr<Clarity210Video> video) : video_(std::move(video)) {}

Clarity210Frame Clarity210Planner::cursor_rule(const CursorShape& cursor) const {
    Clarity210Frame out;
    if (same_cursor(cursor, last_cursor_)) return out;
    out.encoding = "cursor210";
    out.frame_id = frame_id_;
    out.send = true;
    return out;
}

Clarity210Frame Clarity210Planner::tile_frame(const PendingBatch& batch) const {
    Clarity210Frame out;
    out.encoding = "tile210";
    out.frame_id = batch.frame_id;
    out.batch_number = batch.batch_number;
    out.tiles = batch.tiles;
    out.send = true;
    return out;
}

void Clarity210Planner::break_stream() {
    video_->reset();
    in_flight_.frames.clear();
    rtt_frames_.clear();
    in_flight_.stream_broken = true;
    key_needed_ = true;
}

Clarity210Frame Clarity210Planner::build_preview210(const CapturedFrame& frame, std::uint32_t sequence,
                                                    float quality, bool changed, Clarity210Encoder& encoder) {
    Clarity210Frame out;
    out.encoding = "preview210";
    out.frame_id = sequence;
    out.complete_picture = true;
    out.fresh_preview = true;
    out.changed = changed;
    out.encoded_width = frame.width;
    out.encoded_height = frame.height;
    out.send = true;
    const PixelView view(frame);
    out.image = encoder.jpeg(view, quality);
    if (out.image.size() > kClarity210MaxPreviewBytes) out.image = encoder.jpeg(view, std::min(quality, 0.65f));
    if (out.image.size() > kClarity210MaxPreviewBytes) {
        const double s = std::min({1.0, 1920.0 / frame.width, 1080.0 / frame.height});
        const int w = std::max(1, static_cast<int>(std::lround(frame.width * s)));
        const int h = std::max(1, static_cast<int>(std::lround(frame.height * s)));
        const std::optional<BgraImage> scaled = encoder.scale(view, w, h);
        if (!scaled) throw std::runtime_error("선명 화면 미리보기 크기를 조정하지 못했습니다.");
        out.image = encoder.jpeg(PixelView(*scaled), std::min(quality, 0.75f));
        out.encoded_width = w;
        out.encoded_height = h;
    }
    if (out.image.empty() || out.image.size() > kClarity210MaxPreviewBytes) {
        throw std::runtime_error("선명 화면 미리보기의 전송 크기를 초과했습니다.");
    }
    return out;
}

Clarity210Frame Clarity210Planner::plan(const CapturedFrame& frame, const CursorShape& cursor,
                                        std::uint32_t sequence, std::uint64_t now, bool force, float quality,
                                        Clarity210Encoder& encoder) {
    const PixelView view(frame);
    if (!grid_frame(view) || !std::isfinite(quality)) {
        throw std::runtime_error("선명 화면 형식이 올바르지 않습니다.");
    }
    quality = std::clamp(quality, 0.1f, 1.0f);

    if (!in_flight_.frames.empty()) {
        const std::uint64_t oldest = in_flight_.frames.front().sent_ms;
        if (now < oldest || now - oldest >= kVideoWatchdogMs) break_stream();
    }

    const bool same = have_last_ && frames_equal(PixelView(last_frame_), view);
    const bool resized = have_last_ && (last_frame_.width != frame.width || last_frame_.height != frame.height);
    if (force || refresh_needed_ || !have_last_ || resized) return build_preview210(frame, sequence, quality, !same, encoder);

    if (!same) {
        motion_streak_ = changed_tile_percent(PixelView(last_frame_), view) >= kMotionPercent
                             ? std::min<std::uint32_t>(motion_streak_ + 1, 8)
                             : 0;
        if (video_mode_ || motion_streak_ >= kMotionFrames) {
            if (in_flight_.frames.size() >= kClarity210MaxVideoInFlight) return cursor_rule(cursor);
            if (open_video(frame)) {
                const bool key = key_needed_ || now < last_key_ms_ || now - last_key_ms_ >= kKeyEveryMs;
                const video210::BgraView input{frame.width, frame.height, frame.pixels.data(), frame.pixels.size()};
                if (std::optional<video210::EncodedFrame> encoded = video_->encode(input, sequence, key)) {
                    Clarity210Frame out;
                    out.encoding = "video210";
                    out.frame_id = sequence;
                    out.encoded_width = frame.width;
                    out.encoded_height = frame.height;
                    out.video = std::move(encoded);
                    out.complete_picture = true;
                    out.changed = true;
                    out.send = true;
                    return out;
                }
                video_->reset();
                key_needed_ = true;
            }
            // No video for this picture: the preview carries it instead.
        }
        return build_preview210(frame, sequence, quality, true, encoder);
    }

    const bool settled = now >= last_change_ms_ && now - last_change_ms_ >= kSettleMs;
    if (video_mode_) {
        return settled ? build_preview210(frame, sequence, quality, false, encoder) : cursor_rule(cursor);
    }
    if (preview_acked_) {
        if (!settled) return cursor_rule(cursor);
        if (!pending_.empty()) {
            const std::uint64_t sent = pending_.front().sent_ms;
            if (now < sent || now - sent >= kResendMs) return tile_frame(pending_.front());
        }
        if (pending_.size() >= kClarity210MaxPendingBatches) return cursor_rule(cursor);
        PendingBatch batch;
        batch.frame_id = frame_id_;
        batch.batch_number = batch_number_++;
        std::size_t total = 0;
        const std::uint32_t count = clarity210_tile_count(frame.width, frame.height);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (i < sent_tiles_.size() && sent_tiles_[i]) continue;
            const ImageRegion rect = *clarity210_tile_rect(i, frame.width, frame.height);
            std::vector<std::uint8_t> png = encoder.png_region(view, rect);
            if (png.empty() || png.size() > kClarity210MaxBatchBytes) {
                throw std::runtime_error("선명 화면 타일의 전송 크기를 초과했습니다.");
            }
            if (total + png.size() > kClarity210MaxBatchBytes) break;
            total += png.size();
            batch.tiles.push_back(Clarity210Tile{i, rect, std::move(png)});
        }
        if (batch.tiles.empty()) return cursor_rule(cursor);
        return tile_frame(batch);
    }
    if (now >= preview_sent_ms_ && now - preview_sent_ms_ < kResendMs) return cursor_rule(cursor);
    Clarity210Frame out;
    out.encoding = "preview210";
    out.image = preview_jpeg_;
    out.frame_id = frame_id_;
    out.encoded_width = preview_width_;
    out.encoded_height = preview_height_;
    out.complete_picture = true;
    out.send = true;
    return out;
}

void Clarity210Planner::commit(const CapturedFrame& frame, const CursorShape& cursor, const Clarity210Frame& result,
                               std::uint64_t now) {
    if (result.encoding == "preview210") {
        if (result.fresh_preview) {
            stop_video();
            clear_tiles();
            last_frame_ = BgraImage{frame.pixels, frame.width, frame.height};
            have_last_ = true;
            frame_id_ = result.frame_id;
            refresh_needed_ = false;
            preview_jpeg_ = result.image;
            preview_width_ = result.encoded_width;
            preview_height_ = result.encoded_height;
            const std::uint32_t count = clarity210_tile_count(frame.width, frame.height);
            sent_tiles_.assign(count, false);
            acked_tiles_.assign(count, false);
            if (result.changed) last_change_ms_ = now;
        }
        preview_sent_ms_ = now;
    } else if (result.encoding == "tile210") {
        if (result.frame_id == frame_id_ && !video_mode_) {
            auto same_batch = std::find_if(pending_.begin(), pending_.end(),
                                           [&](const PendingBatch& b) { return b.batch_number == result.batch_number; });
            if (same_batch != pending_.end()) {
                same_batch->sent_ms = now;
            } else if (pending_.size() < kClarity210MaxPendingBatches) {
                PendingBatch batch{result.batch_number, result.frame_id, result.tiles, now};
                for (const Clarity210Tile& t : batch.tiles) {
                    if (t.id < sent_tiles_.size()) sent_tiles_[t.id] = true;
                }
                pending_.push_back(std::move(batch));
            }
        }
    } else if (result.encoding == "video210" && result.video) {
        const video210::EncodedFrame& v = *result.video;
        if (!video_mode_) {
            clear_tiles();
            preview_jpeg_.clear();
        }
        last_frame_ = BgraImage{frame.pixels, frame.width, frame.height};
        video_mode_ = true;
        have_last_ = true;
        frame_id_ = result.frame_id;
        last_change_ms_ = now;
        if (v.key) {
            last_key_ms_ = now;
            key_needed_ = false;
        }
        bool broken = v.key_frame_count == 0 ||
                      (in_flight_.has_last_video && v.frame_number <= in_flight_.last_frame_number);
        if (!v.key) {
            broken = broken || !in_flight_.has_last_video || in_flight_.stream_broken ||
                     v.key_frame_count != in_flight_.last_gop ||
                     in_flight_.frames.size() >= kClarity210MaxVideoInFlight;
        }
        if (broken) {
            break_stream();
        } else {
            if (v.key) {
                in_flight_.frames.clear();
                rtt_frames_.clear();
            }
            const InFlightVideo::Entry entry{v.frame_number, v.key_frame_count, now};
            in_flight_.frames.push_back(entry);
            rtt_frames_.push_back(entry);
            while (rtt_frames_.size() > 2) rtt_frames_.pop_front();
            in_flight_.last_frame_number = v.frame_number;
            in_flight_.last_gop = v.key_frame_count;
            in_flight_.has_last_video = true;
            in_flight_.stream_broken = false;
        }
    }
    last_cursor_ = cursor;
}

void Clarity210Planner::abandon(const Clarity210Frame& result) {
    if (result.encoding == "video210") break_stream();
}

void Clarity210Planner::record_rtt(std::uint64_t sent_ms, std::uint64_t now_ms) noexcept {
    if (now_ms == 0 || now_ms < sent_ms) return;
    last_rtt_ms_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(now_ms - sent_ms, 60000));
    last_rtt_at_ms_ = now_ms;
}

void Clarity210Planner::stop_video() {
    video_->reset();
    in_flight_.frames.clear();
    in_flight_.last_frame_number = 0;
    in_flight_.last_gop = 0;
    in_flight_.has_last_video = false;
    in_flight_.stream_broken = true;
    rtt_frames_.clear();
    video_mode_ = false;
    key_needed_ = true;
}

void Clarity210Planner::clear_tiles() {
    preview_acked_ = false;
    sent_tiles_.clear();
    acked_tiles_.clear();
    pending_.clear();
}

void Clarity210Planner::reset() {
    stop_video();
    last_frame_ = BgraImage{};
    last_cursor_ = CursorShape{};
    preview_jpeg_.clear();
    preview_width_ = preview_height_ = 0;
    last_rtt_ms_.reset();
    last_rtt_at_ms_ = 0;
    motion_streak_ = 0;
    video_refused_ = false;
    hardware_preferred_ = false;
    frame_id_ = 0;
    last_change_ms_ = preview_sent_ms_ = last_key_ms_ = 0;
    have_last_ = false;
    refresh_needed_ = false;
    batch_number_ = 1;
    clear_tiles();
}

void Clarity210Planner::set_frame_rate(int rate, bool video_enabled) {
    rate = std::clamp(rate, 5, 30);
    if (rate == frame_rate_ && video_enabled == video_enabled_) return;
    frame_rate_ = rate;
    video_enabled_ = video_enabled;
    stop_video();
    video_open_ = video_open_failed_ = false;
    refresh_needed_ = true;
}

bool Clarity210Planner::set_hardware_preferred(bool flag) {
    if (flag == hardware_preferred_) return false;
    hardware_preferred_ = flag;
    const bool was_video = video_mode_;
    stop_video();
    video_open_ = video_open_failed_ = false;
    if (was_video) refresh_needed_ = true;
    return true;
}

bool Clarity210Planner::set_rate_level(std::uint32_t level) {
    if (level >= 4) return false;
    rate_level_ = level;
    if (video_open_) return video_->set_rate_level(level);
    return true;
}

std::optional<std::uint32_t> Clarity210Planner::static_frame_id(const CapturedFrame& frame) const {
    if (!have_last_ || video_mode_ || !preview_acked_ || acked_tiles_.empty()) return std::nullopt;
    if (std::find(acked_tiles_.begin(), acked_tiles_.end(), false) != acked_tiles_.end()) return std::nullopt;
    if (!frames_equal(PixelView(last_frame_), PixelView(frame))) return std::nullopt;
    return frame_id_;
}

bool Clarity210Planner::open_video(const CapturedFrame& frame) {
    if (!video_enabled_ || video_refused_ || !video210::video_size_supported(frame.width, frame.height)) return false;
    if (frame.width != video_width_ || frame.height != video_height_) {
        video_->reset();
        video_open_ = video_open_failed_ = false;
        video_width_ = frame.width;
        video_height_ = frame.height;
        key_needed_ = true;
    }
    if (video_open_failed_) return false;
    if (video_open_) return true;
    const std::uint64_t bits = std::uint64_t(frame_rate_) * std::uint64_t(frame.width) * std::uint64_t(frame.height) / 8;
    video210::Config config;
    config.width = frame.width;
    config.height = frame.height;
    config.fps = frame_rate_;
    config.bitrate = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(bits, 4000000, 24000000));
    config.hardware_first = hardware_preferred_;
    video_open_ = video_->open(config);
    video_open_failed_ = !video_open_;
    if (video_open_) video_->set_rate_level(rate_level_);
    return video_open_;
}

Json build_clarity210_frame(const CapturedFrame& frame, const Clarity210Frame& result, std::uint32_t sequence,
                            const std::string& capture_token) {
    std::string picture;
    if (result.video) {
        picture = base64_encode_bytes(result.video->bytes.data(), result.video->bytes.size());
    } else {
        picture = base64_encode_bytes(result.image.data(), result.image.size());
    }
    Json out{{"kind", "screen.frame"},
             {"sequence", sequence},
             {"encoding", result.encoding},
             {"originalWidth", frame.original_width},
             {"originalHeight", frame.original_height},
             {"monitorIndex", frame.monitor_index},
             {"frameWidth", frame.width},
             {"frameHeight", frame.height},
             {"canvasWidth", frame.width},
             {"canvasHeight", frame.height},
             {"desktop", "normal"},
             {"captureToken", capture_token},
             {"jpegBase64", std::move(picture)},
             {"cursor208", build_cursor208(frame.cursor)}};
    if (result.encoding == "preview210" || result.encoding == "video210") {
        out["frameId"] = Json(result.frame_id);
        out["encodedWidth"] = Json(result.encoded_width);
        out["encodedHeight"] = Json(result.encoded_height);
    } else if (result.encoding == "tile210") {
        out["frameId"] = Json(result.frame_id);
        Json::Elements tiles;
        for (const Clarity210Tile& t : result.tiles) {
            tiles.push_back(Json{{"id", t.id},
                                 {"x", t.rect.x},
                                 {"y", t.rect.y},
                                 {"width", t.rect.width},
                                 {"height", t.rect.height},
                                 {"pngBase64", base64_encode_bytes(t.png.data(), t.png.size())}});
        }
        out["tiles210"] = Json(std::move(tiles));
    }
    if (result.video) {
        out["video210"] = Json{{"previousSequence", result.video->reference_frame_number},
                               {"gop", result.video->key_frame_count},
                               {"key", result.video->key}};
    }
    return out;
}

bool DuplicationStability::update(std::uint64_t now_ms, std::uint64_t at_epoch, bool desktop_default,
                                  bool unscaled_verified, bool remote_session, bool media_runtime_available) noexcept {
    if (at_epoch == 0 || !desktop_default || !unscaled_verified || remote_session || !media_runtime_available) {
        *this = DuplicationStability{};
        return false;
    }
    if (at_epoch == epoch && count > 0 && now_ms >= last_ms) {
        if (now_ms > last_ms) {
            last_ms = now_ms;
            count = std::min<std::uint32_t>(count + 1, 2);
        }
        stable = count >= 2 && now_ms - first_ms >= 150;
        return stable;
    }
    epoch = at_epoch;
    first_ms = last_ms = now_ms;
    count = 1;
    stable = false;
    return false;
}

}  // namespace qor
