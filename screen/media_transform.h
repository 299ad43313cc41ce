// The narrow face of a Media Foundation H.264 encoder transform as the
// encoder's logic sees it. Each call stands for one IMFTransform, ICodecAPI,
// IMFMediaEventGenerator or sample operation and hands back its HRESULT;
// every decision about those results lives in the portable code
// (video_encoder.cpp, hw_h264_engine.cpp). media_foundation_win.h holds the
// real implementations, the tests a scripted one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "screen/video_types.h"

namespace qor::video210 {

// The ICodecAPI properties the encoders set.
enum class CodecProperty {
    rate_control_mode,        // CODECAPI_AVEncCommonRateControlMode
    default_b_picture_count,  // CODECAPI_AVEncMPVDefaultBPictureCount
    low_latency_mode,         // CODECAPI_AVLowLatencyMode
    gop_size,                 // CODECAPI_AVEncMPVGOPSize
    force_key_frame,          // CODECAPI_AVEncVideoForceKeyFrame
    mean_bit_rate,            // CODECAPI_AVEncCommonMeanBitRate
};

// A VT_BOOL value goes out as VARIANT_TRUE or VARIANT_FALSE, anything else
// as VT_UI4.
struct CodecValue {
    bool is_bool = false;
    std::uint32_t value = 0;
};

inline constexpr std::int16_t kVtUi4 = 19;
inline constexpr std::int16_t kVtBool = 11;

// The media type of one stream: progressive video, 1:1 pixels, BT.601 in
// the 16..235 range; the output type adds the bitrate and Baseline profile.
struct VideoStreamType {
    bool h264 = false;  // else NV12
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps = 0;
    std::uint32_t bitrate = 0;  // output only
};

struct StreamInfo {
    std::uint32_t flags = 0;
    std::uint32_t size = 0;
    std::uint32_t alignment = 0;
};

inline constexpr std::uint32_t kOutputProvidesSamples = 0x100;     // MFT_OUTPUT_STREAM_PROVIDES_SAMPLES
inline constexpr std::uint32_t kOutputCanProvideSamples = 0x200;   // MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES
inline constexpr std::uint32_t kOutputBufferIncomplete = 0x01000000;  // MFT_OUTPUT_DATA_BUFFER_INCOMPLETE

// What the current output type says.
struct OutputTypeInfo {
    bool h264 = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct SequenceHeaderRead {
    HResult size_hr = kOk;  // reading the blob size; a failure means no header
    std::uint32_t size = 0;
    HResult read_hr = kOk;  // reading the blob
    std::uint32_t read_size = 0;
    std::vector<std::uint8_t> blob;
};

enum class TransformMessage { begin_streaming, start_of_stream, flush };

// Event types of the asynchronous transform's queue.
inline constexpr std::uint32_t kEventError = 1;           // MEError
inline constexpr std::uint32_t kEventNeedInput = 601;     // METransformNeedInput
inline constexpr std::uint32_t kEventHaveOutput = 602;    // METransformHaveOutput
inline constexpr std::uint32_t kEventDrainComplete = 603; // METransformDrainComplete

struct TransformEvent {
    HResult get_status = kOk;  // result of IMFMediaEvent::GetStatus
    HResult status = kOk;      // the event's status
    HResult get_type = kOk;    // result of GetType
    std::uint32_t type = 0;
    std::optional<std::uint32_t> input_stream_id;  // MF_EVENT_MFT_INPUT_STREAM_ID
};

// How copying a sample's bytes went when the calls themselves succeeded.
enum class SampleStorage { ok, null_pointer, length_mismatch };

// One IMFSample with its buffers.
class MediaSample {
public:
    virtual ~MediaSample() = default;
    virtual HResult time(std::int64_t& value) = 0;
    // Sets present false when the sample carries no duration.
    virtual HResult duration(std::int64_t& value, bool& present) = 0;
    virtual HResult total_length(std::uint32_t& value) = 0;
    // ConvertToContiguousBuffer, Lock, compare the current length with
    // expected_length, copy, Unlock.
    virtual HResult copy_contiguous(std::uint32_t expected_length, std::vector<std::uint8_t>& out,
                                    SampleStorage& storage) = 0;
};

// Where a sample allocation failed: creating the sample, the buffer, or
// adding the buffer to the sample.
enum class AllocationStage { sample, buffer, add_buffer, fill };

class MediaTransform {
public:
    virtual ~MediaTransform() = default;

    // MF_TRANSFORM_ASYNC from GetAttributes; attributes_hr is GetAttributes'
    // result and the call's result is GetUINT32's.
    virtual HResult read_async_flag(HResult& attributes_hr, std::uint32_t& value) = 0;
    virtual HResult unlock_async() = 0;

    virtual HResult query_event_generator() = 0;
    virtual HResult query_codec_api() = 0;
    virtual bool has_codec_api() const = 0;
    virtual HResult codec_is_supported(CodecProperty property) = 0;
    virtual HResult codec_is_modifiable(CodecProperty property) = 0;
    virtual HResult codec_set_value(CodecProperty property, CodecValue value) = 0;

    virtual HResult stream_count(std::uint32_t& inputs, std::uint32_t& outputs) = 0;
    virtual HResult stream_ids(std::uint32_t& input, std::uint32_t& output) = 0;

    // Creates the media type (stage 0), sets its attributes (1) and applies
    // it (2); stage tells where a failure happened.
    virtual HResult set_output_type(std::uint32_t stream, const VideoStreamType& type, int& stage) = 0;
    virtual HResult set_input_type(std::uint32_t stream, const VideoStreamType& type, int& stage) = 0;

    virtual HResult input_stream_info(std::uint32_t stream, StreamInfo& info) = 0;
    // GetInputCurrentType, then MF_MT_DEFAULT_STRIDE (stride_hr holds the
    // attribute read's result).
    virtual HResult input_default_stride(std::uint32_t stream, HResult& stride_hr, std::int32_t& stride) = 0;
    virtual HResult output_current_type(std::uint32_t stream, OutputTypeInfo& info) = 0;
    // MF_MT_MPEG_SEQUENCE_HEADER of the current output type. The call's
    // result is GetOutputCurrentType's; the blob is read (into a zero-filled
    // buffer of its size) only when its size is 1..limit.
    virtual HResult output_sequence_header(std::uint32_t stream, std::size_t limit, SequenceHeaderRead& read) = 0;
    virtual HResult output_stream_info(std::uint32_t stream, StreamInfo& info) = 0;

    virtual HResult process_message(TransformMessage message) = 0;
    virtual HResult process_input(std::uint32_t stream, MediaSample& sample) = 0;
    // One output buffer for the stream, holding supplied (or none). The
    // sample the transform returns comes back in returned; status is the
    // buffer's dwStatus. Any event collection is released here.
    virtual HResult process_output(std::uint32_t stream, MediaSample* supplied,
                                   std::unique_ptr<MediaSample>& returned, std::uint32_t& status) = 0;

    // IMFMediaEventGenerator::GetEvent with MF_EVENT_FLAG_NO_WAIT.
    virtual HResult next_event(TransformEvent& event) = 0;

    // IMFShutdown::Shutdown, release of the interfaces and, for an activated
    // transform, ShutdownObject on its activation object. Idempotent.
    virtual void shutdown() noexcept = 0;
};

// The sample factory of a loaded Media Foundation.
class SampleAllocator {
public:
    virtual ~SampleAllocator() = default;
    // A sample with one buffer holding a copy of data (aligned to
    // alignment_mask + 1 when the mask is not 0), current length set, time
    // and duration set.
    virtual HResult make_input_sample(const std::uint8_t* data, std::size_t size, std::int64_t time,
                                      std::int64_t duration, std::uint32_t alignment_mask,
                                      std::unique_ptr<MediaSample>& sample, AllocationStage& stage) = 0;
    // A sample with one empty buffer of size bytes for a transform to fill.
    virtual HResult make_output_sample(std::size_t size, std::uint32_t alignment_mask,
                                       std::unique_ptr<MediaSample>& sample, AllocationStage& stage) = 0;
};

// The shared Media Foundation runtime of the software encoder: mfplat,
// mfh264enc and msmpeg2vdec loaded and MFStartup run. Lives as long as some
// session holds it.
class Runtime : public SampleAllocator {
public:
    virtual bool started() const = 0;
    // The system H.264 encoder transform. unavailable is set (and nothing
    // created) when the runtime is not started or the encoder library has no
    // class-object entry point.
    virtual HResult create_h264_transform(std::unique_ptr<MediaTransform>& transform, bool& unavailable) = 0;
};

}  // namespace qor::video210
