// Scripted stand-ins for Media Foundation in the encoder's tests: a
// transform that behaves like an H.264 encoder (synchronous like the system
// software encoder, or asynchronous with need-input / have-output events
// like a hardware one), its samples, a runtime, a hardware platform with
// candidates, and a video system tying them together. Each test edits the
// script the doubles share with it and reads back what they recorded.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "screen/hw_h264_engine.h"
#include "screen/media_transform.h"
#include "screen/video_encoder.h"

namespace qor::video210::testing {

// What the scripted encoder puts into its output.
struct EncoderModel {
    std::uint32_t profile = 66;
    bool parameter_sets_in_band = true;  // SPS and PPS before every IDR slice
    bool length_prefixed = false;        // 4-byte lengths instead of start codes
    bool ignore_force_key = false;       // a forced key frame still comes out as P
    bool b_slices = false;               // delta frames coded as B
    // The display size the SPS announces; 0 means the configured size.
    std::uint32_t sps_width = 0;
    std::uint32_t sps_height = 0;
    enum class Header { none, annex_b, avcc } sequence_header = Header::avcc;
};

// One frame's deviations from a well-behaved transform.
struct FrameScript {
    HResult process_input = kOk;
    HResult process_output = kOk;
    bool no_sample = false;
    std::uint32_t buffer_status = 0;
    std::optional<std::vector<std::uint8_t>> bytes;  // replaces the modelled output
    std::int64_t time_offset = 0;
    std::optional<std::int64_t> duration;            // replaces the input's duration
    bool drop_duration = false;
    SampleStorage storage = SampleStorage::ok;
    // Asynchronous only: what the transform queues after the input and after
    // the output; by default have-output, then need-input.
    std::optional<std::vector<TransformEvent>> after_input;
    std::optional<std::vector<TransformEvent>> after_output;
};

TransformEvent need_input(std::uint32_t stream = 0);
TransformEvent have_output();
TransformEvent event_of_type(std::uint32_t type, HResult status = kOk);

struct TransformScript {
    bool asynchronous = false;
    EncoderModel model;

    HResult query_event_generator = kOk;
    HResult query_codec_api = kOk;
    HResult attributes = kOk;
    HResult async_flag_read = kOk;  // kAttributeNotFound: no flag at all
    HResult unlock_async = kOk;
    std::uint32_t input_streams = 1;
    std::uint32_t output_streams = 1;
    HResult stream_ids = kNotImplemented;
    std::uint32_t input_stream_id = 0;
    std::uint32_t output_stream_id = 0;

    std::map<CodecProperty, HResult> set_value;      // absent: S_OK
    std::map<CodecProperty, HResult> is_supported;   // absent: S_OK
    std::map<CodecProperty, HResult> is_modifiable;  // absent: S_OK

    HResult output_type = kOk;
    int output_type_stage = 2;
    HResult input_type = kOk;
    StreamInfo input_info;
    HResult input_info_result = kOk;
    HResult stride_read = kAttributeNotFound;
    std::int32_t stride = 0;
    std::optional<OutputTypeInfo> current_output;  // absent: the type that was set
    HResult current_output_result = kOk;
    StreamInfo output_info{0, 4096, 0};
    HResult output_info_result = kOk;
    HResult sequence_header_size = kOk;
    std::optional<std::vector<std::uint8_t>> sequence_header;  // replaces the modelled header
    std::optional<std::uint32_t> sequence_header_read_size;    // replaces the blob's size on read
    std::map<TransformMessage, HResult> messages_result;
    std::deque<FrameScript> frames;  // one per input; empty: well-behaved
    bool send_first_need_input = true;

    // Recorded.
    std::vector<std::pair<CodecProperty, CodecValue>> codec_calls;
    std::vector<TransformMessage> messages;
    std::optional<VideoStreamType> set_output;
    std::optional<VideoStreamType> set_input;
    std::deque<TransformEvent> events;  // the asynchronous queue
    std::vector<std::int64_t> input_times;
    std::uint32_t last_input_stream = 0;
    int inputs = 0;
    int outputs = 0;
    int force_key_pending = 0;
    int shutdowns = 0;
    int destroyed = 0;
    int alive = 0;
};

class ScriptedTransform final : public MediaTransform {
public:
    explicit ScriptedTransform(std::shared_ptr<TransformScript> script);
    ~ScriptedTransform() override;

    HResult read_async_flag(HResult& attributes_hr, std::uint32_t& value) override;
    HResult unlock_async() override { return script_->unlock_async; }
    HResult query_event_generator() override { return script_->query_event_generator; }
    HResult query_codec_api() override;
    bool has_codec_api() const override { return codec_api_; }
    HResult codec_is_supported(CodecProperty property) override;
    HResult codec_is_modifiable(CodecProperty property) override;
    HResult codec_set_value(CodecProperty property, CodecValue value) override;
    HResult stream_count(std::uint32_t& inputs, std::uint32_t& outputs) override;
    HResult stream_ids(std::uint32_t& input, std::uint32_t& output) override;
    HResult set_output_type(std::uint32_t stream, const VideoStreamType& type, int& stage) override;
    HResult set_input_type(std::uint32_t stream, const VideoStreamType& type, int& stage) override;
    HResult input_stream_info(std::uint32_t stream, StreamInfo& info) override;
    HResult input_default_stride(std::uint32_t stream, HResult& stride_hr, std::int32_t& stride) override;
    HResult output_current_type(std::uint32_t stream, OutputTypeInfo& info) override;
    HResult output_sequence_header(std::uint32_t stream, std::size_t limit, SequenceHeaderRead& read) override;
    HResult output_stream_info(std::uint32_t stream, StreamInfo& info) override;
    HResult process_message(TransformMessage message) override;
    HResult process_input(std::uint32_t stream, MediaSample& sample) override;
    HResult process_output(std::uint32_t stream, MediaSample* supplied, std::unique_ptr<MediaSample>& returned,
                           std::uint32_t& status) override;
    HResult next_event(TransformEvent& event) override;
    void shutdown() noexcept override;

private:
    std::vector<std::uint8_t> modelled_output(bool key) const;

    std::shared_ptr<TransformScript> script_;
    bool codec_api_ = false;
    bool pending_ = false;
    bool pending_key_ = false;
    std::int64_t pending_time_ = 0;
    std::int64_t pending_duration_ = 0;
    FrameScript pending_frame_;
    bool first_frame_ = true;
};

// The SPS, PPS and key or delta slices a model writes, as NAL units.
std::vector<std::uint8_t> model_sps(const EncoderModel& model, std::uint32_t width, std::uint32_t height);
std::vector<std::uint8_t> model_pps();
std::vector<std::uint8_t> model_avcc(const EncoderModel& model, std::uint32_t width, std::uint32_t height);

// A manual clock: time moves only by sleeps (and by what the test adds).
struct FakeClock {
    std::uint64_t now = 1000;
    std::uint32_t sleeps = 0;
};

struct AllocatorScript {
    HResult input_result = kOk;
    AllocationStage input_stage = AllocationStage::sample;
    HResult output_result = kOk;
    AllocationStage output_stage = AllocationStage::sample;
    std::vector<std::uint32_t> input_masks;   // recorded
    std::vector<std::uint32_t> output_masks;  // recorded
    std::vector<std::size_t> output_sizes;    // recorded
};

struct Candidate {
    bool present = true;
    HResult activate = kOk;
    std::shared_ptr<TransformScript> transform = std::make_shared<TransformScript>();
    int activations = 0;  // recorded
};

struct PlatformScript {
    bool cpu_set_information = true;
    bool exports = true;
    HResult startup = kOk;
    HResult enumerate = kOk;
    std::vector<Candidate> candidates;
    AllocatorScript allocator;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::function<void(std::uint64_t now)> on_sleep;  // after each sleep
    // Recorded.
    int built = 0;
    int started = 0;
    int shutdowns = 0;  // MFShutdown on destruction
    int alive = 0;
    int released = 0;
};

// A platform with one asynchronous, well-behaved candidate.
std::shared_ptr<PlatformScript> working_hardware();

class ScriptedPlatform final : public hw230::Platform {
public:
    explicit ScriptedPlatform(std::shared_ptr<PlatformScript> script);
    ~ScriptedPlatform() override;
    bool has_cpu_set_information() override { return script_->cpu_set_information; }
    bool resolve_exports() override { return script_->exports; }
    HResult startup() override;
    HResult enumerate(std::uint32_t& count) override;
    bool candidate_present(std::uint32_t index) override;
    HResult activate(std::uint32_t index, std::unique_ptr<MediaTransform>& transform) override;
    void release_candidates() noexcept override { ++script_->released; }
    std::uint64_t now_ms() override { return script_->clock->now; }
    void sleep_ms(std::uint32_t ms) override;
    HResult make_input_sample(const std::uint8_t* data, std::size_t size, std::int64_t time, std::int64_t duration,
                              std::uint32_t alignment_mask, std::unique_ptr<MediaSample>& sample,
                              AllocationStage& stage) override;
    HResult make_output_sample(std::size_t size, std::uint32_t alignment_mask, std::unique_ptr<MediaSample>& sample,
                               AllocationStage& stage) override;

private:
    std::shared_ptr<PlatformScript> script_;
    bool started_ = false;
};

struct RuntimeScript {
    bool started = true;
    bool unavailable = false;
    HResult create = kOk;
    std::shared_ptr<TransformScript> transform = std::make_shared<TransformScript>();
    AllocatorScript allocator;
    int built = 0;  // recorded
    int alive = 0;
    int transforms_created = 0;
};

class ScriptedRuntime final : public Runtime {
public:
    explicit ScriptedRuntime(std::shared_ptr<RuntimeScript> script);
    ~ScriptedRuntime() override;
    bool started() const override { return script_->started; }
    HResult create_h264_transform(std::unique_ptr<MediaTransform>& transform, bool& unavailable) override;
    HResult make_input_sample(const std::uint8_t* data, std::size_t size, std::int64_t time, std::int64_t duration,
                              std::uint32_t alignment_mask, std::unique_ptr<MediaSample>& sample,
                              AllocationStage& stage) override;
    HResult make_output_sample(std::size_t size, std::uint32_t alignment_mask, std::unique_ptr<MediaSample>& sample,
                               AllocationStage& stage) override;

private:
    std::shared_ptr<RuntimeScript> script_;
};

class ScriptedVideoSystem final : public VideoSystem {
public:
    std::shared_ptr<RuntimeScript> runtime = std::make_shared<RuntimeScript>();
    std::shared_ptr<PlatformScript> hardware = std::make_shared<PlatformScript>();  // no candidates

    std::shared_ptr<Runtime> acquire_runtime() override;
    std::unique_ptr<hw230::Platform> make_hardware_platform() override;

private:
    RuntimeCache cache_;
};

}  // namespace qor::video210::testing
