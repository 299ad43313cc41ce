// How many of the operator's input events a second the host takes, for each
// shape of flood the relay can bring: each relayed line is parsed as the
// connection parses it, read under the network worker's rule for superseded
// moves (the lines arrive a TLS record, 16 KiB, at a time, as from the
// server), and its payload given to the control dispatcher, which checks
// the input gate under the screen lock and injects. Natively the platform is
// the test double (the host's own cost); under Wine it is the real one
// (SetCursorPos, SendInput, the monitor list, the input-desktop probe and the
// installation check), as the host runs it.
//   input_bench [events]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "host/superseded_move.h"
#include "screen/control_dispatch.h"
#include "screen/control_dispatch_testing.h"

#if defined(_WIN32)
#include <windows.h>

#include "screen/control_dispatch_win.h"
#include "screen/key_state_win.h"
#include "uac/installation.h"
#endif

namespace {

// One TLS record's worth of lines reaches the connection's buffer at a time.
constexpr std::size_t kRecordBytes = 16384;
constexpr int kF24 = 0x87;

#if defined(_WIN32)
// The key events the system took.
class CountingKeySink : public qor::KeySink {
public:
    bool send_key(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) override {
        const bool taken = qor::send_input_key_sink().send_key(vk, scan, flags);
        taken_ += taken ? 1 : 0;
        return taken;
    }
    std::size_t taken_ = 0;
};

// The dispatcher's host with the real platform underneath.
class BenchHost : public qor::testing::FakeControlHost {
public:
    qor::ControlPlatform& platform() override { return real_; }
    qor::KeyState& key_state() override { return real_keys_; }
    std::size_t keys_taken() const { return counting_.taken_; }

private:
    qor::WindowsControlPlatform real_{nullptr, [] { return qor::uac::is_expected_host_image(); }};
    CountingKeySink counting_;
    qor::KeyState real_keys_{counting_};
};
constexpr const char* kPlatform = "Windows API";
#else
class BenchHost : public qor::testing::FakeControlHost {
public:
    std::size_t keys_taken() const { return sink.sent.size(); }
};
constexpr const char* kPlatform = "test platform";
#endif

struct Shape {
    const char* name;
    // The payload of event i.
    std::function<qor::Json(int i, const std::string& token, int width, int height)> payload;
    bool keys;
    bool superseding;  // read under the network worker's rule
};

qor::Json move(int i, const std::string& token, int width, int height) {
    return qor::Json{{"kind", "mouse.move"},
                     {"x", (i * 7) % width},
                     {"y", (i * 3) % height},
                     {"expectedDesktop", "normal"},
                     {"captureToken", token}};
}

const Shape kShapes[] = {
    {"mouse.move", move, false, true},
    {"mouse.move with an ignored member",
     [](int i, const std::string& token, int w, int h) {
         qor::Json p = move(i, token, w, h);
         p["n"] = i;
         return p;
     },
     false, true},
    {"mouse.move, every other with a forged token",
     [](int i, const std::string& token, int w, int h) {
         return move(i, i % 2 ? std::string(64, 'f') : token, w, h);
     },
     false, true},
    {"key.down/key.up F24",
     [](int i, const std::string& token, int, int) {
         return qor::Json{{"kind", i % 2 ? "key.up" : "key.down"},
                          {"vk", kF24},
                          {"expectedDesktop", "normal"},
                          {"captureToken", token}};
     },
     true, true},
    {"mouse.move, each one applied", move, false, false},
};

// The lines the server relays, as text, and where each ends in the stream.
struct Relayed {
    std::vector<std::string> lines;
    std::vector<std::size_t> ends;  // offset after each line's newline
};

Relayed relayed_lines(const Shape& shape, int events, const std::string& token, const std::string& session, int width,
                      int height) {
    Relayed out;
    std::size_t bytes = 0;
    for (int i = 0; i < events; ++i) {
        out.lines.push_back(qor::Json{{"type", "relay"},
                                      {"channel", "control"},
                                      {"sessionId", session},
                                      {"payload", shape.payload(i, token, width, height)}}
                                .dump());
        bytes += out.lines.back().size() + 1;
        out.ends.push_back(bytes);
    }
    return out;
}

// Events a second, or a negative value when the events did not land as they must.
double run_shape(const Shape& shape, int events) {
    auto host = std::make_unique<BenchHost>();
    // The picture shows the first monitor, as the screen sender's would.
    const std::vector<qor::ScreenRect> rects = host->platform().monitors();
    if (rects.empty()) {
        std::fprintf(stderr, "no monitor\n");
        return -1;
    }
    const qor::ScreenRect& r = rects.front();
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    host->show_picture(qor::ScreenGeometry{0, r.left, r.top, width, height});
    const Relayed relayed =
        relayed_lines(shape, events, host->capture_shared.capture_token, host->stamp.sessionId, width, height);

    // The connection's buffer holds the records read so far; a line is
    // waiting once it ends within them, and a record is read only when none
    // is.
    std::size_t next = 0;
    std::size_t buffered = 0;
    const auto waiting = [&] { return next < relayed.lines.size() && relayed.ends[next] <= buffered; };
    const auto receive = [&](qor::Json& line) {
        while (relayed.ends[next] > buffered) buffered += kRecordBytes;
        line = qor::Json::parse(relayed.lines[next++]);
        return true;
    };
    const auto apply = [&](const qor::Json& line) { qor::dispatch_control(*host, line.get("payload"), host->stamp); };

    const auto started = std::chrono::steady_clock::now();
    while (next < relayed.lines.size()) {
        qor::Json first;
        receive(first);
        if (shape.superseding) {
            qor::host::handle_unless_superseded(std::move(first), qor::host::MoveInjection::local, waiting, receive,
                                                apply);
        } else {
            apply(first);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    if (shape.keys) {
        if (host->keys_taken() != static_cast<std::size_t>(events)) {
            std::fprintf(stderr, "%s: %zu of %d key events were sent\n", shape.name, host->keys_taken(), events);
            return -1;
        }
    } else {
        // The last move of the running picture is where the cursor stands.
        int last = events - 1;
        while (last > 0 && qor::Json::parse(relayed.lines[last]).get("payload").get("captureToken").string_or("") !=
                               host->capture_shared.capture_token) {
            --last;
        }
#if defined(_WIN32)
        POINT cursor{};
        if (!GetCursorPos(&cursor) || cursor.x != r.left + (last * 7) % width || cursor.y != r.top + (last * 3) % height) {
            std::fprintf(stderr, "%s: the cursor is at %ld,%ld, not where the last move put it\n", shape.name, cursor.x,
                         cursor.y);
            return -1;
        }
#else
        const std::string expected =
            "move " + std::to_string(r.left + (last * 7) % width) + "," + std::to_string(r.top + (last * 3) % height);
        if (host->platform_.mouse.empty() || host->platform_.mouse.back() != expected) {
            std::fprintf(stderr, "%s: the last move was not applied\n", shape.name);
            return -1;
        }
#endif
    }
    return events / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int events = argc > 1 ? std::atoi(argv[1]) : 20000;
    for (const Shape& shape : kShapes) {
        const double rate = run_shape(shape, events);
        if (rate < 0) return 1;
        std::printf("%s (%s): %d events, %.0f a second\n", shape.name, kPlatform, events, rate);
    }
    return 0;
}
