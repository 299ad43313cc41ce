// What the update progress window shows for a posted state: the lines, the
// bar, and the window's size for a DPI and work area. Pure, so the window's
// thread only copies these into its controls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vlupdate::core220 {

struct ProgressState {
    std::uint32_t stage = 0;  // 0..9; above 9 shows as 9
    std::wstring target_version;
    std::wstring detail;
    std::uint64_t received = 0;
    std::uint64_t total = 0;
};

struct ProgressView {
    std::wstring versions;
    std::wstring stage;
    std::wstring detail;
    bool marquee = true;
    int position = 0;  // of 0..1000
};

inline constexpr int kProgressRange = 1000;

std::wstring_view stage_text(std::uint32_t stage) noexcept;
ProgressView progress_view(std::wstring_view current_version, const ProgressState& state);

struct WindowSize {
    int width = 0;
    int height = 0;
};
// 620 x 380 at 96 dpi scaled to dpi (clamped to 96..192), but at most the
// work area less 24 in each direction.
WindowSize progress_window_size(int dpi, int work_width, int work_height) noexcept;
// A 96-dpi length at dpi, rounded like MulDiv.
int scale_length(int length, int dpi) noexcept;

}  // namespace vlupdate::core220
