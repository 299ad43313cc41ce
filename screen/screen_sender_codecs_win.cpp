#include "screen/screen_sender_codecs_win.h"

#include "screen/still_image_win.h"
#include "screen/video_encoder.h"

namespace qor {

namespace {

class WicPerf208Encoder final : public Perf208Encoder {
public:
    std::vector<std::uint8_t> png_region(const PixelView& frame, const ImageRegion& region) override {
        return encode_fast_region_png(frame, region);
    }
    std::vector<std::uint8_t> jpeg(const PixelView& frame, float quality) override {
        return encode_fast_jpeg(frame, quality);
    }
};

class WicClarity210Encoder final : public Clarity210Encoder {
public:
    std::vector<std::uint8_t> jpeg(const PixelView& frame, float quality) override {
        return encode_frame_jpeg(frame, quality);
    }
    std::vector<std::uint8_t> png_region(const PixelView& frame, const ImageRegion& region) override {
        return encode_frame_region_png(frame, region);
    }
    std::optional<BgraImage> scale(const PixelView& frame, int width, int height) override {
        return scale_frame(frame, width, height);
    }
};

class EncoderVideo final : public Clarity210Video {
public:
    bool open(const video210::Config& config) override { return encoder_.open(config); }
    std::optional<video210::EncodedFrame> encode(const video210::BgraView& frame, std::uint32_t frame_number,
                                                 bool force_key) override {
        return encoder_.encode(frame, frame_number, force_key);
    }
    void reset() override { encoder_.reset(); }
    bool set_rate_level(std::uint32_t level) override { return encoder_.set_rate_level(level); }

private:
    video210::Encoder encoder_;
};

}  // namespace

std::unique_ptr<Clarity210Video> make_clarity210_video() { return std::make_unique<EncoderVideo>(); }

std::unique_ptr<Perf208Encoder> make_wic_perf208_encoder() { return std::make_unique<WicPerf208Encoder>(); }
std::unique_ptr<Clarity210Encoder> make_wic_clarity210_encoder() { return std::make_unique<WicClarity210Encoder>(); }

}  // namespace qor
