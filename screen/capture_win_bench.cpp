// Milliseconds per 1920x1080 GDI capture and per JPEG encode at the default
// quality (0.86, quality mode 1), for capture_bench.sh, which measures the
// references (the X server's own root read, Debian's cjpeg) in the same run.
//   capture_bench <iterations> <frame.ppm to write>
// Prints key=value lines.
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "screen/capture_win.h"
#include "screen/still_image_win.h"

namespace {

struct Timing {
    double mean_ms = 0;
    double min_ms = 0;
};

Timing time_it(int iterations, const std::function<void()>& body) {
    body();  // warm-up: first-call set-up is not what a running sender pays
    std::vector<double> ms;
    for (int i = 0; i < iterations; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    Timing t;
    for (double v : ms) t.mean_ms += v;
    t.mean_ms /= ms.size();
    t.min_ms = *std::min_element(ms.begin(), ms.end());
    return t;
}

void report(const char* key, const Timing& t) { std::printf("%s_ms=%.3f %s_min_ms=%.3f\n", key, t.mean_ms, key, t.min_ms); }

std::string windows_path(std::string p) {
    if (!p.empty() && p[0] == '/') p = "Z:" + p;
    std::replace(p.begin(), p.end(), '/', '\\');
    return p;
}

bool write_ppm(const std::string& path, const qor::CapturedFrame& frame) {
    FILE* f = std::fopen(windows_path(path).c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%d %d\n255\n", frame.width, frame.height);
    std::vector<unsigned char> rgb(static_cast<std::size_t>(frame.width) * frame.height * 3);
    for (std::size_t i = 0, j = 0; i < frame.pixels.size(); i += 4, j += 3) {
        rgb[j] = frame.pixels[i + 2];
        rgb[j + 1] = frame.pixels[i + 1];
        rgb[j + 2] = frame.pixels[i];
    }
    const bool ok = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const std::string ppm = argc > 2 ? argv[2] : "";
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    try {
        constexpr float kDefaultQuality = 0.86f;
        const qor::CapturedFrame frame = qor::capture_frame(0, 1920, 1080, 0);
        std::printf("frame=%dx%d\n", frame.width, frame.height);
        report("capture_frame", time_it(iterations, [] { qor::capture_frame(0, 1920, 1080, 0); }));
        report("capture_fast_frame", time_it(iterations, [] { qor::capture_fast_frame(0, 1920, 1080); }));
        report("encode_frame_jpeg", time_it(iterations, [&] { qor::encode_frame_jpeg(frame, kDefaultQuality); }));
        report("encode_fast_jpeg", time_it(iterations, [&] { qor::encode_fast_jpeg(frame, kDefaultQuality); }));
        report("capture_monitor_jpeg",
               time_it(iterations, [] { qor::capture_monitor_jpeg(0, 1920, 1080, kDefaultQuality, false); }));
        std::printf("jpeg_bytes=%zu\n", qor::encode_frame_jpeg(frame, kDefaultQuality).size());
        if (!ppm.empty() && !write_ppm(ppm, frame)) {
            std::fprintf(stderr, "could not write %s\n", ppm.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "capture failed: %s\n", e.what());
        return 1;
    }
    CoUninitialize();
    return 0;
}
