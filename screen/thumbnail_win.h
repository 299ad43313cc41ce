// Small JPEG previews of each monitor: the whole monitor shrunk to fit
// 160x90, quality 0.5, at most 6144 bytes. Never throws: any problem means
// no picture for that monitor.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>

#include "screen/image_types.h"

namespace qor {

std::optional<EncodedImage> monitor_thumbnail_jpeg(int monitor_index);

// The thread is on the input desktop "Default" and monitor index still has
// exactly the expected rect.
bool monitor_unchanged(int monitor_index, const ScreenRect& expected);

// Reads source from screen_dc into a thumbnail of expected's size; check
// runs before the blit, after it and after encoding.
std::optional<EncodedImage> render_thumbnail(HDC screen_dc, const ScreenRect& source, const ScreenRect& expected,
                                             int monitor_index, const std::function<bool()>& check);

}  // namespace qor
