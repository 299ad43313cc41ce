// Turning one monitor of the thread's desktop into pixels: the clarity210
// raw frame (duplication first, then GDI), the perf208 raw frame and the
// classic JPEG or PNG still, both through GDI. Failures are exceptions:
// DesktopCaptureError when the desktop, session or layout may not be
// captured, std::runtime_error for technical failures.
#pragma once

#include <cstdint>

#include "screen/captured_frame.h"
#include "screen/image_types.h"

namespace qor {

// capture_epoch 0 turns duplication off. No clamping of the index.
CapturedFrame capture_frame(int monitor_index, int max_width, int max_height, std::uint64_t capture_epoch);

// With raw null, the encoded still; with raw set, fills *raw and returns an
// empty EncodedImage. The index is clamped into the monitor list. Needs COM
// on the calling thread.
EncodedImage capture_monitor(int monitor_index, int max_width, int max_height, float quality, bool png,
                             bool rdp_pointer, CapturedFrame* raw);

EncodedImage capture_monitor_jpeg(int monitor_index, int max_width, int max_height, float quality, bool rdp_pointer);
EncodedImage capture_monitor_png(int monitor_index, int max_width, int max_height, bool rdp_pointer);
// The perf208 frame: at most 1920x1080, normal desktop only.
CapturedFrame capture_fast_frame(int monitor_index, int max_width, int max_height);

}  // namespace qor
