/*
 * Builds and parses the JSON of screen frames, cursors and frame acknowledgements. parse_frame_ack
 * checks the frame size and frameId, then hands over to the video or the tile parser, and each of
 * these refuses the whole object on the first irregularity. build_frame_ack writes the same two
 * shapes back. The screen_wire functions turn the plain field records filled by the header's
 * templates into JSON, with bitmaps in Base64.
 */
#include "foundation/screen_codecs.h"

#include <bitset>

#include "foundation/base64.h"
#include "foundation/json_checks.h"

namespace qor {
namespace {

// The clarity210 tile grid: 256-pixel tiles, at most 256 of them, over at
// most 3840 x 2160 pixels.
constexpr int tile_side = 256;
constexpr std::int64_t max_tiles = 256;
constexpr int max_frame_side = 8192;
constexpr std::int64_t max_frame_pixels = 3840LL * 2160LL;

// Number of tiles that cover the frame, or 0 for a size that is refused. Both a side and the area
// are bounded: 8192 x 1012 passes, 8192 x 1013 has too many pixels.
std::int64_t tile_count_for(int width, int height) noexcept {
    if (width < 1 || width > max_frame_side || height < 1 || height > max_frame_side) return 0;
    if (static_cast<std::int64_t>(width) * height > max_frame_pixels) return 0;
    // Rounds up so that partial tiles at the right and bottom edges count: 1920 x 1080 gives 8 * 5
    // = 40.
    const std::int64_t count = static_cast<std::int64_t>((width + tile_side - 1) / tile_side) *
                               ((height + tile_side - 1) / tile_side);
    return count <= max_tiles ? count : 0;
}

std::string base64_of(screen_wire::ByteView bytes) {
    return base64_encode_bytes(bytes.data, bytes.size);
}

std::optional<FrameAck> parse_video_ack(const Json& ack, std::uint32_t frame_id) {
    // The key set must match exactly, so an object that mixes video and tile members is refused.
    if (!has_exactly_keys(ack, {"frameId", "videoSequence", "gop", "resync"})) return std::nullopt;
    const Json& video_sequence = ack.get("videoSequence");
    const Json& gop = ack.get("gop");
    const Json& resync = ack.get("resync");
    // Checked before the casts below, which need values that fit 32 bits.
    if (!is_uint_at_most(video_sequence, 4294967295u) || !is_uint_at_most(gop, 4294967295u)) {
        return std::nullopt;
    }
    if (!resync.is_bool()) return std::nullopt;
    FrameAck result;
    result.kind = resync.bool_or(false) ? 3 : 2;
    result.frameId = frame_id;
    result.videoSequence = static_cast<std::uint32_t>(video_sequence.number_or(0.0));
    result.gop = static_cast<std::uint32_t>(gop.number_or(0.0));
    // A resynchronisation may name any point of a broken stream; a plain
    // acknowledgement must name the frame it acknowledges inside a real GOP.
    if (result.kind == 2 && (result.gop == 0 || result.videoSequence != frame_id)) return std::nullopt;
    return result;
}

std::optional<FrameAck> parse_tile_ack(const Json& ack, std::uint32_t frame_id, std::int64_t tile_count) {
    if (!has_exactly_keys(ack, {"frameId", "preview", "tiles"})) return std::nullopt;
    const Json& preview = ack.get("preview");
    const Json& tiles = ack.get("tiles");
    if (!preview.is_bool() || !tiles.is_array()) return std::nullopt;
    const Json::Elements& indices = tiles.as_array();
    // Bounds the reservation below before any entry has been looked at.
    if (indices.size() > static_cast<std::size_t>(max_tiles)) return std::nullopt;

    FrameAck result;
    result.kind = preview.bool_or(false) ? 0 : 1;
    result.frameId = frame_id;
    std::bitset<max_tiles> seen;
    result.tiles.reserve(indices.size());
    for (const Json& index : indices) {
        if (!is_uint_at_most(index, 255)) return std::nullopt;
        const auto tile = static_cast<std::int32_t>(index.number_or(0.0));
        // The grid check must come first: tile_count is at most 256, so it keeps the index inside
        // the bitset, whose test throws beyond its end. On a 257 x 257 frame only tiles 0 to 3
        // pass, each once.
        if (tile >= tile_count || seen.test(static_cast<std::size_t>(tile))) return std::nullopt;
        seen.set(static_cast<std::size_t>(tile));
        result.tiles.push_back(tile);
    }
    // A preview must list no tiles, and a tile acknowledgement must name at least one.
    if (result.kind == 0 ? !result.tiles.empty() : result.tiles.empty()) return std::nullopt;
    return result;
}

}  // namespace

Json build_frame_ack(const FrameAck& ack) {
    // Kinds 2 and 3 share one shape and differ only in resync. Any other kind takes the tile shape
    // below, where only kind 0 sets preview.
    if (ack.kind == 2 || ack.kind == 3) {
        return Json{{"frameId", ack.frameId},
                    {"videoSequence", ack.videoSequence},
                    {"gop", ack.gop},
                    {"resync", ack.kind == 3}};
    }
    Json::Elements tiles;
    tiles.reserve(ack.tiles.size());
    for (const std::int32_t tile : ack.tiles) tiles.emplace_back(tile);
    return Json{{"frameId", ack.frameId}, {"preview", ack.kind == 0}, {"tiles", Json(std::move(tiles))}};
}

std::optional<FrameAck> parse_frame_ack(const Json& ack, int frame_width, int frame_height) {
    const std::int64_t tile_count = tile_count_for(frame_width, frame_height);
    // A refused frame size rejects video acknowledgements too, although only the tile parser uses
    // the count.
    if (tile_count == 0) return std::nullopt;
    if (!ack.is_object()) return std::nullopt;
    const Json& frame_id = ack.get("frameId");
    if (!is_uint_at_most(frame_id, 4294967295u)) return std::nullopt;
    const auto id = static_cast<std::uint32_t>(frame_id.number_or(0.0));
    // The presence of videoSequence alone picks the shape; the chosen parser then checks the
    // complete key set.
    if (ack.contains("videoSequence")) return parse_video_ack(ack, id);
    return parse_tile_ack(ack, id, tile_count);
}

namespace screen_wire {

Json hidden_cursor208() {
    return Json{{"visible", false}};
}

Json visible_cursor208(const CursorFields& cursor) {
    return Json{
        {"visible", true},
        {"color", cursor.color},
        {"x", cursor.x},
        {"y", cursor.y},
        {"width", cursor.width},
        {"height", cursor.height},
        {"hotspotX", cursor.hotspot_x},
        {"hotspotY", cursor.hotspot_y},
        {"maskBase64", base64_of(cursor.mask)},
        {"colorBase64", base64_of(cursor.color_pixels)},
    };
}

// The cursor object is taken by value and moved into the frame, which avoids copying its Base64
// text again.
Json perf208_frame(const Perf208Fields& fields, std::uint32_t sequence, const std::string& captureToken,
                   Json cursor208) {
    Json frame{
        {"kind", "screen.frame"},
        {"sequence", sequence},
        {"encoding", fields.encoding},
        {"originalWidth", fields.original_width},
        {"originalHeight", fields.original_height},
        {"frameWidth", fields.frame_width},
        {"frameHeight", fields.frame_height},
        {"monitorIndex", fields.monitor_index},
        // perf208 frames never come from the secure desktop.
        {"desktop", "normal"},
        {"captureToken", captureToken},
        {"jpegBase64", base64_of(fields.image)},
        {"cursor208", std::move(cursor208)},
    };
    // An anchor208 frame gets anchorSequence only, a patch208 frame gets patchRect as well, and
    // for other encodings the anchor and patch fields are ignored.
    const bool patch = fields.encoding == "patch208";
    if (patch || fields.encoding == "anchor208") frame["anchorSequence"] = fields.anchor_sequence;
    if (patch) {
        frame["patchRect"] = Json{{"x", fields.patch_x},
                                  {"y", fields.patch_y},
                                  {"width", fields.patch_width},
                                  {"height", fields.patch_height}};
    }
    return frame;
}

}  // namespace screen_wire
}  // namespace qor
