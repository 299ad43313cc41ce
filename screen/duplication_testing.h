// A scripted duplication source and host for the duplicator's tests: each
// acquire takes the next scripted outcome, the clock moves only when told.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "screen/duplication.h"

namespace qor::testing {

struct ScriptedFrame {
    DuplicationAcquire status = DuplicationAcquire::timeout;
    DuplicationFrameInfo info;
    std::optional<BgraImage> image;  // what read_frame yields; empty: read fails
};

// Shared between the test and the source the duplicator owns.
struct DuplicationScript {
    std::deque<ScriptedFrame> frames;  // an empty script acquires time-outs
    bool open_succeeds = true;
    int opens = 0;
    int resets = 0;
    int acquires = 0;
    int reads = 0;
    int releases = 0;
    bool destroyed = false;
    std::optional<ScreenRect> last_open_rect;
};

class FakeDuplicationSource final : public DuplicationSource {
public:
    explicit FakeDuplicationSource(std::shared_ptr<DuplicationScript> script) : script_(std::move(script)) {}
    ~FakeDuplicationSource() override { script_->destroyed = true; }

    bool open(const ScreenRect& rect) override;
    void reset() noexcept override { ++script_->resets; }
    DuplicationAcquire acquire_frame(unsigned timeout_ms, DuplicationFrameInfo& info) override;
    bool read_frame(const ScreenRect& rect, BgraImage& out) override;
    void release_frame() noexcept override { ++script_->releases; }

private:
    std::shared_ptr<DuplicationScript> script_;
    std::optional<ScriptedFrame> current_;
};

class FakeDuplicationHost final : public DuplicationHost {
public:
    std::shared_ptr<DuplicationScript> script = std::make_shared<DuplicationScript>();
    std::uint64_t now = 100000;
    bool normal = true;
    // Counts down desktop checks; at zero the desktop stops being normal.
    int normal_checks_left = -1;
    int sources_made = 0;

    bool desktop_is_normal() override;
    std::uint64_t now_ms() override { return now; }
    std::unique_ptr<DuplicationSource> make_source() override;
};

// A w x h image filled with one BGRA colour.
BgraImage solid_image(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a = 255);
ScriptedFrame new_frame(const BgraImage& image, bool pointer_visible = true);
ScriptedFrame idle_frame();  // acquired, nothing new on the desktop
ScriptedFrame timeout_frame();
ScriptedFrame lost_frame();  // access lost, mode change

}  // namespace qor::testing
