// BGRA to NV12 on 1920x1080: our conversion (vector and scalar paths, into a
// buffer and with its own allocation) and, where built with libyuv,
// libyuv's ARGBToNV12 on the same frame in the same run. libyuv rounds its
// chroma differently, so its bytes are not compared; ours are checked
// against the scalar path before timing.
//   nv12_convert_bench [iterations]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "screen/nv12_convert.h"

#if VLN_HAVE_LIBYUV
#include <libyuv.h>
#endif

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Timing {
    std::vector<double> ms;
    double min() const { return *std::min_element(ms.begin(), ms.end()); }
    double median() const {
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

template <class F>
void time_once(Timing& timing, F&& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    const auto end = std::chrono::steady_clock::now();
    timing.ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
}

void print(const char* what, const Timing& t) {
    std::printf("%-34s min %7.3f ms  median %7.3f ms\n", what, t.min(), t.median());
}

}  // namespace

int main(int argc, char** argv) {
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    // A screen-like frame: random noise would be no different for this
    // code, but keep it reproducible.
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(kWidth) * kHeight * 4);
    std::mt19937 rng(42);
    for (auto& b : bgra) b = static_cast<std::uint8_t>(rng());
    const std::size_t nv12_size = static_cast<std::size_t>(kWidth) * kHeight * 3 / 2;
    std::vector<std::uint8_t> out(nv12_size), reference(nv12_size);

    qor::video210::convert_bgra_to_nv12_scalar(bgra.data(), kWidth, kHeight, reference.data());
    qor::video210::convert_bgra_to_nv12(bgra.data(), kWidth, kHeight, out.data());
    if (out != reference) {
        std::printf("vector path differs from the scalar formula\n");
        return 1;
    }

    // The candidates take turns within every round, so a noisy neighbour
    // on a shared machine slows them alike; the minimum is the figure to
    // compare, the median shows the spread.
    const qor::video210::BgraView view{kWidth, kHeight, bgra.data(), bgra.size()};
    std::size_t sink = 0;
    Timing ours, allocating, reused, scalar;
    std::vector<std::uint8_t> kept;
#if VLN_HAVE_LIBYUV
    std::vector<std::uint8_t> y(static_cast<std::size_t>(kWidth) * kHeight), uv(y.size() / 2);
    Timing libyuv;
#endif
    for (int round = -5; round < iterations; ++round) {
        Timing& a = ours;
        time_once(a, [&] { qor::video210::convert_bgra_to_nv12(bgra.data(), kWidth, kHeight, out.data()); });
        time_once(allocating, [&] { sink += qor::video210::bgra_to_nv12(view)[0]; });
        time_once(reused, [&] { qor::video210::bgra_to_nv12(view, kept); });
#if VLN_HAVE_LIBYUV
        time_once(libyuv, [&] {
            libyuv::ARGBToNV12(bgra.data(), kWidth * 4, y.data(), kWidth, uv.data(), kWidth, kWidth, kHeight);
        });
#endif
        if (round % 10 == 0) {
            time_once(scalar,
                      [&] { qor::video210::convert_bgra_to_nv12_scalar(bgra.data(), kWidth, kHeight, out.data()); });
        }
        if (round < 0) {  // warming up caches and the allocator
            ours.ms.clear();
            allocating.ms.clear();
            reused.ms.clear();
#if VLN_HAVE_LIBYUV
            libyuv.ms.clear();
#endif
        }
    }
    std::printf("1920x1080, %d rounds, path: %s\n", iterations, qor::video210::nv12_conversion_path());
    print("bgra_to_nv12 into a buffer", ours);
    print("bgra_to_nv12 with its allocation", allocating);
    print("bgra_to_nv12 into a kept vector", reused);
    print("scalar formula", scalar);
#if VLN_HAVE_LIBYUV
    print("libyuv ARGBToNV12", libyuv);
    std::printf("ours / libyuv: min %.2f  median %.2f\n", ours.min() / libyuv.min(), ours.median() / libyuv.median());
#endif
    return sink == 0xFFFFFFFF ? 2 : 0;
}
