#include "screen/hw_h264_engine.h"

#include <algorithm>

namespace qor::video210::hw230 {
namespace {

bool valid_alignment(std::uint32_t alignment) noexcept {
    return alignment == 0 || (alignment <= kMaxAlignment && (alignment & (alignment - 1)) == 0);
}

}  // namespace

bool settings_valid(const Settings& s) noexcept {
    return video_size_supported(s.width, s.height) && s.fps >= static_cast<std::uint32_t>(kMinFps) &&
           s.fps <= static_cast<std::uint32_t>(kMaxFps) && s.bitrate >= kMinBitrate && s.bitrate <= kMaxBitrate &&
           s.frame_timeout_ms >= 20 && s.frame_timeout_ms <= 300;
}

const char* phase_name(std::uint8_t value) noexcept {
    static constexpr const char* kNames[] = {"none",          "platform",       "enumeration", "activation",
                                             "async_contract", "configuration", "input_wait",  "input_submit",
                                             "output_wait",    "output_contract", "complete"};
    return value < std::size(kNames) ? kNames[value] : "unknown";
}

// One activated hardware encoder. Member order matters: the media transform
// is shut down before its platform runs MFShutdown and frees the library.
class Transform {
public:
    Transform(std::unique_ptr<Platform> platform, const Settings& settings, Report& report)
        : platform_(std::move(platform)), settings_(settings), report_(report) {
        report_.phase = phase::platform;
        begin_step("mf.version_probe");
        if (!platform_ || !platform_->has_cpu_set_information()) throw Failure(phase::platform, kNotImplemented);
        begin_step("mf.exports");
        if (!platform_->resolve_exports()) throw Failure(phase::platform, kNoInterface);
        begin_step("mf.startup");
        const HResult hr = platform_->startup();
        if (failed(hr)) throw Failure(phase::platform, hr);
    }
    Transform(const Transform&) = delete;
    Transform& operator=(const Transform&) = delete;
    ~Transform() { shutdown(); }

    void activate();
    Output encode_frame(const std::vector<std::uint8_t>& nv12, std::int64_t time, std::int64_t duration, bool key);
    bool set_bitrate(std::uint32_t bitrate);

private:
    enum class Awaited { input, output };

    void begin_step(const char* text) noexcept {
        report_.step = text;
        report_.probing = false;
        report_.is_supported = 0;
        report_.is_modifiable = 0;
        report_.vartype = 0;
        report_.value = 0;
    }
    HResult set_codec_value(const char* text, CodecProperty property, CodecValue value);
    void configure();
    void wait_for(Awaited awaited, std::uint64_t deadline);
    void pump_events();
    Output fetch_output(std::int64_t time, std::int64_t duration);
    std::vector<std::uint8_t> sequence_header();
    void shutdown() noexcept {
        report_.ready = false;
        need_input_credits_ = 0;
        have_output_ = false;
        if (media_) {
            media_->shutdown();
            media_.reset();
        }
    }

    std::unique_ptr<Platform> platform_;
    Settings settings_;
    Report& report_;
    std::unique_ptr<MediaTransform> media_;
    std::uint32_t input_stream_id_ = 0;
    std::uint32_t output_stream_id_ = 0;
    std::uint32_t input_alignment_mask_ = 0;
    std::uint32_t need_input_credits_ = 0;
    bool have_output_ = false;
    bool bitrate_locked_ = false;
};

HResult Transform::set_codec_value(const char* text, CodecProperty property, CodecValue value) {
    begin_step(text);
    report_.probing = true;
    report_.is_supported = media_->codec_is_supported(property);
    report_.is_modifiable = media_->codec_is_modifiable(property);
    report_.vartype = value.is_bool ? kVtBool : kVtUi4;
    report_.value = value.value;
    const HResult hr = media_->codec_set_value(property, value);
    report_.set_result = hr;
    return hr;
}

void Transform::activate() {
    report_.phase = phase::enumeration;
    begin_step("mf.enumerate_hardware");
    std::uint32_t count = 0;
    const HResult enumerated = platform_->enumerate(count);
    if (failed(enumerated)) throw Failure(phase::enumeration, enumerated);
    report_.candidates = count;
    if (count == 0) throw Failure(phase::enumeration, kCodecNotFound);

    Failure last_failure(phase::activation, kFail);
    const std::uint32_t tried = std::min(count, kMaxCandidates);
    for (std::uint32_t index = 0; index < tried; ++index) {
        if (!platform_->candidate_present(index)) continue;
        try {
            begin_step("mft.activate");
            const HResult hr = platform_->activate(index, media_);
            if (failed(hr) || !media_) throw Failure(phase::activation, failed(hr) ? hr : kFail);
            report_.activations += 1;
            configure();
            platform_->release_candidates();
            return;
        } catch (const Failure& failure) {
            last_failure = failure;
        } catch (...) {
            last_failure = Failure(phase::configuration, kFail);
        }
        shutdown();
    }
    platform_->release_candidates();
    throw last_failure;
}

void Transform::configure() {
    auto require = [](std::uint8_t in_phase, HResult hr) {
        if (failed(hr)) throw Failure(in_phase, hr);
    };
    begin_step("query.event_generator");
    require(phase::async_contract, media_->query_event_generator());
    begin_step("query.codec_api");
    require(phase::async_contract, media_->query_codec_api());
    begin_step("async.attributes");
    HResult attributes_hr = kOk;
    std::uint32_t async = 0;
    const HResult flag_hr = media_->read_async_flag(attributes_hr, async);
    require(phase::async_contract, attributes_hr);
    begin_step("async.flag");
    // Only asynchronous transforms are driven here; a missing flag counts as
    // synchronous.
    if (failed(flag_hr) || async == 0) throw Failure(phase::async_contract, kInvalidRequest);
    begin_step("async.unlock");
    require(phase::async_contract, media_->unlock_async());

    begin_step("streams.count");
    std::uint32_t inputs = 0, outputs = 0;
    require(phase::configuration, media_->stream_count(inputs, outputs));
    if (inputs != 1 || outputs != 1) throw Failure(phase::configuration, kInvalidStreamNumber);
    begin_step("streams.ids");
    std::uint32_t input_id = 0, output_id = 0;
    const HResult ids = media_->stream_ids(input_id, output_id);
    if (ids == kNotImplemented) {
        input_id = output_id = 0;
    } else {
        require(phase::configuration, ids);
    }
    input_stream_id_ = input_id;
    output_stream_id_ = output_id;

    require(phase::configuration, set_codec_value("codec.rate_control", CodecProperty::rate_control_mode, {false, 0}));
    const HResult b_pictures =
        set_codec_value("codec.zero_b_pictures", CodecProperty::default_b_picture_count, {false, 0});
    if (failed(b_pictures)) {
        // Encoders that never make B pictures may not know the setting.
        const bool unknown_setting = b_pictures == kNotImplemented || b_pictures == kNoInterface ||
                                     b_pictures == kNotSupported ||
                                     (b_pictures == kInvalidArg && report_.is_supported == kNotImplemented &&
                                      report_.is_modifiable == kNotImplemented);
        if (!unknown_setting) throw Failure(phase::configuration, b_pictures);
        report_.tolerated = true;
    }
    require(phase::configuration, set_codec_value("codec.low_latency", CodecProperty::low_latency_mode, {true, 1}));
    require(phase::configuration, set_codec_value("codec.gop_size", CodecProperty::gop_size, {false, settings_.fps}));

    const auto width = static_cast<std::uint32_t>(settings_.width);
    const auto height = static_cast<std::uint32_t>(settings_.height);
    static constexpr const char* kOutputSteps[] = {"output.create_type", "output.attributes", "output.set_type"};
    static constexpr const char* kInputSteps[] = {"input.create_type", "input.attributes", "input.set_type"};
    int stage = 0;
    begin_step(kOutputSteps[0]);
    HResult hr = media_->set_output_type(output_stream_id_, {true, width, height, settings_.fps, settings_.bitrate},
                                         stage);
    if (failed(hr)) {
        begin_step(kOutputSteps[std::clamp(stage, 0, 2)]);
        throw Failure(phase::configuration, hr);
    }
    begin_step(kInputSteps[0]);
    stage = 0;
    hr = media_->set_input_type(input_stream_id_, {false, width, height, settings_.fps, 0}, stage);
    if (failed(hr)) {
        begin_step(kInputSteps[std::clamp(stage, 0, 2)]);
        throw Failure(phase::configuration, hr);
    }

    begin_step("input.stream_info");
    StreamInfo input_info;
    require(phase::configuration, media_->input_stream_info(input_stream_id_, input_info));
    begin_step("input.packed_size_alignment");
    const std::uint64_t nv12_size = std::uint64_t{width} * height * 3 / 2;
    if (!valid_alignment(input_info.alignment) || input_info.size > nv12_size) {
        throw Failure(phase::configuration, kInvalidMediaType);
    }
    input_alignment_mask_ = input_info.alignment == 0 ? 0 : input_info.alignment - 1;

    begin_step("input.current_type");
    HResult stride_hr = kOk;
    std::int32_t stride = 0;
    require(phase::configuration, media_->input_default_stride(input_stream_id_, stride_hr, stride));
    begin_step("input.packed_stride");
    // The NV12 rows we submit are packed; a transform that expects another
    // stride would read them wrongly.
    if (stride_hr != kAttributeNotFound) {
        require(phase::configuration, stride_hr);
        if (stride != settings_.width) throw Failure(phase::configuration, kInvalidMediaType);
    }

    begin_step("stream.begin");
    require(phase::configuration, media_->process_message(TransformMessage::begin_streaming));
    begin_step("stream.start");
    require(phase::configuration, media_->process_message(TransformMessage::start_of_stream));
    report_.ready = true;
    begin_step("ready");
}

void Transform::pump_events() {
    for (int handled = 0;; ++handled) {
        TransformEvent event;
        const HResult hr = media_->next_event(event);
        if (hr == kNoEventsAvailable) return;
        if (failed(hr)) throw Failure(phase::async_contract, hr);
        if (handled == kMaxEventsPerPump) throw Failure(phase::async_contract, kInvalidRequest);
        if (failed(event.get_status)) throw Failure(phase::async_contract, event.get_status);
        if (failed(event.status)) throw Failure(phase::async_contract, event.status);
        if (failed(event.get_type)) throw Failure(phase::async_contract, event.get_type);
        switch (event.type) {
        case kEventNeedInput:
            if (!event.input_stream_id || *event.input_stream_id != input_stream_id_ ||
                need_input_credits_ >= kMaxNeedInputCredits) {
                throw Failure(phase::async_contract, kInvalidStreamNumber);
            }
            need_input_credits_ += 1;
            break;
        case kEventHaveOutput:
            if (have_output_) throw Failure(phase::output_contract, kInvalidRequest);
            have_output_ = true;
            break;
        case kEventError:
            throw Failure(phase::async_contract, kFail);
        case kEventDrainComplete:
            throw Failure(phase::async_contract, kInvalidRequest);
        default:
            break;
        }
    }
}

void Transform::wait_for(Awaited awaited, std::uint64_t deadline) {
    while (platform_->now_ms() < deadline) {
        pump_events();
        if (platform_->now_ms() >= deadline) break;
        if (awaited == Awaited::input ? need_input_credits_ > 0 : have_output_) return;
        platform_->sleep_ms(1);
    }
    throw Failure(awaited == Awaited::input ? phase::input_wait : phase::output_wait, kWaitTimeout);
}

Output Transform::encode_frame(const std::vector<std::uint8_t>& nv12, std::int64_t time, std::int64_t duration,
                               bool key) {
    const std::uint64_t nv12_size = std::uint64_t(settings_.width) * std::uint64_t(settings_.height) * 3 / 2;
    if (nv12.size() != nv12_size || time < 0 || duration <= 0 || duration != 10000000 / std::int64_t{settings_.fps}) {
        throw Failure(phase::input_submit, kInvalidArg);
    }
    const std::uint64_t deadline = platform_->now_ms() + settings_.frame_timeout_ms;

    report_.phase = phase::input_wait;
    begin_step("event.need_input");
    wait_for(Awaited::input, deadline);
    if (have_output_) throw Failure(phase::output_contract, kInvalidTimestamp);

    if (key) {
        const HResult hr = set_codec_value("codec.force_key", CodecProperty::force_key_frame, {false, 1});
        if (failed(hr)) throw Failure(phase::configuration, hr);
    }
    begin_step("input.allocate");
    std::unique_ptr<MediaSample> sample;
    AllocationStage stage = AllocationStage::sample;
    HResult hr = platform_->make_input_sample(nv12.data(), nv12.size(), time, duration, input_alignment_mask_, sample,
                                              stage);
    if (failed(hr)) throw Failure(phase::input_submit, hr);
    if (!sample) throw Failure(phase::input_submit, kPointer);

    report_.phase = phase::input_submit;
    begin_step("input.deadline");
    if (platform_->now_ms() >= deadline) throw Failure(phase::input_submit, kWaitTimeout);
    begin_step("mft.process_input");
    hr = media_->process_input(input_stream_id_, *sample);
    if (failed(hr)) throw Failure(phase::input_submit, hr);
    need_input_credits_ -= 1;
    report_.frames_submitted += 1;

    report_.phase = phase::output_wait;
    begin_step("event.have_output");
    wait_for(Awaited::output, deadline);
    Output output = fetch_output(time, duration);

    pump_events();
    if (platform_->now_ms() >= deadline) throw Failure(phase::output_wait, kWaitTimeout);
    if (have_output_) throw Failure(phase::output_contract, kInvalidTimestamp);
    report_.frames_completed += 1;
    report_.phase = phase::complete;
    report_.hresult = 0;
    begin_step("frame.complete");
    return output;
}

Output Transform::fetch_output(std::int64_t time, std::int64_t duration) {
    auto require = [](HResult hr) {
        if (failed(hr)) throw Failure(phase::output_contract, hr);
    };
    begin_step("output.current_type");
    OutputTypeInfo type;
    require(media_->output_current_type(output_stream_id_, type));
    if (!type.h264 || type.width != static_cast<std::uint32_t>(settings_.width) ||
        type.height != static_cast<std::uint32_t>(settings_.height)) {
        throw Failure(phase::output_contract, kInvalidMediaType);
    }

    begin_step("output.stream_info");
    StreamInfo info;
    require(media_->output_stream_info(output_stream_id_, info));
    if (info.size > kMaxOutputRequestBytes) throw Failure(phase::output_contract, kBufferTooSmall);
    std::unique_ptr<MediaSample> supplied;
    if ((info.flags & (kOutputProvidesSamples | kOutputCanProvideSamples)) == 0) {
        if (!valid_alignment(info.alignment)) throw Failure(phase::output_contract, kInvalidMediaType);
        AllocationStage stage = AllocationStage::sample;
        const HResult hr = platform_->make_output_sample(std::max<std::size_t>(info.size, 1),
                                                         info.alignment == 0 ? 0 : info.alignment - 1, supplied, stage);
        if (failed(hr)) {
            throw Failure(stage == AllocationStage::buffer ? phase::input_submit : phase::output_contract, hr);
        }
        if (!supplied) throw Failure(phase::output_contract, kPointer);
    }

    begin_step("mft.process_output");
    std::unique_ptr<MediaSample> returned;
    std::uint32_t status = 0;
    const HResult processed = media_->process_output(output_stream_id_, supplied.get(), returned, status);
    have_output_ = false;
    require(processed);
    if (!returned || (status & kOutputBufferIncomplete) != 0) throw Failure(phase::output_contract, kInvalidRequest);

    begin_step("output.timestamp");
    std::int64_t sample_time = 0;
    require(returned->time(sample_time));
    std::int64_t sample_duration = 0;
    bool has_duration = false;
    require(returned->duration(sample_duration, has_duration));
    if (sample_time != time || (has_duration && sample_duration != duration)) {
        throw Failure(phase::output_contract, kInvalidTimestamp);
    }

    begin_step("output.sample_length");
    std::uint32_t length = 0;
    require(returned->total_length(length));
    if (length == 0 || length > kMaxAccessUnitBytes) throw Failure(phase::output_contract, kBufferTooSmall);
    Output output;
    SampleStorage storage = SampleStorage::ok;
    require(returned->copy_contiguous(length, output.bytes, storage));
    if (storage != SampleStorage::ok || output.bytes.size() != length) {
        throw Failure(phase::output_contract, kInvalidMediaType);
    }
    output.sequence_header = sequence_header();
    return output;
}

std::vector<std::uint8_t> Transform::sequence_header() {
    SequenceHeaderRead read;
    const HResult hr = media_->output_sequence_header(output_stream_id_, kMaxSequenceHeaderBytes, read);
    if (failed(hr)) throw Failure(phase::output_contract, hr);
    if (failed(read.size_hr) || read.size == 0) return {};
    if (read.size > kMaxSequenceHeaderBytes) throw Failure(phase::output_contract, kInvalidMediaType);
    if (failed(read.read_hr)) throw Failure(phase::output_contract, read.read_hr);
    if (read.read_size != read.size || read.blob.size() != read.size) {
        throw Failure(phase::output_contract, kInvalidMediaType);
    }
    return std::move(read.blob);
}

bool Transform::set_bitrate(std::uint32_t bitrate) {
    if (bitrate < kMinBitrate || bitrate > kMaxBitrate || !media_) return false;
    if (bitrate == settings_.bitrate) return true;
    if (bitrate_locked_) return false;
    if (media_->codec_is_supported(CodecProperty::mean_bit_rate) == kOk &&
        media_->codec_is_modifiable(CodecProperty::mean_bit_rate) == kOk &&
        !failed(media_->codec_set_value(CodecProperty::mean_bit_rate, {false, bitrate}))) {
        settings_.bitrate = bitrate;
        return true;
    }
    bitrate_locked_ = true;
    return false;
}

Engine::Engine(PlatformFactory factory) : factory_(std::move(factory)) {}

Engine::~Engine() { close(); }

bool Engine::open(const Settings& settings) {
    transform_.reset();
    report_ = Report{};
    try {
        if (!settings_valid(settings)) throw Failure(phase::configuration, kInvalidArg);
        auto transform = std::make_unique<Transform>(factory_ ? factory_() : nullptr, settings, report_);
        transform->activate();
        transform_ = std::move(transform);
        return true;
    } catch (const Failure& failure) {
        report_.phase = failure.phase();
        report_.hresult = failure.hresult();
    } catch (...) {
        report_.hresult = kFail;
    }
    report_.ready = false;
    return false;
}

std::optional<Output> Engine::encode(const std::vector<std::uint8_t>& nv12, std::int64_t time, std::int64_t duration,
                                     bool key) {
    if (!transform_) return std::nullopt;
    try {
        return transform_->encode_frame(nv12, time, duration, key);
    } catch (const Failure& failure) {
        report_.phase = failure.phase();
        report_.hresult = failure.hresult();
    } catch (...) {
        report_.hresult = kFail;
    }
    transform_.reset();
    report_.ready = false;
    return std::nullopt;
}

void Engine::close() noexcept {
    transform_.reset();
    report_.ready = false;
}

bool Engine::ready() const noexcept { return transform_ != nullptr && report_.ready; }

bool Engine::set_bitrate(std::uint32_t bitrate) { return transform_ && transform_->set_bitrate(bitrate); }

}  // namespace qor::video210::hw230
