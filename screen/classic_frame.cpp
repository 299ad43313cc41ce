#include "screen/classic_frame.h"

#include "foundation/base64.h"

namespace qor {

ClassicDecision classify_classic_picture(ClassicFrameState& state, const std::vector<std::uint8_t>& picture,
                                         bool lossless_refresh, bool from_helper) {
    ClassicDecision d;
    if (state.last_picture.empty() || state.last_picture != picture) {
        state.repeat_count = 0;
        state.lossless_sent = false;
        return d;
    }
    d.unchanged = true;
    if (state.lossless_sent || !lossless_refresh || from_helper) {
        d.send = false;
        return d;
    }
    state.repeat_count += 1;
    if (state.repeat_count >= 2) d.refresh = true;
    return d;
}

bool classic_picture_fits(const std::vector<std::uint8_t>& picture) noexcept {
    return !picture.empty() && picture.size() <= kClassicMaxPictureBytes;
}

Json build_classic_frame(const ClassicFrameFields& f) {
    const EncodedImage& p = *f.picture;
    return Json{{"kind", "screen.frame"},
                {"sequence", f.sequence},
                {"encoding", f.encoding},
                {"originalWidth", p.original_width},
                {"originalHeight", p.original_height},
                {"frameWidth", p.frame_width},
                {"frameHeight", p.frame_height},
                {"monitorIndex", f.monitor_index},
                {"jpegBase64", base64_encode_bytes(p.bytes.data(), p.bytes.size())},
                {"desktop", f.secure_desktop ? "uac" : "normal"},
                {"captureToken", f.capture_token}};
}

}  // namespace qor
