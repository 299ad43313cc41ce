#include "ui/window_testing.h"

#include <objbase.h>
#include <wincodec.h>

#include <filesystem>
#include <vector>

#include "foundation/unique_handle.h"
#include "foundation/utilities.h"
#include "screen/gdi_surface_win.h"

namespace window_testing {

namespace {

template <typename T>
struct ComPtr {
    T* p = nullptr;
    ~ComPtr() {
        if (p) p->Release();
    }
    T** put() { return &p; }
    T* operator->() const { return p; }
};

// COM for the calling thread (helper threads have none yet).
struct ComScope {
    HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ~ComScope() {
        if (SUCCEEDED(result)) CoUninitialize();
    }
};

bool write_png(const std::wstring& path, const std::vector<std::uint8_t>& bgra, int width, int height) {
    ComScope com;
    ComPtr<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(factory.put())))) {
        return false;
    }
    ComPtr<IWICStream> stream;
    if (FAILED(factory->CreateStream(stream.put())) || FAILED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE))) {
        return false;
    }
    ComPtr<IWICBitmapEncoder> encoder;
    if (FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put())) ||
        FAILED(encoder->Initialize(stream.p, WICBitmapEncoderNoCache))) {
        return false;
    }
    ComPtr<IWICBitmapFrameEncode> frame;
    if (FAILED(encoder->CreateNewFrame(frame.put(), nullptr)) || FAILED(frame->Initialize(nullptr)) ||
        FAILED(frame->SetSize(static_cast<UINT>(width), static_cast<UINT>(height)))) {
        return false;
    }
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGR;
    if (FAILED(frame->SetPixelFormat(&format)) || format != GUID_WICPixelFormat32bppBGR) return false;
    const UINT stride = static_cast<UINT>(width) * 4;
    if (FAILED(frame->WritePixels(static_cast<UINT>(height), stride, stride * static_cast<UINT>(height),
                                  const_cast<BYTE*>(bgra.data())))) {
        return false;
    }
    return SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
}

}  // namespace

std::wstring test_folder() { return qor::executable_folder().wstring(); }

std::wstring artifact_folder() {
    // Test programs live in <build>\ui; artifacts go to <build>\artifacts\ui.
    const std::filesystem::path folder = qor::executable_folder().parent_path() / L"artifacts" / L"ui";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder.wstring();
}

void pump_for(DWORD ms) {
    pump_until([] { return false; }, ms);
}

bool pump_until(const std::function<bool()>& done, DWORD timeout_ms) {
    const ULONGLONG end = GetTickCount64() + timeout_ms;
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (done()) return true;
        if (GetTickCount64() >= end) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

std::wstring class_of(HWND window) {
    wchar_t name[128] = {};
    GetClassNameW(window, name, 128);
    return name;
}

std::wstring text_of(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
    return text;
}

RECT rect_in(HWND window, HWND parent) {
    RECT r{};
    GetWindowRect(window, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

ScreenArea screen_area_of(HWND window) {
    ScreenArea area;
    RECT r{};
    if (!GetWindowRect(window, &r)) return area;
    const int width = r.right - r.left, height = r.bottom - r.top;
    if (width <= 0 || height <= 0) return area;
    qor::WindowDc screen(nullptr);
    qor::DibSurface surface;
    if (!surface.create(screen.get(), width, height) || !surface.select()) return area;
    if (!BitBlt(surface.dc(), 0, 0, width, height, screen.get(), r.left, r.top, SRCCOPY)) return area;
    GdiFlush();
    const std::uint8_t* begin = surface.bits();
    area.pixels.assign(begin, begin + static_cast<std::size_t>(width) * height * 4);
    area.width = width;
    area.height = height;
    return area;
}

bool save_screenshot(HWND window, const std::wstring& name) {
    const ScreenArea area = screen_area_of(window);
    return !area.pixels.empty() &&
           write_png(artifact_folder() + L"\\" + name + L".png", area.pixels, area.width, area.height);
}

COLORREF screen_pixel(int x, int y) {
    qor::WindowDc screen(nullptr);
    return GetPixel(screen.get(), x, y);
}

HWND find_own_window(const wchar_t* window_class, const wchar_t* title) {
    for (HWND w = FindWindowExW(nullptr, nullptr, window_class, title); w;
         w = FindWindowExW(nullptr, w, window_class, title)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == GetCurrentProcessId()) return w;
    }
    return nullptr;
}

HWND find_child_with_text(HWND parent, const std::wstring& text) {
    struct Search {
        const std::wstring* text;
        HWND found;
    } search{&text, nullptr};
    EnumChildWindows(
        parent,
        [](HWND child, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            if (text_of(child) == *s->text) {
                s->found = child;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND wait_for_own_window(const wchar_t* window_class, const wchar_t* title, DWORD timeout_ms) {
    const ULONGLONG end = GetTickCount64() + timeout_ms;
    while (GetTickCount64() < end) {
        if (HWND w = find_own_window(window_class, title); w && IsWindowVisible(w)) return w;
        Sleep(20);
    }
    return nullptr;
}

}  // namespace window_testing
