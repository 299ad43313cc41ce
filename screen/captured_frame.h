// The raw frame that capture hands to the planners, and the exception that
// tells the screen sender the desktop, session or monitor layout changed.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "screen/cursor_shape.h"
#include "screen/image_types.h"

namespace qor {

// The desktop, the session or the monitor layout is not the one that may be
// captured. Technical capture failures are plain std::runtime_error instead,
// and callers treat the two differently.
class DesktopCaptureError : public std::runtime_error {
public:
    explicit DesktopCaptureError(const std::string& utf8_message) : std::runtime_error(utf8_message) {}
    explicit DesktopCaptureError(const char* utf8_message) : std::runtime_error(utf8_message) {}
};

struct CapturedFrame {
    // BGRA top-down, width*height*4 bytes, alpha 255 everywhere. The first
    // three fields match BgraImage so the region encoders take either.
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
    int original_width = 0;
    int original_height = 0;
    int monitor_index = -1;
    ScreenRect monitor_rect;
    // In monitor pixels even when the frame is scaled.
    CursorShape cursor;
    bool from_duplication = false;
    // From duplication, or a GDI frame that confirmed the duplicated image.
    bool duplication_verified = false;
};

}  // namespace qor
