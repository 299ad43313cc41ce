// The H.264 encoder of clarity210 video: raw BGRA screen frames in,
// self-contained Annex-B access units out, one output per input with no
// frame delay. The hardware engine serves the session when asked for and
// working, else the system's software encoder transform; a hardware failure
// moves the session to software for good. Used by one thread, the screen
// sender; no exception leaves open or encode.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "screen/hw_h264_engine.h"
#include "screen/media_transform.h"
#include "screen/video_types.h"

namespace qor::video210 {

// The system side of the encoder: the shared software runtime and fresh
// platforms for hardware engines.
class VideoSystem {
public:
    virtual ~VideoSystem() = default;
    virtual std::shared_ptr<Runtime> acquire_runtime() = 0;
    virtual std::unique_ptr<hw230::Platform> make_hardware_platform() = 0;
};

// The process's own video system: Media Foundation from System32 on
// Windows; elsewhere one without any encoder, so open always fails.
std::shared_ptr<VideoSystem> system_video();

// Keeps a runtime alive exactly as long as some session holds it: a later
// acquire after the last holder let go builds a new one.
class RuntimeCache {
public:
    template <class Build>
    std::shared_ptr<Runtime> acquire(Build&& build) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto alive = cached_.lock()) return alive;
        std::shared_ptr<Runtime> built = build();
        cached_ = built;
        return built;
    }

private:
    std::mutex mutex_;
    std::weak_ptr<Runtime> cached_;
};

// What the hardware engine did during a session; nothing decides on it.
struct HardwareDiagnostics {
    std::uint32_t most_candidates = 0;
    std::int64_t activations = 0;
    std::int64_t frames_submitted = 0;
    std::int64_t frames_completed = 0;
    std::int64_t frames_delivered = 0;
    std::uint32_t fallbacks = 0;
    HResult last_hresult = 0;
    const char* phase = "disabled";
    const char* step = "none";
    bool probing = false;
    HResult is_supported = 0;
    HResult is_modifiable = 0;
    std::int16_t vartype = 0;
    std::uint32_t value = 0;
    bool tolerated = false;
    HResult set_result = 0;
};

// Frame time-out handed to the hardware engine (ms).
inline constexpr std::uint32_t kHardwareFrameTimeoutMs = 150;

class Session;

class Encoder {
public:
    Encoder();
    explicit Encoder(std::shared_ptr<VideoSystem> system);
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    ~Encoder();

    bool open(const Config& config);
    std::optional<EncodedFrame> encode(const BgraView& frame, std::uint32_t frame_number, bool force_key);
    void reset();
    bool set_rate_level(std::uint32_t level);
    void close() noexcept;

    bool is_open() const noexcept { return session_ != nullptr; }
    // Where the last open or encode got to.
    const CallStatus& call_status() const noexcept { return status_; }
    std::optional<HardwareDiagnostics> hardware_diagnostics() const;
    // The bitrate the running encoder uses (0 when closed).
    std::uint32_t applied_bitrate() const noexcept;
    // Whether frames currently go to the hardware engine.
    bool hardware_active() const noexcept;

private:
    std::shared_ptr<VideoSystem> system_;
    std::unique_ptr<Session> session_;
    CallStatus status_;
};

}  // namespace qor::video210
