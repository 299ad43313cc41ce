// How many relayed "mouse.move" lines a second the host can apply: each line
// is parsed as the network worker parses it, its payload taken out and given
// to the control dispatcher, which checks the input gate under the screen
// lock and moves the cursor. Natively the platform is the test double (the
// dispatcher's own cost); under Wine it is the real one (SetCursorPos, the
// monitor list and the input-desktop probe for every move).
//   input_bench [moves]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "screen/control_dispatch.h"
#include "screen/control_dispatch_testing.h"

#if defined(_WIN32)
#include <windows.h>

#include "screen/control_dispatch_win.h"
#endif

namespace {

#if defined(_WIN32)
// The dispatcher's host with the real platform underneath.
class RealPlatformHost : public qor::testing::FakeControlHost {
public:
    qor::ControlPlatform& platform() override { return real_; }

private:
    qor::WindowsControlPlatform real_{nullptr, nullptr};
};
using BenchHost = RealPlatformHost;
constexpr const char* kPlatform = "Windows API";
#else
using BenchHost = qor::testing::FakeControlHost;
constexpr const char* kPlatform = "test platform";
#endif

}  // namespace

int main(int argc, char** argv) {
    const int moves = argc > 1 ? std::atoi(argv[1]) : 20000;
    auto host = std::make_unique<BenchHost>();
    // The picture shows the first monitor, as the screen sender's would.
    const std::vector<qor::ScreenRect> rects = host->platform().monitors();
    if (rects.empty()) {
        std::fprintf(stderr, "no monitor\n");
        return 1;
    }
    const qor::ScreenRect& r = rects.front();
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    host->show_picture(qor::ScreenGeometry{0, r.left, r.top, width, height});
    const std::string token = host->capture_shared.capture_token;
    const std::string session = host->stamp.sessionId;

    // The relayed lines, made first: the server's side of the flood.
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(moves));
    for (int i = 0; i < moves; ++i) {
        const qor::Json payload{{"kind", "mouse.move"},
                                {"x", (i * 7) % width},
                                {"y", (i * 3) % height},
                                {"expectedDesktop", "normal"},
                                {"captureToken", token}};
        lines.push_back(qor::Json{{"type", "relay"}, {"channel", "control"}, {"sessionId", session}, {"payload", payload}}.dump());
    }

    const auto started = std::chrono::steady_clock::now();
    for (const std::string& line : lines) {
        const qor::Json message = qor::Json::parse(line);
        qor::dispatch_control(*host, message.get("payload"), host->stamp);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
#if defined(_WIN32)
    POINT cursor{};
    const int last = moves - 1;
    if (moves > 0 && (!GetCursorPos(&cursor) || cursor.x != r.left + (last * 7) % width || cursor.y != r.top + (last * 3) % height)) {
        std::fprintf(stderr, "the cursor is at %ld,%ld, not where the last move put it\n", cursor.x, cursor.y);
        return 1;
    }
#else
    if (host->platform_.mouse.size() != static_cast<std::size_t>(moves)) {
        std::fprintf(stderr, "only %zu of %d moves were applied\n", host->platform_.mouse.size(), moves);
        return 1;
    }
#endif
    std::printf("mouse.move applied (%s): %d in %.3f s, %.0f a second\n", kPlatform, moves, seconds, moves / seconds);
    return 0;
}
