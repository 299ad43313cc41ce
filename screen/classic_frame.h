// The classic path's memory of the last picture (whole JPEG frames with one
// lossless refresh once the picture stands still) and its "screen.frame".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "screen/image_types.h"

namespace qor {

// No classic picture is sent above this (before Base64).
inline constexpr std::size_t kClassicMaxPictureBytes = 3883008;

struct ClassicFrameState {
    std::vector<std::uint8_t> last_picture;
    int repeat_count = 0;
    bool lossless_sent = false;

    void forget() {
        last_picture.clear();
        repeat_count = 0;
        lossless_sent = false;
    }
};

// What to do with a round's picture before any refresh is made.
struct ClassicDecision {
    bool unchanged = false;
    bool send = true;
    bool refresh = false;  // take the lossless refresh now
};

// Updates repeat_count and lossless_sent for a new picture; an identical
// one is sent once more, then refreshed losslessly once (not for helper
// pictures or without lossless_refresh), and after that only re-sent by the
// 2 s rule of the loop.
ClassicDecision classify_classic_picture(ClassicFrameState& state, const std::vector<std::uint8_t>& picture,
                                         bool lossless_refresh, bool from_helper);

bool classic_picture_fits(const std::vector<std::uint8_t>& picture) noexcept;

struct ClassicFrameFields {
    std::uint32_t sequence = 0;
    std::string encoding;  // "png", "jpeg-hq", "jpeg"
    const EncodedImage* picture = nullptr;
    int monitor_index = 0;
    bool secure_desktop = false;
    std::string capture_token;
};

// The eleven members of a classic "screen.frame".
Json build_classic_frame(const ClassicFrameFields& fields);

}  // namespace qor
