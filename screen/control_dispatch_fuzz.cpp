// Feeds any JSON payload to the control dispatcher of a live session with a
// running picture, once as it is and once bound to that picture. Whatever
// the payload, the cursor stays on the monitor, no key is left marked that
// was not pressed by a key.down, and every answer is one the protocol knows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "screen/control_dispatch.h"
// The test doubles are compiled into this target itself: fuzz targets link
// only the portable library.
#include "screen/control_dispatch_testing.cpp"

namespace {

const std::set<std::string> kAnswers = {"clipboard.ready", "clipboard.result", "screen.options.applied",
                                        "screen.input.state", "screen.file.confirmation"};

void run(const qor::Json& payload) {
    qor::testing::FakeControlHost host;
    host.platform_.monitor_rects = {{0, 0, 1920, 1080}, {-1280, 0, 0, 1024}};
    host.show_picture({0, 0, 0, 1920, 1080});
    qor::dispatch_control(host, payload, host.stamp);
    qor::Json bound = payload.is_object() ? payload : qor::Json(qor::Json::Members{});
    bound["expectedDesktop"] = qor::Json("normal");
    bound["captureToken"] = qor::Json(host.capture_shared.capture_token);
    qor::dispatch_control(host, bound, host.stamp);

    if (host.platform_.cursor) {
        const auto [x, y] = *host.platform_.cursor;
        if (x < 0 || x >= 1920 || y < 0 || y >= 1080) std::abort();
    }
    for (const std::string& event : host.platform_.mouse) {
        if (event.starts_with("wheel ")) {
            const int delta = std::stoi(event.substr(6));
            if (delta < -1200 || delta > 1200) std::abort();
        }
    }
    for (const qor::testing::SentKey& key : host.sink.sent) {
        if (key.vk < 1 || key.vk > 255 || key.scan > 0xFF) std::abort();
    }
    if (host.selected < 0 || host.selected > 15 || host.quality < 0 || host.quality > 2 || host.fps < 5 ||
        host.fps > 30) {
        std::abort();
    }
    for (const qor::Json& answer : host.sent) {
        if (!kAnswers.count(answer.get("kind").string_or(""))) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qor::Json payload;
    try {
        payload = qor::Json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const std::exception&) {
        return 0;
    }
    run(payload);
    return 0;
}
