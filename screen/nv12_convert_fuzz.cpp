// The vector paths of the NV12 conversion against the scalar formula on
// frames of any even size the input describes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "screen/nv12_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int width = 2 * (1 + data[0] % 80);
    const int height = 2 * (1 + data[1] % 8);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    if (size == 2) {
        pixels.assign(pixels.size(), data[1]);
    } else {
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = data[2 + i % (size - 2)];
    }
    std::vector<std::uint8_t> vector_out(static_cast<std::size_t>(width) * height * 3 / 2, 1);
    std::vector<std::uint8_t> scalar_out(vector_out.size(), 2);
    qor::video210::convert_bgra_to_nv12(pixels.data(), width, height, vector_out.data());
    qor::video210::convert_bgra_to_nv12_scalar(pixels.data(), width, height, scalar_out.data());
    if (vector_out != scalar_out) std::abort();
    return 0;
}
