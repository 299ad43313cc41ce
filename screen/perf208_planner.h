// The perf208 planner: per round, a lossless anchor at least every 2 s,
// lossless patches of 64-pixel blocks against that anchor while changes stay
// local, a whole JPEG when much changed, a cursor-only frame, or nothing.
// Pure: the encoders sit behind Perf208Encoder (WIC in the host).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "screen/captured_frame.h"
#include "screen/cursor_shape.h"
#include "screen/image_types.h"

namespace qor {

class Perf208Encoder {
public:
    virtual ~Perf208Encoder() = default;
    virtual std::vector<std::uint8_t> png_region(const PixelView& frame, const ImageRegion& region) = 0;
    virtual std::vector<std::uint8_t> jpeg(const PixelView& frame, float quality) = 0;
};

inline constexpr int kPerf208MaxWidth = 1920;
inline constexpr int kPerf208MaxHeight = 1080;
inline constexpr int kPerf208Block = 64;
// No perf208 image above this is ever sent (before Base64).
inline constexpr std::size_t kPerf208MaxImageBytes = 3833856;

// The bounding box of the 64x64 blocks whose blue, green or red bytes differ;
// {0,0,0,0} when none does; nothing when the images cannot be compared (not
// both 1..1920 x 1..1080 of the same size with whole pixel buffers).
std::optional<ImageRegion> changed_region(const PixelView& reference, const PixelView& frame);

bool same_cursor(const CursorShape& a, const CursorShape& b) noexcept;

struct Perf208Frame {
    std::string encoding;  // "anchor208", "patch208", "jpeg", "cursor208"
    std::vector<std::uint8_t> image;
    ImageRegion rect;
    std::uint32_t anchor_sequence = 0;
    bool has_image = false;
    bool is_anchor = false;
    bool send = false;
};

class Perf208Planner {
public:
    // Throws std::runtime_error for a frame the path does not carry and for
    // a picture that cannot be made small enough.
    Perf208Frame plan(const CapturedFrame& frame, std::uint32_t sequence, std::uint64_t now_ms, bool force_anchor,
                      float quality, Perf208Encoder& encoder);
    void commit(const CapturedFrame& frame, const Perf208Frame& result);
    // An anchor that could not be sent: plan a new one next round.
    void forget_anchor_held() noexcept { anchor_held_ = false; }
    void reset();

    std::uint32_t anchor_sequence() const noexcept { return anchor_sequence_; }
    bool anchor_held() const noexcept { return anchor_held_; }

private:
    static constexpr std::uint64_t kAnchorEveryMs = 2000;

    BgraImage anchor_;
    BgraImage last_;
    CursorShape last_cursor_;
    std::uint32_t anchor_sequence_ = 0;
    std::uint64_t anchor_time_ms_ = 0;
    bool anchor_held_ = false;
    bool have_last_ = false;
    std::vector<std::uint8_t> anchor_bytes_;
};

}  // namespace qor
