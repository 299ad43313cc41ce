// Records shared by the H.264 encoder, its bitstream checks and the
// clarity210 planner that opens it. Portable: HRESULTs are carried as plain
// 32-bit values so the encoder's logic and tests build without Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qor::video210 {

using HResult = std::int32_t;

constexpr HResult hresult(std::uint32_t bits) noexcept { return static_cast<HResult>(bits); }
constexpr bool failed(HResult hr) noexcept { return hr < 0; }

// The HRESULTs this code produces or tests for itself.
inline constexpr HResult kOk = 0;
inline constexpr HResult kFalse = 1;
inline constexpr HResult kNotImplemented = hresult(0x80004001u);
inline constexpr HResult kNoInterface = hresult(0x80004002u);
inline constexpr HResult kPointer = hresult(0x80004003u);
inline constexpr HResult kFail = hresult(0x80004005u);
inline constexpr HResult kInvalidArg = hresult(0x80070057u);
inline constexpr HResult kNotSupported = hresult(0x80070032u);
inline constexpr HResult kWaitTimeout = hresult(0x80070102u);
inline constexpr HResult kBufferTooSmall = hresult(0xC00D36B1u);
inline constexpr HResult kInvalidRequest = hresult(0xC00D36B2u);
inline constexpr HResult kInvalidStreamNumber = hresult(0xC00D36B3u);
inline constexpr HResult kInvalidMediaType = hresult(0xC00D36B4u);
inline constexpr HResult kInvalidTimestamp = hresult(0xC00D36C0u);
inline constexpr HResult kAttributeNotFound = hresult(0xC00D36E6u);
inline constexpr HResult kNoEventsAvailable = hresult(0xC00D3E80u);
inline constexpr HResult kNeedMoreInput = hresult(0xC00D6D72u);
inline constexpr HResult kStreamChange = hresult(0xC00D6D61u);
inline constexpr HResult kCodecNotFound = hresult(0xC00D5212u);

// Bounds that keep every buffer of the video path finite.
inline constexpr int kMinVideoSide = 48;
inline constexpr int kMaxVideoSide = 4096;
inline constexpr std::int64_t kMaxVideoPixels = 8294400;           // 3840x2160
inline constexpr std::size_t kMaxAccessUnitBytes = 3145728;        // 3 MiB
inline constexpr std::size_t kMaxInputSampleBytes = 12441600;      // 3840x2160 NV12
inline constexpr std::size_t kMaxOutputRequestBytes = 33177600;    // what a transform may ask us to allocate
inline constexpr std::size_t kMaxSequenceHeaderBytes = 65536;
inline constexpr std::uint32_t kMinBitrate = 128000;
inline constexpr std::uint32_t kMaxBitrate = 32000000;
inline constexpr int kMinFps = 5;
inline constexpr int kMaxFps = 60;

// Both sides 48..4096 and even, at most 3840x2160 pixels.
bool video_size_supported(std::int64_t width, std::int64_t height) noexcept;

struct Config {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t fps = 0;
    std::uint32_t bitrate = 0;  // bits per second
    bool hardware_first = false;
};

// One BGRA frame, rows top-down and packed (width*4 bytes), not owned.
struct BgraView {
    std::int32_t width = 0;
    std::int32_t height = 0;
    const std::uint8_t* pixels = nullptr;
    std::uint64_t size = 0;
};

struct EncodedFrame {
    std::vector<std::uint8_t> bytes;  // one Annex-B access unit, 4-byte start codes
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t frame_number = 0;
    std::uint32_t reference_frame_number = 0;  // 0 for a key frame
    std::uint32_t key_frame_count = 0;         // key frames of the session, this one included
    bool key = false;
};

// Where the last encoder call got to; for diagnosis only.
struct CallStatus {
    std::uint8_t step = 0;
    HResult hresult = 0;
    bool failed = false;
    std::uint32_t required_output_bytes = 0;
    std::uint32_t output_limit = 0;
};

// Stages of an encoder call (CallStatus::step).
namespace step {
inline constexpr std::uint8_t done = 0;
inline constexpr std::uint8_t runtime = 1;
inline constexpr std::uint8_t create_transform = 2;
inline constexpr std::uint8_t configure = 3;
inline constexpr std::uint8_t convert = 5;
inline constexpr std::uint8_t input_sample = 6;
inline constexpr std::uint8_t process_input = 7;
inline constexpr std::uint8_t output_info = 8;
inline constexpr std::uint8_t output_size = 9;
inline constexpr std::uint8_t process_output = 10;
inline constexpr std::uint8_t copy_output = 11;
inline constexpr std::uint8_t framing = 12;
inline constexpr std::uint8_t sequence_header = 13;
inline constexpr std::uint8_t checking = 14;
}  // namespace step

// The CallStatus of the encoder call running on this thread, or null.
extern thread_local CallStatus* current_call_status;

// Points current_call_status at one status for a scope and puts the previous
// pointer back on every way out.
class CallStatusScope {
public:
    explicit CallStatusScope(CallStatus& status) noexcept : saved_(current_call_status) {
        current_call_status = &status;
    }
    CallStatusScope(const CallStatusScope&) = delete;
    CallStatusScope& operator=(const CallStatusScope&) = delete;
    ~CallStatusScope() { current_call_status = saved_; }

private:
    CallStatus* saved_;
};

void set_video_step(std::uint8_t value) noexcept;
// A failed hr is recorded and thrown as "Optional system video operation
// failed"; a success does nothing.
void check_video_hr(HResult hr);

}  // namespace qor::video210
