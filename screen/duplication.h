// Desktop duplication for unscaled clarity210 frames: which images of the
// duplicated output may be handed out, when the last image may be reused on
// an idle desktop, and when a GDI capture has to confirm it. The Direct3D
// side sits behind DuplicationSource (duplication_win.h holds the real one),
// so this logic is portable and tested with a scripted source.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "screen/captured_frame.h"
#include "screen/image_types.h"

namespace qor {

struct DuplicationFrameInfo {
    bool pointer_visible = false;
    // The frame carries a new desktop image (last-present time or
    // accumulated-frame count non-zero).
    bool new_content = false;
};

enum class DuplicationAcquire { frame, timeout, failed };

// One output's duplication on one thread. Not thread-safe.
class DuplicationSource {
public:
    virtual ~DuplicationSource() = default;
    // Finds the output whose desktop rect equals rect and opens its
    // duplication; false leaves nothing open.
    virtual bool open(const ScreenRect& rect) = 0;
    // Releases the staging texture, the duplication, context and device.
    virtual void reset() noexcept = 0;
    // Waits up to timeout_ms for the next frame. After frame, the caller
    // calls release_frame exactly once.
    virtual DuplicationAcquire acquire_frame(unsigned timeout_ms, DuplicationFrameInfo& info) = 0;
    // Copies the acquired frame, which must be exactly rect-sized BGRA, into
    // a tightly packed image.
    virtual bool read_frame(const ScreenRect& rect, BgraImage& out) = 0;
    virtual void release_frame() noexcept = 0;
};

// What the duplicator needs of the process around it.
class DuplicationHost {
public:
    virtual ~DuplicationHost() = default;
    virtual bool desktop_is_normal() = 0;
    virtual std::uint64_t now_ms() = 0;
    // A source with its system libraries loaded (or not, when missing).
    virtual std::unique_ptr<DuplicationSource> make_source() = 0;
};

// Timing of the duplicator; each bounds how often a failing or idle
// duplication is touched.
inline constexpr unsigned kAcquireTimeoutMs = 5;        // one short wait per frame on an idle desktop
inline constexpr std::uint64_t kReuseWindowMs = 1500;   // cache served this long before GDI must confirm it
inline constexpr std::uint64_t kOpenRetryMs = 5000;     // after a failed open (missing DLL, no matching output)
inline constexpr std::uint64_t kAcquireRetryMs = 1000;  // after access loss or a mode change

// verify results.
inline constexpr int kVerifyNothing = 0;
inline constexpr int kVerifyConfirmed = 1;
inline constexpr int kVerifyNotComparable = 2;
inline constexpr int kVerifyMismatch = 3;

class Duplicator {
public:
    explicit Duplicator(std::unique_ptr<DuplicationSource> source) noexcept;
    Duplicator(const Duplicator&) = delete;
    Duplicator& operator=(const Duplicator&) = delete;
    ~Duplicator();

    std::optional<BgraImage> acquire(const ScreenRect& rect, int index, std::uint64_t epoch, DuplicationHost& host);

    // Compares a GDI frame with the cache when a confirmation is pending.
    // desktop_lost is set when the desktop stopped being normal; the caller
    // then drops this duplicator.
    int verify(const ScreenRect& rect, int index, std::uint64_t epoch, const CapturedFrame& gdi_frame,
               DuplicationHost& host, bool& desktop_lost);

    void reset() noexcept;

    // State, for the screen sender's decisions and for tests.
    bool active() const noexcept { return active_; }
    bool confirmed() const noexcept { return confirmed_; }
    bool verify_pending() const noexcept { return verify_pending_; }
    bool unreliable() const noexcept { return unreliable_; }
    bool is_open() const noexcept { return open_; }
    std::uint64_t retry_at() const noexcept { return retry_at_; }

private:
    bool is_target(const ScreenRect& rect, int index, std::uint64_t epoch) const noexcept;
    bool cache_fits(const ScreenRect& rect) const noexcept;
    std::optional<BgraImage> reuse(const ScreenRect& rect, int index, std::uint64_t epoch, std::uint64_t now);
    bool open(const ScreenRect& rect);

    // Declared first so it is destroyed last, after the cache.
    std::unique_ptr<DuplicationSource> source_;
    bool open_ = false;
    ScreenRect duplicated_rect_;
    std::uint64_t retry_at_ = 0;
    BgraImage cache_;
    // The target and the flags that belong to it: cleared together, only
    // when the target changes.
    std::uint64_t target_epoch_ = 0;
    int target_index_ = 0;
    ScreenRect target_rect_;
    bool active_ = false;
    bool confirmed_ = false;
    bool verify_pending_ = false;
    bool unreliable_ = false;
    std::uint64_t confirmed_at_ = 0;
};

// dxgi_capture and verify_duplication over a given slot and host: creates
// the duplicator on first use and drops it when the desktop stops being
// normal. Throws DesktopCaptureError "일반 데스크톱이 변경되었습니다." when
// the desktop changed during the acquire.
std::optional<BgraImage> duplicate_into(std::unique_ptr<Duplicator>& slot, DuplicationHost& host,
                                        const ScreenRect& rect, int index, std::uint64_t epoch);
int verify_in(std::unique_ptr<Duplicator>& slot, DuplicationHost& host, const ScreenRect& rect, int index,
              std::uint64_t epoch, const CapturedFrame& gdi_frame);

}  // namespace qor
