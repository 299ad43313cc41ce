// The hardware H.264 engine: the first of at most eight hardware encoder
// transforms that accepts the configuration, driven as an asynchronous
// transform by polling its event queue with a hard deadline per frame. One
// input gives exactly one output. Used by one thread, the screen sender.
// The system side sits behind Platform (hw_h264_engine_win.cpp has the real
// one), so the state handling here is portable.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "screen/media_transform.h"
#include "screen/video_types.h"

namespace qor::video210::hw230 {

struct Settings {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t fps = 0;
    std::uint32_t bitrate = 0;
    std::uint32_t frame_timeout_ms = 0;
};

bool settings_valid(const Settings& settings) noexcept;

namespace phase {
inline constexpr std::uint8_t none = 0;
inline constexpr std::uint8_t platform = 1;
inline constexpr std::uint8_t enumeration = 2;
inline constexpr std::uint8_t activation = 3;
inline constexpr std::uint8_t async_contract = 4;
inline constexpr std::uint8_t configuration = 5;
inline constexpr std::uint8_t input_wait = 6;
inline constexpr std::uint8_t input_submit = 7;
inline constexpr std::uint8_t output_wait = 8;
inline constexpr std::uint8_t output_contract = 9;
inline constexpr std::uint8_t complete = 10;
}  // namespace phase

const char* phase_name(std::uint8_t value) noexcept;

// Thrown by value inside the engine and caught there; the report keeps it.
class Failure : public std::exception {
public:
    Failure(std::uint8_t phase, HResult hresult) noexcept : phase_(phase), hresult_(hresult) {}
    std::uint8_t phase() const noexcept { return phase_; }
    HResult hresult() const noexcept { return hresult_; }
    const char* what() const noexcept override { return phase_name(phase_); }

private:
    std::uint8_t phase_;
    HResult hresult_;
};

struct Report {
    std::uint8_t phase = phase::none;
    HResult hresult = 0;
    std::uint32_t candidates = 0;
    std::int32_t activations = 0;
    std::int32_t frames_submitted = 0;
    std::int32_t frames_completed = 0;
    bool ready = false;
    const char* step = "none";
    // The last codec-value probe.
    bool probing = false;
    HResult is_supported = 0;
    HResult is_modifiable = 0;
    std::int16_t vartype = 0;
    std::uint32_t value = 0;
    bool tolerated = false;
    HResult set_result = 0;
};

struct Output {
    std::vector<std::uint8_t> bytes;            // the sample as the transform delivered it
    std::vector<std::uint8_t> sequence_header;  // of the current output type; may be empty
};

// One Transform's own Media Foundation: "mfplat.dll" loaded from System32
// (or not), its entry points, MFStartup, the enumeration of hardware H.264
// encoders and their activation, and the clock the frame deadline runs on.
// Destroying it runs MFShutdown when started and frees the library.
class Platform : public SampleAllocator {
public:
    // GetSystemCpuSetInformation is exported by kernel32 (Windows 10 on).
    virtual bool has_cpu_set_information() = 0;
    // The library is loaded and exports every entry point the engine uses.
    virtual bool resolve_exports() = 0;
    virtual HResult startup() = 0;
    // MFTEnumEx for hardware NV12 to H.264 encoders, kept until released.
    // count 0 stands also for "no array".
    virtual HResult enumerate(std::uint32_t& count) = 0;
    virtual bool candidate_present(std::uint32_t index) = 0;
    // ActivateObject of one candidate; the transform keeps a reference to
    // its activation object and shuts it down with itself.
    virtual HResult activate(std::uint32_t index, std::unique_ptr<MediaTransform>& transform) = 0;
    virtual void release_candidates() noexcept = 0;
    virtual std::uint64_t now_ms() = 0;
    virtual void sleep_ms(std::uint32_t ms) = 0;
};

using PlatformFactory = std::function<std::unique_ptr<Platform>()>;

class Transform;

class Engine {
public:
    explicit Engine(PlatformFactory factory);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine();

    bool open(const Settings& settings);
    std::optional<Output> encode(const std::vector<std::uint8_t>& nv12, std::int64_t time, std::int64_t duration,
                                 bool key);
    void close() noexcept;
    bool ready() const noexcept;
    bool set_bitrate(std::uint32_t bitrate);
    const Report& report() const noexcept { return report_; }

private:
    PlatformFactory factory_;
    std::unique_ptr<Transform> transform_;
    Report report_;
};

// Bounds of the engine; each keeps a misbehaving transform from holding the
// screen sender or our memory.
inline constexpr std::uint32_t kMaxCandidates = 8;
inline constexpr std::uint32_t kMaxNeedInputCredits = 8;
inline constexpr int kMaxEventsPerPump = 32;
inline constexpr std::uint32_t kMaxAlignment = 4096;

}  // namespace qor::video210::hw230
