#include "screen/capture_win.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "foundation/unique_handle.h"
#include "screen/capture_rules.h"
#include "screen/cursor_win.h"
#include "screen/desktop_win.h"
#include "screen/duplication_win.h"
#include "screen/gdi_surface_win.h"
#include "screen/monitors_win.h"
#include "screen/rect_win.h"
#include "screen/still_image_win.h"

namespace qor {
namespace {

bool frame_is_usable(const CapturedFrame& frame) noexcept {
    return is_valid_bgra(frame) &&
           !frame_is_blank(frame.pixels.data(), frame.width, frame.height, frame.width * 4);
}

bool same_monitor(const std::vector<MonitorEntry>& monitors, std::size_t index, const ScreenRect& rect) {
    return index < monitors.size() && monitors[index].rect == rect;
}

// The thread's desktop is the input desktop "Default"; otherwise the
// classic capture reports a desktop switch.
void require_default_input_desktop() {
    bool is_default = false;
    if (!probe_input_desktop(&is_default) || !is_default) throw DesktopCaptureError("입력 데스크톱이 변경되었습니다.");
}

// Raw fast frame: the cursor travels beside the pixels.
void sample_raw_cursor(HDC screen_dc, const RECT& monitor, bool is_default, bool info_ok, const CURSORINFO& info,
                       CapturedFrame& raw) {
    if (info_ok) raw.cursor = read_cursor_shape(screen_dc, monitor, info);
    if (raw.cursor.visible || !is_default || !info_ok || info.flags != CURSOR_SHOWING) return;
    require_default_input_desktop();
    POINT pos{};
    const bool pos_ok = GetCursorPos(&pos) != FALSE;
    require_default_input_desktop();
    raw.cursor = make_synthetic_pointer(to_screen_rect(monitor), pointer_state_of(info_ok, info, pos_ok, pos));
}

// Classic still: the pointer is drawn into the bitmap. On the normal desktop
// the standard arrow stands for whatever cursor is showing; elsewhere (the
// secure desktop) the real cursor is copied.
void draw_still_cursor(HDC memory_dc, const RECT& monitor, int width, int height, bool is_default, bool rdp_pointer,
                       bool info_ok, const CURSORINFO& info) {
    bool drawn = false;
    if (info_ok) {
        if (is_default) {
            if (info.cbSize == sizeof(CURSORINFO) && info.flags == CURSOR_SHOWING && info.hCursor != nullptr &&
                PtInRect(&monitor, info.ptScreenPos)) {
                drawn = draw_standard_arrow(memory_dc, RECT{0, 0, width, height},
                                            info.ptScreenPos.x - monitor.left, info.ptScreenPos.y - monitor.top);
            }
        } else {
            drawn = draw_cursor_icon(memory_dc, monitor, info);
        }
    }
    const DWORD flags = info_ok ? info.flags : 0;
    if (drawn || !rdp_pointer || !is_default || !is_remote_session() || (flags != 0 && flags != CURSOR_SHOWING)) {
        return;
    }
    // A remote session often reports the cursor as hidden; the operator
    // asked to see where it is anyway.
    require_default_input_desktop();
    POINT pos{};
    const bool pos_ok = GetCursorPos(&pos) != FALSE;
    require_default_input_desktop();
    draw_arrow_at_pointer(memory_dc, monitor, pointer_state_of(info_ok, info, pos_ok, pos));
}

}  // namespace

CapturedFrame capture_frame(int monitor_index, int max_width, int max_height, std::uint64_t capture_epoch) {
    if (!input_desktop_is_normal() || !clarity_limits_valid(max_width, max_height)) {
        throw DesktopCaptureError("현재 일반 데스크톱을 확인해 주세요.");
    }
    const auto monitors = list_monitors();
    if (monitor_index < 0 || static_cast<std::size_t>(monitor_index) >= monitors.size()) {
        throw DesktopCaptureError("현재 모니터를 확인해 주세요.");
    }
    const ScreenRect rect = monitors[static_cast<std::size_t>(monitor_index)].rect;
    const ClarityCaptureSize size = plan_clarity_capture(rect, max_width, max_height);

    CapturedFrame frame;
    frame.original_width = size.monitor_width;
    frame.original_height = size.monitor_height;
    frame.monitor_index = monitor_index;
    frame.monitor_rect = rect;

    const bool duplication_tried = capture_epoch != 0 && !size.scaled();
    if (duplication_tried) {
        if (auto image = dxgi_capture(rect, monitor_index, capture_epoch)) {
            frame.pixels = std::move(image->pixels);
            frame.width = image->width;
            frame.height = image->height;
            frame.from_duplication = true;
            frame.duplication_verified = true;
        }
    }
    const auto drop_duplicator = [&] {
        if (duplication_tried) drop_thread_duplicator();
    };

    // Taken in every case: the cursor sample needs it.
    WindowDc screen(nullptr);
    if (!frame.from_duplication) {
        if (!screen) throw DesktopCaptureError("화면 읽기 권한을 확인해 주세요.");
        DibSurface surface;
        if (!surface.create(screen.get(), size.width, size.height)) throw std::runtime_error("화면 버퍼를 만들지 못했습니다.");
        if (!surface.select()) throw std::runtime_error("화면 버퍼를 선택하지 못했습니다.");
        BOOL blitted;
        if (!size.scaled()) {
            blitted = BitBlt(surface.dc(), 0, 0, size.width, size.height, screen.get(), rect.left, rect.top, kCaptureRop);
        } else {
            // Scaling in the blit keeps the copy at output size.
            SetStretchBltMode(surface.dc(), HALFTONE);
            SetBrushOrgEx(surface.dc(), 0, 0, nullptr);
            blitted = StretchBlt(surface.dc(), 0, 0, size.width, size.height, screen.get(), rect.left, rect.top,
                                 size.monitor_width, size.monitor_height, kCaptureRop);
        }
        if (!blitted || !GdiFlush() || frame_is_blank(surface.bits(), size.width, size.height, size.width * 4)) {
            throw DesktopCaptureError("Windows가 화면 캡처를 허용하지 않았습니다.");
        }
        frame.width = size.width;
        frame.height = size.height;
        const std::size_t bytes = static_cast<std::size_t>(size.width) * size.height * 4;
        frame.pixels.assign(surface.bits(), surface.bits() + bytes);
    }

    if (!frame_is_usable(frame)) throw DesktopCaptureError("현재 화면을 다시 확인해 주세요.");
    if (!input_desktop_is_normal()) {
        drop_duplicator();
        throw DesktopCaptureError("현재 화면을 다시 확인해 주세요.");
    }
    make_opaque(frame.pixels.data(), frame.pixels.size());
    frame.cursor = sample_cursor(screen.get(), to_rect(rect));
    if (!input_desktop_is_normal()) {
        drop_duplicator();
        throw DesktopCaptureError("입력 데스크톱이 변경되었습니다.");
    }
    if (!same_monitor(list_monitors(), static_cast<std::size_t>(monitor_index), rect)) {
        drop_duplicator();
        throw DesktopCaptureError("모니터 구성이 변경되었습니다.");
    }
    if (duplication_tried && !frame.from_duplication) {
        frame.duplication_verified = verify_duplication(rect, monitor_index, capture_epoch, frame) == kVerifyConfirmed;
    }
    return frame;
}

EncodedImage capture_monitor(int monitor_index, int max_width, int max_height, float quality, bool png,
                             bool rdp_pointer, CapturedFrame* raw) {
    if (!classic_request_valid(max_width, max_height, quality)) {
        throw std::runtime_error("유효하지 않은 화면 크기 또는 화질입니다.");
    }
    if (raw != nullptr && (max_width > 1920 || max_height > 1080 || !input_desktop_is_normal())) {
        throw DesktopCaptureError("고속 화면 전송은 현재 일반 데스크톱에서만 사용할 수 있습니다.");
    }
    if (!probe_input_desktop(nullptr)) throw DesktopCaptureError("보안 또는 입력 데스크톱이 변경되었습니다.");
    const auto monitors = list_monitors();
    if (monitors.empty()) throw std::runtime_error("캡처할 모니터를 찾지 못했습니다.");
    const int index = std::clamp(monitor_index, 0, static_cast<int>(monitors.size()) - 1);
    const ScreenRect rect = monitors[static_cast<std::size_t>(index)].rect;
    if (!classic_monitor_size_valid(rect.width(), rect.height())) {
        throw std::runtime_error("지원하지 않는 캡처 화면 크기입니다.");
    }
    const int w = static_cast<int>(rect.width()), h = static_cast<int>(rect.height());
    const RECT monitor = to_rect(rect);

    WindowDc screen(nullptr);
    DibSurface surface;
    if (!screen || !surface.create(screen.get(), w, h)) throw std::runtime_error("화면 캡처 버퍼를 만들지 못했습니다.");
    if (!surface.select()) throw std::runtime_error("화면 캡처 버퍼를 선택하지 못했습니다.");
    if (!BitBlt(surface.dc(), 0, 0, w, h, screen.get(), rect.left, rect.top, kCaptureRop) || !GdiFlush() ||
        frame_is_blank(surface.bits(), w, h, w * 4)) {
        throw std::runtime_error("Windows가 고객 화면을 캡처하도록 허용하지 않았거나 검은 화면을 반환했습니다.");
    }

    bool is_default = false;
    if (!probe_input_desktop(&is_default)) throw DesktopCaptureError("입력 데스크톱이 변경되었습니다.");
    CURSORINFO info{};
    info.cbSize = sizeof(info);
    const bool info_ok = GetCursorInfo(&info) != FALSE;
    if (raw != nullptr) {
        sample_raw_cursor(screen.get(), monitor, is_default, info_ok, info, *raw);
    } else {
        draw_still_cursor(surface.dc(), monitor, w, h, is_default, rdp_pointer, info_ok, info);
    }
    if (!GdiFlush()) throw std::runtime_error("화면 캡처 그리기를 완료하지 못했습니다.");
    if (!probe_input_desktop(nullptr)) throw DesktopCaptureError("입력 데스크톱이 변경되었습니다.");
    if (raw != nullptr && !input_desktop_is_normal()) {
        throw DesktopCaptureError("일반 데스크톱 또는 원격 세션 상태가 변경되었습니다.");
    }
    if (!same_monitor(list_monitors(), static_cast<std::size_t>(index), rect)) {
        throw std::runtime_error("모니터 구성이 변경되어 화면을 다시 확인합니다.");
    }

    const OutputSize out = classic_output_size(w, h, max_width, max_height);
    auto factory = create_wic_factory();
    ComPtr<IWICBitmap> bitmap;
    if (FAILED(factory->CreateBitmapFromMemory(static_cast<UINT>(w), static_cast<UINT>(h), GUID_WICPixelFormat32bppBGR,
                                               static_cast<UINT>(w) * 4, static_cast<UINT>(w) * 4 * static_cast<UINT>(h),
                                               surface.bits(), &bitmap))) {
        throw std::runtime_error("캡처 이미지를 변환하지 못했습니다.");
    }
    ComPtr<IWICBitmapSource> source = bitmap;
    if (out.width != w || out.height != h) {
        ComPtr<IWICBitmapScaler> scaler;
        if (FAILED(factory->CreateBitmapScaler(&scaler)) ||
            FAILED(scaler->Initialize(bitmap.Get(), static_cast<UINT>(out.width), static_cast<UINT>(out.height),
                                      WICBitmapInterpolationModeFant))) {
            throw std::runtime_error("캡처 이미지 크기를 조정하지 못했습니다.");
        }
        source = scaler;
    }

    if (raw == nullptr) {
        EncodedImage image;
        image.bytes = encode_capture_source(factory.Get(), source.Get(), out.width, out.height, png, quality);
        image.original_width = w;
        image.original_height = h;
        image.frame_width = out.width;
        image.frame_height = out.height;
        image.monitor_index = index;
        image.monitor_rect = rect;
        return image;
    }

    ComPtr<IWICFormatConverter> converter;
    if (FAILED(factory->CreateFormatConverter(&converter)) ||
        FAILED(converter->Initialize(source.Get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom))) {
        throw std::runtime_error("고속 캡처 이미지를 변환하지 못했습니다.");
    }
    raw->width = out.width;
    raw->height = out.height;
    raw->original_width = w;
    raw->original_height = h;
    raw->monitor_index = index;
    raw->monitor_rect = rect;
    raw->pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    if (FAILED(converter->CopyPixels(nullptr, static_cast<UINT>(out.width) * 4, static_cast<UINT>(raw->pixels.size()),
                                     raw->pixels.data()))) {
        throw std::runtime_error("고속 캡처 픽셀을 복사하지 못했습니다.");
    }
    make_opaque(raw->pixels.data(), raw->pixels.size());
    if (!input_desktop_is_normal()) throw DesktopCaptureError("일반 데스크톱 또는 원격 세션 상태가 변경되었습니다.");
    return EncodedImage{};
}

EncodedImage capture_monitor_jpeg(int monitor_index, int max_width, int max_height, float quality, bool rdp_pointer) {
    return capture_monitor(monitor_index, max_width, max_height, quality, false, rdp_pointer, nullptr);
}

EncodedImage capture_monitor_png(int monitor_index, int max_width, int max_height, bool rdp_pointer) {
    return capture_monitor(monitor_index, max_width, max_height, 1.0f, true, rdp_pointer, nullptr);
}

CapturedFrame capture_fast_frame(int monitor_index, int max_width, int max_height) {
    CapturedFrame frame;
    capture_monitor(monitor_index, max_width, max_height, 1.0f, true, false, &frame);
    return frame;
}

}  // namespace qor
