#include "screen/video_encoder.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "screen/h264_bitstream.h"
#include "screen/nv12_convert.h"

namespace qor::video210 {
namespace {

[[noreturn]] void fail(const char* text) { throw std::runtime_error(text); }

bool config_valid(const Config& c) noexcept {
    return video_size_supported(c.width, c.height) && c.fps >= kMinFps && c.fps <= kMaxFps &&
           c.bitrate >= kMinBitrate && c.bitrate <= kMaxBitrate;
}

constexpr std::uint32_t kRatePercent[] = {100, 80, 60, 45};

}  // namespace

class Session {
public:
    // Declared first so it is released last: transforms must be gone before
    // Media Foundation shuts down and its libraries are freed.
    std::shared_ptr<Runtime> runtime;
    std::shared_ptr<VideoSystem> system;
    std::unique_ptr<MediaTransform> transform;

    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t fps = 0;
    std::uint32_t bitrate = 0;
    bool hardware_first = false;

    std::uint32_t last_frame_number = 0;
    std::uint32_t key_frame_count = 0;
    std::uint64_t sample_index = 0;
    bool key_needed = true;
    std::uint32_t applied_bitrate = 0;
    std::uint32_t target_bitrate = 0;
    bool rate_locked = false;

    std::unique_ptr<hw230::Engine> hardware;
    bool hardware_active = false;
    HardwareDiagnostics diagnostics;
    std::vector<std::uint8_t> nv12;  // reused from frame to frame

    void open_software();
    bool open_hardware();
    void drop_hardware();
    EncodedFrame encode_nv12(const std::vector<std::uint8_t>& nv12, std::uint32_t frame_number, bool force_key);

private:
    struct RawOutput {
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint8_t> header;  // hardware only
    };
    hw230::Settings hardware_settings() const {
        return hw230::Settings{width, height, static_cast<std::uint32_t>(fps), target_bitrate,
                               kHardwareFrameTimeoutMs};
    }
    void copy_report(const hw230::Report& report);
    void set_codec_value(CodecProperty property, CodecValue value) {
        check_video_hr(transform->codec_set_value(property, value));
    }
    RawOutput software_attempt(const std::vector<std::uint8_t>& nv12, std::int64_t time, std::int64_t duration,
                               bool key_requested);
    RawOutput hardware_attempt(const std::vector<std::uint8_t>& nv12, std::int64_t time, std::int64_t duration,
                               bool key_requested);
    std::vector<std::uint8_t> software_sequence_header();
    EncodedFrame finish(RawOutput raw, bool used_hardware, bool key_requested, std::uint32_t frame_number);
};

void Session::copy_report(const hw230::Report& report) {
    diagnostics.most_candidates = std::max(diagnostics.most_candidates, report.candidates);
    diagnostics.last_hresult = report.hresult;
    diagnostics.phase = hw230::phase_name(report.phase);
    diagnostics.step = report.step;
    diagnostics.probing = report.probing;
    diagnostics.is_supported = report.is_supported;
    diagnostics.is_modifiable = report.is_modifiable;
    diagnostics.vartype = report.vartype;
    diagnostics.value = report.value;
    diagnostics.tolerated = report.tolerated;
    diagnostics.set_result = report.set_result;
}

void Session::open_software() {
    transform.reset();
    set_video_step(step::create_transform);
    if (!runtime || !runtime->started()) fail("Video unavailable");
    std::unique_ptr<MediaTransform> created;
    bool unavailable = false;
    const HResult created_hr = runtime->create_h264_transform(created, unavailable);
    if (unavailable) fail("Video unavailable");
    check_video_hr(created_hr);
    if (!created) check_video_hr(kPointer);
    HResult attributes_hr = kOk;
    std::uint32_t async = 0;
    const HResult flag_hr = created->read_async_flag(attributes_hr, async);
    // This path feeds one input and takes its output at once, which only a
    // synchronous transform allows.
    if (!failed(attributes_hr) && !failed(flag_hr) && async != 0) fail("Async video not selected");
    transform = std::move(created);

    set_video_step(step::configure);
    check_video_hr(transform->query_codec_api());
    set_codec_value(CodecProperty::rate_control_mode, {false, 0});
    set_codec_value(CodecProperty::default_b_picture_count, {false, 0});
    set_codec_value(CodecProperty::low_latency_mode, {true, 1});
    set_codec_value(CodecProperty::gop_size, {false, static_cast<std::uint32_t>(fps)});
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    const auto rate = static_cast<std::uint32_t>(fps);
    int stage = 0;
    check_video_hr(transform->set_output_type(0, {true, w, h, rate, target_bitrate}, stage));
    check_video_hr(transform->set_input_type(0, {false, w, h, rate, 0}, stage));
    check_video_hr(transform->process_message(TransformMessage::begin_streaming));
    check_video_hr(transform->process_message(TransformMessage::start_of_stream));
    applied_bitrate = target_bitrate;
    rate_locked = false;
}

bool Session::open_hardware() {
    const bool opened = hardware->open(hardware_settings());
    diagnostics.activations += hardware->report().activations;
    copy_report(hardware->report());
    if (opened) {
        applied_bitrate = target_bitrate;
        hardware_active = true;
    }
    return opened;
}

void Session::drop_hardware() {
    if (hardware) {
        hardware->close();
        hardware.reset();
        diagnostics.fallbacks += 1;
        hardware_active = false;
    }
    key_needed = true;
    open_software();
}

Session::RawOutput Session::hardware_attempt(const std::vector<std::uint8_t>& nv12, std::int64_t time,
                                             std::int64_t duration, bool key_requested) {
    const hw230::Report& report = hardware->report();
    const std::int32_t submitted = report.frames_submitted;
    const std::int32_t completed = report.frames_completed;
    std::optional<hw230::Output> output = hardware->encode(nv12, time, duration, key_requested);
    diagnostics.frames_submitted += report.frames_submitted - submitted;
    diagnostics.frames_completed += report.frames_completed - completed;
    copy_report(report);
    if (!output) fail("Hardware video unavailable");
    return RawOutput{std::move(output->bytes), std::move(output->sequence_header)};
}

Session::RawOutput Session::software_attempt(const std::vector<std::uint8_t>& nv12, std::int64_t time,
                                             std::int64_t duration, bool key_requested) {
    if (key_requested) set_codec_value(CodecProperty::force_key_frame, {false, 1});

    set_video_step(step::input_sample);
    if (nv12.empty() || nv12.size() > kMaxInputSampleBytes) fail("Video input sample size");
    std::unique_ptr<MediaSample> input;
    AllocationStage stage = AllocationStage::sample;
    check_video_hr(runtime->make_input_sample(nv12.data(), nv12.size(), time, duration, 0, input, stage));
    if (!input) check_video_hr(kPointer);

    set_video_step(step::process_input);
    check_video_hr(transform->process_input(0, *input));

    set_video_step(step::output_info);
    StreamInfo info;
    check_video_hr(transform->output_stream_info(0, info));
    set_video_step(step::output_size);
    if (CallStatus* status = current_call_status) {
        status->required_output_bytes = info.size;
        status->output_limit = static_cast<std::uint32_t>(kMaxOutputRequestBytes);
    }
    if (info.size > kMaxOutputRequestBytes) fail("Video output allocation limit");
    std::unique_ptr<MediaSample> supplied;
    if ((info.flags & kOutputProvidesSamples) == 0) {
        check_video_hr(runtime->make_output_sample(std::max<std::size_t>(info.size, 1), 0, supplied, stage));
        if (!supplied) check_video_hr(kPointer);
    }

    set_video_step(step::process_output);
    std::unique_ptr<MediaSample> returned;
    std::uint32_t buffer_status = 0;
    // Every input must give its output at once: "need more input" is a
    // failure here like any other.
    check_video_hr(transform->process_output(0, supplied.get(), returned, buffer_status));
    if ((buffer_status & kOutputBufferIncomplete) != 0) fail("Video ambiguous encoder output");

    set_video_step(step::copy_output);
    if (!returned) fail("Video sample absent");
    std::uint32_t length = 0;
    check_video_hr(returned->total_length(length));
    if (length == 0 || length > kMaxAccessUnitBytes) fail("Video sample length limit");
    RawOutput raw;
    SampleStorage storage = SampleStorage::ok;
    check_video_hr(returned->copy_contiguous(length, raw.bytes, storage));
    if (storage != SampleStorage::ok || raw.bytes.size() != length || raw.bytes.size() > kMaxAccessUnitBytes) {
        fail("Video sample bounded storage");
    }
    return raw;
}

std::vector<std::uint8_t> Session::software_sequence_header() {
    set_video_step(step::sequence_header);
    SequenceHeaderRead read;
    check_video_hr(transform->output_sequence_header(0, kMaxSequenceHeaderBytes, read));
    if (failed(read.size_hr) || read.size == 0 || read.size > kMaxSequenceHeaderBytes) return {};
    check_video_hr(read.read_hr);
    if (read.read_size != read.size || read.blob.size() != read.size) fail("Video sequence header size");
    return avc_header_to_annex_b(read.blob);
}

EncodedFrame Session::finish(RawOutput raw, bool used_hardware, bool key_requested, std::uint32_t frame_number) {
    set_video_step(step::framing);
    std::vector<std::uint8_t> unit = to_annex_b(raw.bytes);
    AccessUnitInfo info = analyse_access_unit(unit);
    if (!info.valid) fail("Video encoded NAL");

    if (info.idr && (!info.has_sps || !info.has_pps)) {
        std::vector<std::uint8_t> header =
            used_hardware ? (raw.header.empty() ? std::vector<std::uint8_t>{} : avc_header_to_annex_b(raw.header))
                          : software_sequence_header();
        if (header.empty()) fail("Video key header absent");
        if (header.size() + unit.size() > kMaxAccessUnitBytes) fail("Video key header limit");
        header.insert(header.end(), unit.begin(), unit.end());
        unit = std::move(header);
        info = analyse_access_unit(unit);
    }
    if (!info.valid || (key_requested && !info.idr)) fail("Video key request not honored");

    if (used_hardware && !baseline_ip_only(unit)) {
        diagnostics.last_hresult = kInvalidMediaType;
        diagnostics.phase = "packet_contract";
        diagnostics.step = "packet.baseline_ip_guard";
        fail("Hardware Baseline I/P contract");
    }
    if (info.idr && key_frame_count == std::numeric_limits<std::uint32_t>::max()) fail("Video GOP exhausted");
    const std::uint32_t count = info.idr ? key_frame_count + 1 : key_frame_count;

    EncodedFrame frame;
    frame.bytes = std::move(unit);
    frame.width = static_cast<std::uint32_t>(width);
    frame.height = static_cast<std::uint32_t>(height);
    frame.frame_number = frame_number;
    frame.reference_frame_number = info.idr ? 0 : last_frame_number;
    frame.key_frame_count = count;
    frame.key = info.idr;
    set_video_step(step::checking);
    if (!encoded_frame_valid(frame)) fail("Video encoded contract");

    key_frame_count = count;
    last_frame_number = frame_number;
    key_needed = false;
    if (used_hardware) diagnostics.frames_delivered += 1;
    return frame;
}

EncodedFrame Session::encode_nv12(const std::vector<std::uint8_t>& nv12, std::uint32_t frame_number,
                                  bool force_key) {
    const std::size_t luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (frame_number == 0 || frame_number <= last_frame_number || nv12.size() != luma + luma / 2) {
        fail("Video NV12 contract");
    }
    const std::int64_t duration = 10000000 / fps;
    if (sample_index > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / duration)) {
        fail("Video sample time exhausted");
    }
    const std::int64_t time = static_cast<std::int64_t>(sample_index) * duration;
    sample_index += 1;

    bool retried = false;
    for (;;) {
        if (hardware && !hardware->ready() && !open_hardware()) drop_hardware();
        const bool use_hardware = hardware && hardware->ready();
        const bool key_requested = key_needed || force_key;
        try {
            RawOutput raw = use_hardware ? hardware_attempt(nv12, time, duration, key_requested)
                                         : software_attempt(nv12, time, duration, key_requested);
            return finish(std::move(raw), use_hardware, key_requested, frame_number);
        } catch (...) {
            if (!use_hardware || retried) throw;
        }
        // The hardware failed this frame: software takes the same frame (as a
        // key frame) and the rest of the session.
        if (diagnostics.last_hresult == 0) {
            diagnostics.last_hresult = kFail;
            diagnostics.phase = "packet_contract";
            diagnostics.step = "packet.contract";
        }
        retried = true;
        drop_hardware();
    }
}

Encoder::Encoder(std::shared_ptr<VideoSystem> system) : system_(std::move(system)) {}

Encoder::~Encoder() { close(); }

bool Encoder::open(const Config& config) {
    CallStatusScope scope(status_);
    status_ = CallStatus{};
    session_.reset();
    set_video_step(step::configure);
    try {
        if (!config_valid(config)) fail("Video config");
        if (!system_) fail("Video unavailable");
        auto session = std::make_unique<Session>();
        set_video_step(step::runtime);
        session->runtime = system_->acquire_runtime();
        set_video_step(step::configure);
        session->system = system_;
        session->width = config.width;
        session->height = config.height;
        session->fps = config.fps;
        session->bitrate = config.bitrate;
        session->hardware_first = config.hardware_first;
        session->applied_bitrate = session->target_bitrate = config.bitrate;

        bool served_by_hardware = false;
        if (config.hardware_first) {
            std::shared_ptr<VideoSystem> system = system_;
            session->hardware =
                std::make_unique<hw230::Engine>([system] { return system->make_hardware_platform(); });
            served_by_hardware = session->open_hardware();
            if (!served_by_hardware) {
                session->hardware.reset();
                session->diagnostics.fallbacks += 1;
            }
        }
        if (!served_by_hardware) session->open_software();
        session_ = std::move(session);
        status_ = CallStatus{};
        return true;
    } catch (...) {
        if (status_.hresult == 0) {
            status_.hresult = kInvalidArg;
            status_.failed = true;
        }
        return false;
    }
}

std::optional<EncodedFrame> Encoder::encode(const BgraView& frame, std::uint32_t frame_number, bool force_key) {
    CallStatusScope scope(status_);
    status_ = CallStatus{};
    set_video_step(step::checking);
    try {
        if (!session_ || !video_size_supported(frame.width, frame.height) || frame.pixels == nullptr ||
            frame.size != 4 * static_cast<std::uint64_t>(frame.width) * static_cast<std::uint64_t>(frame.height) ||
            frame.width != session_->width || frame.height != session_->height) {
            fail("Video encode contract");
        }
        bgra_to_nv12(frame, session_->nv12);
        EncodedFrame encoded = session_->encode_nv12(session_->nv12, frame_number, force_key);
        status_ = CallStatus{};
        return encoded;
    } catch (...) {
        if (status_.hresult == 0) {
            status_.hresult = kInvalidArg;
            status_.failed = true;
        }
        try {
            reset();
        } catch (...) {
            // The call has already failed and its status tells the caller;
            // a flush that fails as well adds nothing to that.
        }
        return std::nullopt;
    }
}

void Encoder::reset() {
    if (!session_) return;
    Session& s = *session_;
    if (s.hardware) {
        s.hardware->close();
        s.hardware_active = false;
    } else if (s.transform) {
        s.transform->process_message(TransformMessage::flush);
        s.transform->process_message(TransformMessage::start_of_stream);
    }
    s.key_needed = true;
    s.last_frame_number = 0;
}

bool Encoder::set_rate_level(std::uint32_t level) {
    if (!session_ || level > 3) return false;
    Session& s = *session_;
    if (s.bitrate < kMinBitrate || s.bitrate > kMaxBitrate) return false;
    const std::uint32_t target = std::max(
        kMinBitrate, static_cast<std::uint32_t>(std::uint64_t{s.bitrate} * kRatePercent[level] / 100));
    s.target_bitrate = target;
    if (target == s.applied_bitrate) return true;
    if (s.hardware) {
        if (!s.hardware->ready() || !s.hardware->set_bitrate(target)) return false;
        s.applied_bitrate = target;
        return true;
    }
    if (s.rate_locked || !s.transform || !s.transform->has_codec_api()) return false;
    if (s.transform->codec_is_supported(CodecProperty::mean_bit_rate) == kOk &&
        s.transform->codec_is_modifiable(CodecProperty::mean_bit_rate) == kOk &&
        !failed(s.transform->codec_set_value(CodecProperty::mean_bit_rate, {false, target}))) {
        s.applied_bitrate = target;
        return true;
    }
    s.rate_locked = true;
    return false;
}

void Encoder::close() noexcept { session_.reset(); }

std::optional<HardwareDiagnostics> Encoder::hardware_diagnostics() const {
    if (!session_) return std::nullopt;
    return session_->diagnostics;
}

std::uint32_t Encoder::applied_bitrate() const noexcept { return session_ ? session_->applied_bitrate : 0; }

bool Encoder::hardware_active() const noexcept { return session_ && session_->hardware_active; }

#if !defined(_WIN32)
namespace {

// No Media Foundation here: a runtime that never starts and no hardware.
class AbsentRuntime final : public Runtime {
public:
    bool started() const override { return false; }
    HResult create_h264_transform(std::unique_ptr<MediaTransform>&, bool& unavailable) override {
        unavailable = true;
        return kNotImplemented;
    }
    HResult make_input_sample(const std::uint8_t*, std::size_t, std::int64_t, std::int64_t, std::uint32_t,
                              std::unique_ptr<MediaSample>&, AllocationStage&) override {
        return kNotImplemented;
    }
    HResult make_output_sample(std::size_t, std::uint32_t, std::unique_ptr<MediaSample>&,
                               AllocationStage&) override {
        return kNotImplemented;
    }
};

class AbsentVideoSystem final : public VideoSystem {
public:
    std::shared_ptr<Runtime> acquire_runtime() override {
        return cache_.acquire([] { return std::make_shared<AbsentRuntime>(); });
    }
    std::unique_ptr<hw230::Platform> make_hardware_platform() override { return nullptr; }

private:
    RuntimeCache cache_;
};

}  // namespace

std::shared_ptr<VideoSystem> system_video() {
    static const std::shared_ptr<VideoSystem> system = std::make_shared<AbsentVideoSystem>();
    return system;
}

// On Windows this lives beside the Media Foundation system it uses.
Encoder::Encoder() : Encoder(system_video()) {}
#endif

}  // namespace qor::video210
