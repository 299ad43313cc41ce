// The exact JSON of the perf208 "screen.frame", of the cursor object that
// raw frames carry, and of the clarity210 frame acknowledgement in both
// directions.
//
// The frame and cursor records belong to the capture code, which is Windows
// code; the builders are templates over those records so that this file
// stays portable. They read only the fields named below and hand plain views
// to the out-of-line encoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"

namespace qor {

// A parsed "clarity210Ack".
struct FrameAck {
    // 0 preview, 1 tiles, 2 video, 3 video asking for a resynchronisation.
    std::uint32_t kind = 0;
    std::uint32_t frameId = 0;
    std::uint32_t videoSequence = 0;  // kinds 2 and 3 only
    std::uint32_t gop = 0;            // kinds 2 and 3 only
    std::vector<std::int32_t> tiles;  // kind 1 only, in the order received

    friend bool operator==(const FrameAck&, const FrameAck&) = default;
};

// The value of "clarity210Ack" as the operator sends it.
Json build_frame_ack(const FrameAck& ack);

// Empty when the frame size is implausible or anything in the object is not
// exactly right; tile indices are checked against the frame's 256-pixel grid.
std::optional<FrameAck> parse_frame_ack(const Json& ack, int frame_width, int frame_height);

namespace screen_wire {

struct ByteView {
    const void* data = nullptr;
    std::size_t size = 0;
};

template <class Bytes>
ByteView view_of(const Bytes& bytes) noexcept {
    return ByteView{bytes.data(), bytes.size() * sizeof(*bytes.data())};
}

// A visible cursor that its owner found consistent with the largest frame.
struct CursorFields {
    bool color = false;
    int x = 0, y = 0, width = 0, height = 0, hotspot_x = 0, hotspot_y = 0;
    ByteView mask;
    ByteView color_pixels;
};

Json hidden_cursor208();
Json visible_cursor208(const CursorFields& cursor);

struct Perf208Fields {
    int frame_width = 0, frame_height = 0;
    int original_width = 0, original_height = 0;
    int monitor_index = 0;
    std::string_view encoding;
    ByteView image;
    int patch_x = 0, patch_y = 0, patch_width = 0, patch_height = 0;
    std::uint32_t anchor_sequence = 0;
};

Json perf208_frame(const Perf208Fields& fields, std::uint32_t sequence, const std::string& captureToken,
                   Json cursor208);

}  // namespace screen_wire

// {"visible": false} for a hidden cursor and for one that fails its own
// consistency rule against the largest frame (16384 x 16384); otherwise the
// ten members with the shape's bitmaps in Base64.
template <class CursorShape>
Json build_cursor208(const CursorShape& cursor) {
    if (!cursor.visible || !cursor.valid_for(16384, 16384)) return screen_wire::hidden_cursor208();
    screen_wire::CursorFields fields;
    fields.color = cursor.color;
    fields.x = cursor.x;
    fields.y = cursor.y;
    fields.width = cursor.width;
    fields.height = cursor.height;
    fields.hotspot_x = cursor.hotspot_x;
    fields.hotspot_y = cursor.hotspot_y;
    fields.mask = screen_wire::view_of(cursor.mask);
    fields.color_pixels = screen_wire::view_of(cursor.color_pixels);
    return screen_wire::visible_cursor208(fields);
}

// The "screen.frame" of one planned perf208 round: twelve members, plus
// "anchorSequence" for anchor208 and patch208 and "patchRect" for patch208.
template <class CapturedFrame, class Perf208Frame>
Json build_perf208_frame(const CapturedFrame& frame, const Perf208Frame& planned, std::uint32_t sequence,
                         const std::string& captureToken) {
    screen_wire::Perf208Fields fields;
    fields.frame_width = frame.width;
    fields.frame_height = frame.height;
    fields.original_width = frame.original_width;
    fields.original_height = frame.original_height;
    fields.monitor_index = frame.monitor_index;
    fields.encoding = planned.encoding;
    fields.image = screen_wire::view_of(planned.image);
    fields.patch_x = planned.rect.x;
    fields.patch_y = planned.rect.y;
    fields.patch_width = planned.rect.width;
    fields.patch_height = planned.rect.height;
    fields.anchor_sequence = planned.anchor_sequence;
    return screen_wire::perf208_frame(fields, sequence, captureToken, build_cursor208(frame.cursor));
}

}  // namespace qor
