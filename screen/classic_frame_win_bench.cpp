// Benchmark of the classic frame path on a changing 1920x1080 screen: per
// frame, from the capture to the line written on a TLS connection (GDI
// capture and WIC JPEG at the default profile's quality, the classic
// "screen.frame" in its relay envelope, JSON text, TLS write), with the
// process CPU time per frame. Run by classic_frame_bench.sh, which times
// cjpeg on frames this program saves and prints the ratios.
//   classic_frame_bench <iterations> <ppm prefix> <port> <ca file>
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/connection.h"
#include "foundation/utilities.h"
#include "screen/capture_win.h"
#include "screen/classic_frame.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

std::uint64_t cpu_100ns() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto v = [](const FILETIME& f) { return (std::uint64_t{f.dwHighDateTime} << 32) | f.dwLowDateTime; };
    return v(kernel) + v(user);
}

// A desktop-like picture twice as wide as the screen; each frame shows it
// scrolled on, with a moving block, so every frame differs everywhere.
std::vector<std::uint8_t> make_pattern() {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(kWidth) * 2 * kHeight * 4);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth * 2; ++x) {
            std::uint8_t* px = &p[(static_cast<std::size_t>(y) * kWidth * 2 + x) * 4];
            const bool window = (x / 300 + y / 200) % 3 == 0;
            const bool text = window && (y % 18) < 11 && ((x * 31 + y * 17) % 11) < 5;
            px[0] = static_cast<std::uint8_t>(text ? 30 : window ? 245 : 120 + (x * 90) / (kWidth * 2));
            px[1] = static_cast<std::uint8_t>(text ? 30 : window ? 245 : 80 + (y * 120) / kHeight);
            px[2] = static_cast<std::uint8_t>(text ? 30 : window ? 240 : 60);
            px[3] = 255;
        }
    }
    return p;
}

LRESULT CALLBACK proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_ERASEBKGND) return 1;
    return DefWindowProcW(w, m, wp, lp);
}

void paint(HWND window, const std::vector<std::uint8_t>& pattern, int frame) {
    const int offset = (frame * 24) % kWidth;
    std::vector<std::uint8_t> view(static_cast<std::size_t>(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y) {
        std::memcpy(&view[static_cast<std::size_t>(y) * kWidth * 4],
                    &pattern[(static_cast<std::size_t>(y) * kWidth * 2 + offset) * 4], kWidth * 4);
    }
    const int bx = (frame * 37) % (kWidth - 200), by = (frame * 23) % (kHeight - 200);
    for (int y = by; y < by + 200; ++y) {
        for (int x = bx; x < bx + 200; ++x) {
            std::uint8_t* px = &view[(static_cast<std::size_t>(y) * kWidth + x) * 4];
            px[0] = 200;
            px[1] = static_cast<std::uint8_t>(frame * 5);
            px[2] = 40;
        }
    }
    HDC dc = GetDC(window);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = kWidth;
    info.bmiHeader.biHeight = -kHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(dc, 0, 0, kWidth, kHeight, 0, 0, 0, kHeight, view.data(), &info, DIB_RGB_COLORS);
    GdiFlush();
    ReleaseDC(window, dc);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

bool save_ppm(const std::string& path) {
    const qor::CapturedFrame f = qor::capture_fast_frame(0, kWidth, kHeight);
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << f.width << " " << f.height << "\n255\n";
    for (std::size_t i = 0; i + 3 < f.pixels.size(); i += 4) {
        const char rgb[3] = {static_cast<char>(f.pixels[i + 2]), static_cast<char>(f.pixels[i + 1]),
                             static_cast<char>(f.pixels[i])};
        out.write(rgb, 3);
    }
    return static_cast<bool>(out);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: classic_frame_bench <iterations> <ppm prefix> <port> <ca file>\n");
        return 87;
    }
    const int iterations = std::max(1, _wtoi(argv[1]));
    const std::string ppm = qor::utf16_to_utf8(argv[2]);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    qor::enable_dpi_awareness();
    qor::NetworkRuntime runtime;
    qor::Connection line;
    qor::ServerEndpoint endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.tls_name = "localhost";
    endpoint.port = static_cast<std::uint16_t>(_wtoi(argv[3]));
    endpoint.ca_file = argv[4];
    std::string error;
    if (!line.connect(endpoint, error)) {
        std::fprintf(stderr, "connect: %s\n", error.c_str());
        return 1;
    }

    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"vlnClassicBench";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"", WS_POPUP, 0, 0, kWidth, kHeight, nullptr,
                                  nullptr, wc.hInstance, nullptr);
    ShowWindow(window, SW_SHOW);
    SetCursorPos(kWidth - 1, kHeight - 1);
    const std::vector<std::uint8_t> pattern = make_pattern();

    double total_ms = 0, min_ms = 1e9, capture_ms = 0, line_ms = 0, build_ms = 0;
    std::uint64_t cpu = 0, jpeg_bytes = 0, line_bytes = 0;
    const std::string token(64, 'a');
    for (int i = -2; i < iterations; ++i) {  // two rounds to warm up
        paint(window, pattern, i + 2);
        if (i == 0 || i == iterations / 2 || i == iterations - 1) {
            save_ppm(ppm + std::to_string(i == 0 ? 0 : i == iterations / 2 ? 1 : 2) + ".ppm");
        }
        const std::uint64_t cpu0 = cpu_100ns();
        const auto t0 = std::chrono::steady_clock::now();
        const qor::EncodedImage picture = qor::capture_monitor_jpeg(0, kWidth, kHeight, 0.86f, false);
        const auto t1 = std::chrono::steady_clock::now();
        qor::ClassicFrameFields fields;
        fields.sequence = static_cast<std::uint32_t>(i + 2);
        fields.encoding = "jpeg";
        fields.picture = &picture;
        fields.monitor_index = 0;
        fields.capture_token = token;
        const qor::Json envelope{{"type", "relay"}, {"channel", "screen"}, {"payload", qor::build_classic_frame(fields)}};
        const auto t_built = std::chrono::steady_clock::now();
        if (!line.send(envelope)) {
            std::fprintf(stderr, "send failed\n");
            return 1;
        }
        const auto t2 = std::chrono::steady_clock::now();
        const std::uint64_t cpu1 = cpu_100ns();
        if (i < 0) continue;
        const double frame_ms = std::chrono::duration<double, std::milli>(t2 - t0).count();
        total_ms += frame_ms;
        min_ms = std::min(min_ms, frame_ms);
        capture_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
        line_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
        build_ms += std::chrono::duration<double, std::milli>(t_built - t1).count();
        cpu += cpu1 - cpu0;
        jpeg_bytes += picture.bytes.size();
        line_bytes += envelope.dump().size() + 1;
    }
    line.cancel();
    DestroyWindow(window);
    const double n = iterations;
    std::printf(
        "classic_frame_ms=%.3f classic_frame_min_ms=%.3f capture_jpeg_ms=%.3f frame_line_ms=%.3f cpu_ms=%.3f "
        "fps=%.2f jpeg_bytes=%.0f line_bytes=%.0f frame_build_ms=%.3f\n",
        total_ms / n, min_ms, capture_ms / n, line_ms / n, cpu / 1e4 / n, 1000.0 * n / total_ms, jpeg_bytes / n,
        line_bytes / n, build_ms / n);
    CoUninitialize();
    return 0;
}
