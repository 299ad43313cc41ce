// Parses the input as JSON and feeds it to the acknowledgement parser at
// several frame sizes; whatever is accepted must survive build and parse
// unchanged, and its tiles must lie on the grid without repeats.
#include "foundation/screen_codecs.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

namespace {

struct Size {
    int width, height;
};
constexpr Size sizes[] = {{1, 1}, {257, 257}, {1920, 1080}, {3840, 2160}, {8192, 1012}};

void check(const qor::Json& value) {
    for (const Size size : sizes) {
        const auto ack = qor::parse_frame_ack(value, size.width, size.height);
        if (!ack) continue;
        if (ack->kind > 3) std::abort();
        std::set<std::int32_t> seen;
        const int tiles = ((size.width + 255) / 256) * ((size.height + 255) / 256);
        for (const std::int32_t tile : ack->tiles) {
            if (tile < 0 || tile >= tiles || !seen.insert(tile).second) std::abort();
        }
        if (qor::parse_frame_ack(qor::build_frame_ack(*ack), size.width, size.height) != ack) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qor::Json value;
    try {
        value = qor::Json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (...) {
        return 0;
    }
    check(value);
    // The acknowledgement normally arrives as the "clarity210Ack" member.
    for (const auto& member : value.as_object()) check(member.second);
    return 0;
}
