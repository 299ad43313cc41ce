/*
 * Chooses what to send for each captured screen frame and remembers what was sent so the next
 * choice can build on it. plan compares the frame with the last committed image and with the last
 * committed anchor, then picks an anchor, a patch, a JPEG, a cursor update or nothing. commit
 * stores the pixels and cursor those comparisons need, so the caller must pass it each result that
 * really went out, with the same frame. plan itself changes only the anchor's held flag and time.
 */
#include "screen/perf208_planner.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qor {

namespace {

// The sides are checked before the multiplication, so a negative width never turns into a huge
// size. The exact length match is what lets the comparisons index rows without further bounds
// checks.
bool perf208_size(const PixelView& v) noexcept {
    return v.pixels != nullptr && v.width >= 1 && v.width <= kPerf208MaxWidth && v.height >= 1 &&
           v.height <= kPerf208MaxHeight && v.size == static_cast<std::size_t>(v.width) * v.height * 4;
}

// Equal bytes leave through memcmp; the slower loop then tells a colour change from one in alpha
// alone, which does not count.
bool colour_differs(const std::uint8_t* a, const std::uint8_t* b, std::size_t pixels) noexcept {
    if (std::memcmp(a, b, pixels * 4) == 0) return false;
    for (std::size_t i = 0; i < pixels; ++i) {
        if (a[i * 4] != b[i * 4] || a[i * 4 + 1] != b[i * 4 + 1] || a[i * 4 + 2] != b[i * 4 + 2]) return true;
    }
    return false;
}

// An empty result counts as not fitting, so plan moves on to its next choice in that case too.
bool fits(const std::vector<std::uint8_t>& image) noexcept {
    return !image.empty() && image.size() <= kPerf208MaxImageBytes;
}

BgraImage copy_pixels(const CapturedFrame& frame) { return BgraImage{frame.pixels, frame.width, frame.height}; }

}  // namespace

std::optional<ImageRegion> changed_region(const PixelView& reference, const PixelView& frame) {
    if (!perf208_size(reference) || !perf208_size(frame)) return std::nullopt;
    if (reference.width != frame.width || reference.height != frame.height) return std::nullopt;
    const int w = frame.width, h = frame.height;
    const std::size_t row_bytes = static_cast<std::size_t>(w) * 4;
    // The inverted start values let the first changed block set all four edges.
    int min_x = w, min_y = h, max_x = 0, max_y = 0;
    bool any = false;
    for (int by = 0; by < h; by += kPerf208Block) {
        const int rows = std::min(kPerf208Block, h - by);
        const std::size_t band = static_cast<std::size_t>(by) * row_bytes;
        // Skips a whole band of up to 64 rows at once when its bytes match. A band that differs
        // only in alpha goes on to the block test and is found unchanged there.
        if (std::memcmp(reference.pixels + band, frame.pixels + band, row_bytes * rows) == 0) continue;
        for (int bx = 0; bx < w; bx += kPerf208Block) {
            const int cols = std::min(kPerf208Block, w - bx);
            bool changed = false;
            for (int r = 0; r < rows && !changed; ++r) {
                const std::size_t at = band + static_cast<std::size_t>(r) * row_bytes + static_cast<std::size_t>(bx) * 4;
                changed = colour_differs(reference.pixels + at, frame.pixels + at, static_cast<std::size_t>(cols));
            }
            if (!changed) continue;
            any = true;
            min_x = std::min(min_x, bx);
            min_y = std::min(min_y, by);
            max_x = std::max(max_x, bx + cols);
            max_y = std::max(max_y, by + rows);
        }
    }
    if (!any) return ImageRegion{0, 0, 0, 0};
    return ImageRegion{min_x, min_y, max_x - min_x, max_y - min_y};
}

bool same_cursor(const CursorShape& a, const CursorShape& b) noexcept {
    return a.visible == b.visible && a.color == b.color && a.x == b.x && a.y == b.y && a.width == b.width &&
           a.height == b.height && a.hotspot_x == b.hotspot_x && a.hotspot_y == b.hotspot_y && a.mask == b.mask &&
           a.color_pixels == b.color_pixels;
}

Perf208Frame Perf208Planner::plan(const CapturedFrame& frame, std::uint32_t sequence, std::uint64_t now_ms,
                                  bool force_anchor, float quality, Perf208Encoder& encoder) {
    const PixelView view(frame);
    if (!perf208_size(view) || !frame.cursor.valid_for(frame.original_width, frame.original_height)) {
        throw std::runtime_error("성능 화면 형식이 올바르지 않습니다.");
    }
    const ImageRegion whole{0, 0, frame.width, frame.height};
    auto image_frame = [&](const char* encoding, std::vector<std::uint8_t> image, const ImageRegion& rect,
                           std::uint32_t anchor) {
        Perf208Frame out;
        out.encoding = encoding;
        out.image = std::move(image);
        out.rect = rect;
        out.anchor_sequence = anchor;
        out.has_image = true;
        out.is_anchor = out.encoding == "anchor208";
        out.send = true;
        return out;
    };

    std::optional<ImageRegion> since_last;
    if (have_last_) since_last = changed_region(PixelView(last_), view);
    // Needs a comparison that succeeded: with no earlier image, or after a change of size,
    // since_last is empty and the frame counts as changed.
    const bool unchanged = since_last && since_last->width == 0;
    // A clock that went backwards makes an anchor due at once; the test comes before the unsigned
    // subtraction, which would otherwise wrap.
    const bool anchor_due = force_anchor || !anchor_held_ || now_ms < anchor_time_ms_ ||
                            now_ms - anchor_time_ms_ >= kAnchorEveryMs;

    if (unchanged && !anchor_due) {
        Perf208Frame out;
        if (!same_cursor(frame.cursor, last_cursor_)) {
            out.encoding = "cursor208";
            out.rect = whole;
            out.send = true;
        }
        return out;
    }
    if (anchor_due) {
        // Set before the PNG is known to fit. After an oversized PNG the next periodic attempt
        // waits 2 s, unless forget_anchor_held clears the flag.
        anchor_held_ = true;
        anchor_time_ms_ = now_ms;
        // anchor_bytes_ is filled only while the last committed image is an anchor, so for an
        // unchanged frame the stored PNG still shows the right colours.
        if (unchanged && !anchor_bytes_.empty()) return image_frame("anchor208", anchor_bytes_, whole, sequence);
        std::vector<std::uint8_t> png = encoder.png_region(view, whole);
        if (fits(png)) return image_frame("anchor208", std::move(png), whole, sequence);
    }
    if (const std::optional<ImageRegion> region = changed_region(PixelView(anchor_), view)) {
        // The screen is back to the anchor's colours, so there is no area to patch; a whole PNG
        // goes out as a new anchor.
        if (region->width == 0) {
            std::vector<std::uint8_t> png = encoder.png_region(view, whole);
            if (fits(png)) return image_frame("anchor208", std::move(png), whole, sequence);
        } else if (std::int64_t{region->width} * region->height * 100 <=
                   std::int64_t{40} * frame.width * frame.height) {
            // Reached only when the changed box covers at most 40 % of the frame.
            std::vector<std::uint8_t> png = encoder.png_region(view, *region);
            if (fits(png)) return image_frame("patch208", std::move(png), *region, anchor_sequence_);
        }
    }
    std::vector<std::uint8_t> jpeg = encoder.jpeg(view, quality);
    // One retry at 0.6; if that is still too big, plan throws.
    if (!fits(jpeg)) jpeg = encoder.jpeg(view, 0.6f);
    if (!fits(jpeg)) throw std::runtime_error("화면 전송 크기를 초과했습니다.");
    return image_frame("jpeg", std::move(jpeg), whole, 0);
}

void Perf208Planner::commit(const CapturedFrame& frame, const Perf208Frame& result) {
    if (result.is_anchor) {
        anchor_ = copy_pixels(frame);
        anchor_sequence_ = result.anchor_sequence;
    }
    // A cursor frame leaves last_ and anchor_bytes_ alone, as no new picture was sent.
    if (result.has_image) {
        last_ = copy_pixels(frame);
        have_last_ = true;
        if (result.encoding == "anchor208") {
            anchor_bytes_ = result.image;
        } else {
            anchor_bytes_.clear();
        }
    }
    last_cursor_ = frame.cursor;
}

void Perf208Planner::reset() {
    anchor_ = BgraImage{};
    last_ = BgraImage{};
    last_cursor_ = CursorShape{};
    anchor_bytes_.clear();
    anchor_sequence_ = 0;
    anchor_time_ms_ = 0;
    anchor_held_ = false;
    have_last_ = false;
}

}  // namespace qor
