#include "screen/video_types.h"

#include <stdexcept>

namespace qor::video210 {

thread_local CallStatus* current_call_status = nullptr;

bool video_size_supported(std::int64_t width, std::int64_t height) noexcept {
    if (width < kMinVideoSide || width > kMaxVideoSide || height < kMinVideoSide || height > kMaxVideoSide) {
        return false;
    }
    if (width % 2 != 0 || height % 2 != 0) return false;
    return width * height <= kMaxVideoPixels;
}

void set_video_step(std::uint8_t value) noexcept {
    if (CallStatus* status = current_call_status) {
        status->step = value;
        status->hresult = 0;
        status->failed = false;
    }
}

void check_video_hr(HResult hr) {
    if (!failed(hr)) return;
    if (CallStatus* status = current_call_status) {
        status->hresult = hr;
        status->failed = true;
    }
    throw std::runtime_error("Optional system video operation failed");
}

}  // namespace qor::video210
