#include "screen/duplication.h"

#include <utility>

#include "screen/capture_rules.h"

namespace qor {
namespace {

constexpr int kMaxTargetIndex = 15;

bool rect_is_duplicable(const ScreenRect& rect) noexcept {
    if (rect.empty() || rect.width() > kMaxFrameSide || rect.height() > kMaxFrameSide) return false;
    return rect.width() * rect.height() <= kMaxFramePixels;
}

bool is_rect_sized(const PixelView& image, const ScreenRect& rect) noexcept {
    return is_valid_bgra(image) && image.width == rect.width() && image.height == rect.height();
}

}  // namespace

Duplicator::Duplicator(std::unique_ptr<DuplicationSource> source) noexcept : source_(std::move(source)) {}

Duplicator::~Duplicator() {
    cache_ = {};
    if (source_) source_->reset();
}

bool Duplicator::is_target(const ScreenRect& rect, int index, std::uint64_t epoch) const noexcept {
    return target_epoch_ == epoch && target_index_ == index && target_rect_ == rect;
}

bool Duplicator::cache_fits(const ScreenRect& rect) const noexcept { return is_rect_sized(cache_, rect); }

void Duplicator::reset() noexcept {
    cache_ = {};
    confirmed_ = false;
    verify_pending_ = false;
    confirmed_at_ = 0;
    if (source_) source_->reset();
    open_ = false;
    duplicated_rect_ = {};
}

bool Duplicator::open(const ScreenRect& rect) {
    reset();
    if (!source_ || !source_->open(rect)) {
        if (source_) source_->reset();
        return false;
    }
    open_ = true;
    duplicated_rect_ = rect;
    return true;
}

std::optional<BgraImage> Duplicator::reuse(const ScreenRect& rect, int index, std::uint64_t epoch, std::uint64_t now) {
    const bool may_reuse = open_ && duplicated_rect_ == rect && cache_fits(rect) && active_ &&
                           is_target(rect, index, epoch) && !unreliable_ && !verify_pending_ && confirmed_;
    if (!may_reuse) return std::nullopt;
    if (now >= confirmed_at_ && now - confirmed_at_ < kReuseWindowMs) return cache_;
    // The idle desktop has been served from the cache long enough: a GDI
    // capture must show that the cache still matches the screen.
    verify_pending_ = true;
    return std::nullopt;
}

std::optional<BgraImage> Duplicator::acquire(const ScreenRect& rect, int index, std::uint64_t epoch,
                                             DuplicationHost& host) {
    if (!rect_is_duplicable(rect)) {
        reset();
        return std::nullopt;
    }
    if (epoch == 0 || index < 0 || index > kMaxTargetIndex) return std::nullopt;
    if (!active_ || !is_target(rect, index, epoch)) {
        active_ = confirmed_ = verify_pending_ = unreliable_ = false;
        confirmed_at_ = 0;
        target_epoch_ = epoch;
        target_index_ = index;
        target_rect_ = rect;
        active_ = true;
        reset();
        retry_at_ = 0;
    }
    const std::uint64_t now = host.now_ms();
    if (unreliable_ || verify_pending_ || now < retry_at_) return std::nullopt;
    if (!open_ || duplicated_rect_ != rect) {
        if (!open(rect)) {
            retry_at_ = now + kOpenRetryMs;
            return std::nullopt;
        }
    }

    DuplicationFrameInfo info;
    switch (source_->acquire_frame(kAcquireTimeoutMs, info)) {
        case DuplicationAcquire::timeout:
            return reuse(rect, index, epoch, now);
        case DuplicationAcquire::failed:
            reset();
            retry_at_ = now + kAcquireRetryMs;
            return std::nullopt;
        case DuplicationAcquire::frame:
            break;
    }

    struct FrameRelease {
        DuplicationSource& source;
        ~FrameRelease() { source.release_frame(); }
    } release{*source_};

    if (!info.pointer_visible) {
        cache_ = {};
        return std::nullopt;
    }
    if (open_ && duplicated_rect_ == rect && cache_fits(rect) && !info.new_content) {
        return reuse(rect, index, epoch, now);
    }
    BgraImage image;
    if (!source_->read_frame(rect, image) || !is_rect_sized(image, rect) ||
        frame_is_blank(image.pixels.data(), image.width, image.height, image.width * 4)) {
        cache_ = {};
        return std::nullopt;
    }
    cache_ = image;
    if (active_ && is_target(rect, index, epoch) && !unreliable_ && !verify_pending_ && !confirmed_) {
        confirmed_ = true;
        confirmed_at_ = now;
    }
    return image;
}

int Duplicator::verify(const ScreenRect& rect, int index, std::uint64_t epoch, const CapturedFrame& gdi_frame,
                       DuplicationHost& host, bool& desktop_lost) {
    desktop_lost = false;
    if (epoch == 0) return kVerifyNothing;
    if (!host.desktop_is_normal()) {
        desktop_lost = true;
        return kVerifyNotComparable;
    }
    if (!active_ || !is_target(rect, index, epoch)) return kVerifyNotComparable;

    const bool usable = is_rect_sized(gdi_frame, rect) &&
                        !frame_is_blank(gdi_frame.pixels.data(), gdi_frame.width, gdi_frame.height, gdi_frame.width * 4);
    const bool equal = usable && is_valid_bgra(cache_) && same_colour_pixels(gdi_frame, cache_);

    if (!host.desktop_is_normal()) {
        desktop_lost = true;
        return kVerifyNotComparable;
    }
    if (!active_ || !is_target(rect, index, epoch)) return kVerifyNotComparable;
    if (!usable) return kVerifyNotComparable;
    if (unreliable_) {
        reset();
        return kVerifyMismatch;
    }
    if (!verify_pending_) return kVerifyNothing;
    verify_pending_ = false;
    if (equal) {
        confirmed_ = true;
        confirmed_at_ = host.now_ms();
        return kVerifyConfirmed;
    }
    unreliable_ = true;
    confirmed_ = false;
    reset();
    return kVerifyMismatch;
}

std::optional<BgraImage> duplicate_into(std::unique_ptr<Duplicator>& slot, DuplicationHost& host,
                                        const ScreenRect& rect, int index, std::uint64_t epoch) {
    if (epoch == 0) return std::nullopt;
    if (!host.desktop_is_normal()) {
        slot.reset();
        return std::nullopt;
    }
    if (!slot) slot = std::make_unique<Duplicator>(host.make_source());
    std::optional<BgraImage> image = slot->acquire(rect, index, epoch, host);
    if (!host.desktop_is_normal()) {
        slot.reset();
        throw DesktopCaptureError("일반 데스크톱이 변경되었습니다.");
    }
    return image;
}

int verify_in(std::unique_ptr<Duplicator>& slot, DuplicationHost& host, const ScreenRect& rect, int index,
              std::uint64_t epoch, const CapturedFrame& gdi_frame) {
    if (epoch == 0 || !slot) return kVerifyNothing;
    bool desktop_lost = false;
    const int result = slot->verify(rect, index, epoch, gdi_frame, host, desktop_lost);
    if (desktop_lost) slot.reset();
    return result;
}

}  // namespace qor
