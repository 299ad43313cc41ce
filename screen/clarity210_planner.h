// The clarity210 planner: the high-fidelity picture as a JPEG preview first,
// then lossless 256-pixel tiles once the picture stood still and the
// operator acknowledged the preview, H.264 while the screen keeps moving,
// cursor-only frames, or nothing. Pure: JPEG/PNG/scaling sit behind
// Clarity210Encoder (WIC in the host), the H.264 encoder behind
// Clarity210Video.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "foundation/screen_codecs.h"
#include "screen/captured_frame.h"
#include "screen/cursor_shape.h"
#include "screen/image_types.h"
#include "screen/video_types.h"

namespace qor {

class Clarity210Encoder {
public:
    virtual ~Clarity210Encoder() = default;
    virtual std::vector<std::uint8_t> jpeg(const PixelView& frame, float quality) = 0;
    virtual std::vector<std::uint8_t> png_region(const PixelView& frame, const ImageRegion& region) = 0;
    virtual std::optional<BgraImage> scale(const PixelView& frame, int width, int height) = 0;
};

// The H.264 encoder as the planner drives it (qor::video210::Encoder in the
// host: make_clarity210_video in screen_sender_codecs_win.h).
class Clarity210Video {
public:
    virtual ~Clarity210Video() = default;
    virtual bool open(const video210::Config& config) = 0;
    virtual std::optional<video210::EncodedFrame> encode(const video210::BgraView& frame, std::uint32_t frame_number,
                                                         bool force_key) = 0;
    virtual void reset() = 0;
    virtual bool set_rate_level(std::uint32_t level) = 0;
};

inline constexpr int kClarity210Tile = 256;
inline constexpr std::uint32_t kClarity210MaxTiles = 256;
inline constexpr std::size_t kClarity210MaxPreviewBytes = 3735552;
inline constexpr std::size_t kClarity210MaxBatchBytes = 524288;
inline constexpr std::size_t kClarity210MaxPendingBatches = 4;
inline constexpr std::size_t kClarity210MaxVideoInFlight = 2;

// 0 when the frame has no valid grid (side outside 1..8192, more than
// 8294400 pixels or more than 256 tiles).
std::uint32_t clarity210_tile_count(int width, int height) noexcept;
std::optional<ImageRegion> clarity210_tile_rect(std::uint32_t index, int width, int height) noexcept;
bool frames_equal(const PixelView& a, const PixelView& b) noexcept;
// Changed tiles in percent, rounded up; 100 when the frames cannot be
// compared.
std::uint32_t changed_tile_percent(const PixelView& last, const PixelView& frame) noexcept;

struct Clarity210Tile {
    std::uint32_t id = 0;
    ImageRegion rect;
    std::vector<std::uint8_t> png;
};

struct Clarity210Frame {
    std::string encoding;  // "preview210", "video210", "tile210", "cursor210"
    std::vector<std::uint8_t> image;
    std::vector<Clarity210Tile> tiles;
    std::uint32_t frame_id = 0;
    std::uint32_t batch_number = 0;
    int encoded_width = 0;
    int encoded_height = 0;
    std::optional<video210::EncodedFrame> video;
    bool complete_picture = false;
    bool fresh_preview = false;
    bool changed = false;
    bool send = false;
};

// Video frames sent and not yet acknowledged.
struct InFlightVideo {
    struct Entry {
        std::uint32_t frame_number = 0;
        std::uint32_t gop = 0;
        std::uint64_t sent_ms = 0;
    };
    std::deque<Entry> frames;
    std::uint32_t last_frame_number = 0;
    std::uint32_t last_gop = 0;
    bool has_last_video = false;
    bool stream_broken = true;

    // 0 not matched, 1 frames acknowledged, 2 resynchronisation, 3 plain
    // resynchronisation (gop 0, videoSequence 0).
    int acknowledge(const FrameAck& ack);
};

class Clarity210Planner {
public:
    explicit Clarity210Planner(std::unique_ptr<Clarity210Video> video);

    // Throws std::runtime_error for a frame the path does not carry and for
    // previews or tiles that cannot be made small enough.
    Clarity210Frame plan(const CapturedFrame& frame, const CursorShape& cursor, std::uint32_t sequence,
                         std::uint64_t now_ms, bool force, float quality, Clarity210Encoder& encoder);
    void commit(const CapturedFrame& frame, const CursorShape& cursor, const Clarity210Frame& result,
                std::uint64_t now_ms);
    void abandon(const Clarity210Frame& result);
    bool apply_ack(const FrameAck& ack, std::uint64_t now_ms);
    void record_rtt(std::uint64_t sent_ms, std::uint64_t now_ms) noexcept;

    void reset();
    void set_frame_rate(int rate, bool video_enabled);
    bool set_hardware_preferred(bool flag);
    bool set_rate_level(std::uint32_t level);
    std::optional<std::uint32_t> static_frame_id(const CapturedFrame& frame) const;
    bool open_video(const CapturedFrame& frame);
    void stop_video();
    void clear_tiles();

    Clarity210Frame build_preview210(const CapturedFrame& frame, std::uint32_t sequence, float quality, bool changed,
                                     Clarity210Encoder& encoder);

    std::optional<std::uint32_t> last_rtt_ms() const noexcept { return last_rtt_ms_; }
    std::uint64_t last_rtt_at_ms() const noexcept { return last_rtt_at_ms_; }
    bool video_mode() const noexcept { return video_mode_; }
    bool preview_acked() const noexcept { return preview_acked_; }
    std::uint32_t frame_id() const noexcept { return frame_id_; }
    std::size_t pending_batches() const noexcept { return pending_.size(); }
    std::size_t video_in_flight() const noexcept { return in_flight_.frames.size(); }
    bool video_refused() const noexcept { return video_refused_; }

private:
    struct PendingBatch {
        std::uint32_t batch_number = 0;
        std::uint32_t frame_id = 0;
        std::vector<Clarity210Tile> tiles;
        std::uint64_t sent_ms = 0;
    };

    Clarity210Frame cursor_rule(const CursorShape& cursor) const;
    Clarity210Frame tile_frame(const PendingBatch& batch) const;
    void break_stream();

    std::unique_ptr<Clarity210Video> video_;
    BgraImage last_frame_;
    CursorShape last_cursor_;
    std::vector<std::uint8_t> preview_jpeg_;
    int preview_width_ = 0;
    int preview_height_ = 0;
    std::uint32_t frame_id_ = 0;
    std::uint32_t batch_number_ = 1;
    std::uint64_t last_change_ms_ = 0;
    std::uint64_t preview_sent_ms_ = 0;
    std::uint64_t last_key_ms_ = 0;
    bool have_last_ = false;
    bool preview_acked_ = false;
    bool video_mode_ = false;
    bool refresh_needed_ = false;
    bool video_enabled_ = false;
    bool video_open_ = false;
    bool video_open_failed_ = false;
    bool key_needed_ = true;
    bool video_refused_ = false;
    bool hardware_preferred_ = false;
    int frame_rate_ = 20;
    int video_width_ = 0;
    int video_height_ = 0;
    std::uint32_t motion_streak_ = 0;
    std::uint32_t rate_level_ = 0;
    std::vector<bool> sent_tiles_;
    std::vector<bool> acked_tiles_;
    std::deque<PendingBatch> pending_;
    InFlightVideo in_flight_;
    std::deque<InFlightVideo::Entry> rtt_frames_;  // the last two video frames sent
    std::optional<std::uint32_t> last_rtt_ms_;
    std::uint64_t last_rtt_at_ms_ = 0;
};

// The "screen.frame" of one planned clarity210 round.
Json build_clarity210_frame(const CapturedFrame& frame, const Clarity210Frame& result, std::uint32_t sequence,
                            const std::string& capture_token);

// Whether unscaled duplication frames have been steady long enough for the
// hardware encoder to be preferred.
struct DuplicationStability {
    std::uint64_t epoch = 0;
    std::uint64_t first_ms = 0;
    std::uint64_t last_ms = 0;
    std::uint32_t count = 0;
    bool stable = false;

    bool update(std::uint64_t now_ms, std::uint64_t at_epoch, bool desktop_default, bool unscaled_verified,
                bool remote_session, bool media_runtime_available) noexcept;
};

}  // namespace qor
