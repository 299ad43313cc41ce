#include "screen/duplication_testing.h"

namespace qor::testing {

bool FakeDuplicationSource::open(const ScreenRect& rect) {
    ++script_->opens;
    script_->last_open_rect = rect;
    return script_->open_succeeds;
}

DuplicationAcquire FakeDuplicationSource::acquire_frame(unsigned, DuplicationFrameInfo& info) {
    ++script_->acquires;
    if (script_->frames.empty()) return DuplicationAcquire::timeout;
    const ScriptedFrame& next = script_->frames.front();
    info = next.info;
    const DuplicationAcquire status = next.status;
    current_.reset();
    if (status == DuplicationAcquire::frame) current_.emplace(next);
    script_->frames.pop_front();
    return status;
}

bool FakeDuplicationSource::read_frame(const ScreenRect&, BgraImage& out) {
    ++script_->reads;
    if (!current_ || !current_->image) return false;
    out = *current_->image;
    return true;
}

bool FakeDuplicationHost::desktop_is_normal() {
    if (normal_checks_left == 0) normal = false;
    if (normal_checks_left > 0) --normal_checks_left;
    return normal;
}

std::unique_ptr<DuplicationSource> FakeDuplicationHost::make_source() {
    ++sources_made;
    return std::make_unique<FakeDuplicationSource>(script);
}

BgraImage solid_image(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a) {
    BgraImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = b;
        image.pixels[i + 1] = g;
        image.pixels[i + 2] = r;
        image.pixels[i + 3] = a;
    }
    return image;
}

ScriptedFrame new_frame(const BgraImage& image, bool pointer_visible) {
    ScriptedFrame f;
    f.status = DuplicationAcquire::frame;
    f.info.pointer_visible = pointer_visible;
    f.info.new_content = true;
    f.image = image;
    return f;
}

ScriptedFrame idle_frame() {
    ScriptedFrame f;
    f.status = DuplicationAcquire::frame;
    f.info.pointer_visible = true;
    f.info.new_content = false;
    return f;
}

ScriptedFrame timeout_frame() { return ScriptedFrame{}; }

ScriptedFrame lost_frame() {
    ScriptedFrame f;
    f.status = DuplicationAcquire::failed;
    return f;
}

}  // namespace qor::testing
