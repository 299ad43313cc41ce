// A memory DC with a top-down 32-bit DIB section selected into it, for
// reading the screen. Destruction restores the selection, then deletes the
// bitmap, then the DC.
#pragma once

#include <windows.h>

#include <cstdint>

#include "foundation/unique_handle.h"

namespace qor {

class DibSurface {
public:
    DibSurface() = default;
    DibSurface(const DibSurface&) = delete;
    DibSurface& operator=(const DibSurface&) = delete;
    ~DibSurface() {
        if (previous_ != nullptr) SelectObject(dc_.get(), previous_);
        bitmap_.reset();
        dc_.reset();
    }

    // DC compatible with screen_dc and a width x height section with bits.
    bool create(HDC screen_dc, int width, int height) {
        dc_.reset(CreateCompatibleDC(screen_dc));
        if (!dc_) return false;
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        bitmap_.reset(CreateDIBSection(dc_.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
        bits_ = static_cast<std::uint8_t*>(bits);
        return bitmap_ && bits_ != nullptr;
    }

    bool select() {
        const HGDIOBJ previous = SelectObject(dc_.get(), bitmap_.get());
        if (previous == nullptr || previous == HGDI_ERROR) return false;
        previous_ = previous;
        return true;
    }

    HDC dc() const noexcept { return dc_.get(); }
    std::uint8_t* bits() const noexcept { return bits_; }

private:
    UniqueDc dc_;
    UniqueBitmap bitmap_;
    HGDIOBJ previous_ = nullptr;
    std::uint8_t* bits_ = nullptr;
};

// Blits with CAPTUREBLT so layered windows are included.
inline constexpr DWORD kCaptureRop = SRCCOPY | CAPTUREBLT;

}  // namespace qor
