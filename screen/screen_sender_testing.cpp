#include "screen/screen_sender_testing.h"

#include <algorithm>
#include <cstring>

namespace qor::testing {

namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t get_u32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::vector<std::uint8_t> synthetic(bool png, const PixelView& frame, const ImageRegion& region, std::size_t size) {
    std::vector<std::uint8_t> out{'S', 'Y', 'N', static_cast<std::uint8_t>(png ? 'P' : 'J')};
    put_u32(out, static_cast<std::uint32_t>(region.x));
    put_u32(out, static_cast<std::uint32_t>(region.y));
    put_u32(out, static_cast<std::uint32_t>(region.width));
    put_u32(out, static_cast<std::uint32_t>(region.height));
    const std::uint64_t hash = SyntheticCodec::hash_region(frame, region);
    put_u32(out, static_cast<std::uint32_t>(hash));
    put_u32(out, static_cast<std::uint32_t>(hash >> 32));
    if (out.size() < size) out.resize(size, 0);
    return out;
}

}  // namespace

CapturedFrame solid_frame(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    CapturedFrame f;
    f.width = f.original_width = width;
    f.height = f.original_height = height;
    f.monitor_index = 0;
    f.monitor_rect = ScreenRect{0, 0, width, height};
    f.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < f.pixels.size(); i += 4) {
        f.pixels[i] = b;
        f.pixels[i + 1] = g;
        f.pixels[i + 2] = r;
        f.pixels[i + 3] = 255;
    }
    return f;
}

void fill_rect(CapturedFrame& f, const ImageRegion& rect, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    for (int y = rect.y; y < rect.y + rect.height; ++y) {
        for (int x = rect.x; x < rect.x + rect.width; ++x) {
            std::uint8_t* p = &f.pixels[(static_cast<std::size_t>(y) * f.width + x) * 4];
            p[0] = b;
            p[1] = g;
            p[2] = r;
        }
    }
}

std::uint64_t SyntheticCodec::hash_region(const PixelView& frame, const ImageRegion& region) {
    std::uint64_t h = 1469598103934665603ull;
    for (int y = region.y; y < region.y + region.height; ++y) {
        const std::uint8_t* row = frame.pixels + (static_cast<std::size_t>(y) * frame.width + region.x) * 4;
        for (int x = 0; x < region.width * 4; ++x) {
            if (x % 4 == 3) continue;
            h = (h ^ row[x]) * 1099511628211ull;
        }
    }
    return h;
}

std::vector<std::uint8_t> SyntheticCodec::png_region(const PixelView& frame, const ImageRegion& region) {
    ++png_calls;
    long size = static_cast<long>(png_bytes_per_pixel * region.width * region.height);
    if (size_override) size = size_override(true, region, 1.0f);
    if (size < 0) return {};
    return synthetic(true, frame, region, static_cast<std::size_t>(size));
}

std::vector<std::uint8_t> SyntheticCodec::jpeg(const PixelView& frame, float quality) {
    ++jpeg_calls;
    jpeg_qualities.push_back(quality);
    const ImageRegion whole{0, 0, frame.width, frame.height};
    long size = static_cast<long>(jpeg_bytes_per_pixel * frame.width * frame.height);
    if (size_override) size = size_override(false, whole, quality);
    if (size < 0) return {};
    return synthetic(false, frame, whole, static_cast<std::size_t>(size));
}

std::optional<BgraImage> SyntheticCodec::scale(const PixelView& frame, int width, int height) {
    ++scale_calls;
    if (scale_fails || width < 1 || height < 1) return std::nullopt;
    BgraImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int sx = static_cast<int>(std::int64_t{x} * frame.width / width);
            const int sy = static_cast<int>(std::int64_t{y} * frame.height / height);
            std::memcpy(&out.pixels[(static_cast<std::size_t>(y) * width + x) * 4],
                        frame.pixels + (static_cast<std::size_t>(sy) * frame.width + sx) * 4, 4);
        }
    }
    return out;
}

std::optional<SyntheticCodec::Decoded> SyntheticCodec::decode(const std::vector<std::uint8_t>& b) {
    if (b.size() < 28 || b[0] != 'S' || b[1] != 'Y' || b[2] != 'N') return std::nullopt;
    Decoded d;
    d.png = b[3] == 'P';
    d.region = ImageRegion{static_cast<int>(get_u32(&b[4])), static_cast<int>(get_u32(&b[8])),
                           static_cast<int>(get_u32(&b[12])), static_cast<int>(get_u32(&b[16]))};
    d.hash = std::uint64_t{get_u32(&b[20])} | std::uint64_t{get_u32(&b[24])} << 32;
    return d;
}

bool ScriptedVideo::open(const video210::Config& config) {
    ++s_->opens;
    s_->configs.push_back(config);
    key_next_ = true;
    return s_->open_ok;
}

std::optional<video210::EncodedFrame> ScriptedVideo::encode(const video210::BgraView& frame,
                                                            std::uint32_t frame_number, bool force_key) {
    ++s_->encodes;
    if (!s_->encode_ok) return std::nullopt;
    video210::EncodedFrame out;
    out.key = force_key || key_next_;
    key_next_ = false;
    if (out.key) ++s_->gop;
    out.bytes = {0, 0, 0, 1, static_cast<std::uint8_t>(out.key ? 0x65 : 0x41)};
    out.width = static_cast<std::uint32_t>(frame.width);
    out.height = static_cast<std::uint32_t>(frame.height);
    out.frame_number = frame_number;
    out.reference_frame_number = out.key ? 0 : s_->last_number;
    out.key_frame_count = s_->gop;
    s_->last_number = frame_number;
    return out;
}

void ScriptedVideo::reset() {
    ++s_->resets;
    key_next_ = true;
}

FakeScreenHost::FakeScreenHost() : screen(solid_frame(64, 48, 10, 20, 30)) {}

std::vector<Json> FakeScreenHost::control_of(const std::string& kind) const {
    std::vector<Json> out;
    for (const Json& c : control) {
        if (c.get("kind").string_or("") == kind) out.push_back(c);
    }
    return out;
}

bool FakeScreenHost::wait_ns(std::int64_t ns) {
    waits_ms.push_back(ns / 1000000);
    now_ns += ns;
    return true;
}

void FakeScreenHost::begin_round() {
    if (before_round) before_round(*this);
}

CapturedFrame FakeScreenHost::grab(int max_width, int max_height) {
    now_ns += capture_cost_ms * 1000000;
    if (!capture_failures.empty()) {
        std::function<void()> fail = std::move(capture_failures.front());
        capture_failures.pop_front();
        fail();
    }
    CapturedFrame f = screen;
    f.monitor_index = selected;
    f.monitor_rect = monitor;
    f.original_width = static_cast<int>(monitor.width());
    f.original_height = static_cast<int>(monitor.height());
    return f;
}

CapturedFrame FakeScreenHost::capture_frame(int, int max_width, int max_height, std::uint64_t) {
    return grab(max_width, max_height);
}

CapturedFrame FakeScreenHost::capture_fast_frame(int, int max_width, int max_height) {
    return grab(max_width, max_height);
}

EncodedImage FakeScreenHost::still(bool png, float quality) {
    const CapturedFrame f = grab(0, 0);
    EncodedImage e;
    e.bytes = png ? codec.png_region(PixelView(f), ImageRegion{0, 0, f.width, f.height}) : codec.jpeg(PixelView(f), quality);
    e.original_width = f.original_width;
    e.original_height = f.original_height;
    e.frame_width = f.width;
    e.frame_height = f.height;
    e.monitor_index = f.monitor_index;
    e.monitor_rect = f.monitor_rect;
    return e;
}

EncodedImage FakeScreenHost::capture_monitor_jpeg(int, int, int, float quality, bool) { return still(false, quality); }

EncodedImage FakeScreenHost::capture_monitor_png(int, int, int, bool) { return still(true, 1.0f); }

bool FakeScreenHost::helper_connect() {
    ++helper_connects;
    if (!mutex.try_lock()) {
        connect_under_mutex = true;
    } else {
        mutex.unlock();
    }
    helper_connected = helper_connect_result;
    return helper_connect_result;
}

Json FakeScreenHost::helper_request(const Json& request) {
    if (helper_reply) return helper_reply(request);
    return Json{{"ok", false}};
}

bool FakeScreenHost::send_screen(const Json& frame) {
    frames.push_back(frame);
    if (on_screen) on_screen(*this, frame);
    return screen_send_ok;
}

bool FakeScreenHost::send_screen_udp(const std::vector<std::uint8_t>&, std::uint32_t frame_id, int, int) {
    if (!udp_accepts) return false;
    udp_frames.push_back(frame_id);
    return true;
}

std::string FakeScreenHost::new_capture_token() {
    std::string t = std::to_string(++token_counter);
    return std::string(64 - t.size(), 'a') + t;
}

std::string FakeScreenHost::decode_base64(std::string_view text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        const std::size_t v = alphabet.find(c);
        if (v == std::string::npos) return {};
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

}  // namespace qor::testing
