#include "screen/media_transform_testing.h"

#include <cstring>

#include "screen/h264_bitstream_testing.h"

namespace qor::video210::testing {
namespace {

class ScriptedSample final : public MediaSample {
public:
    std::vector<std::uint8_t> bytes;
    std::int64_t sample_time = 0;
    std::int64_t sample_duration = 0;
    bool has_duration = true;
    SampleStorage storage = SampleStorage::ok;

    HResult time(std::int64_t& value) override {
        value = sample_time;
        return kOk;
    }
    HResult duration(std::int64_t& value, bool& present) override {
        value = sample_duration;
        present = has_duration;
        return kOk;
    }
    HResult total_length(std::uint32_t& value) override {
        value = static_cast<std::uint32_t>(bytes.size());
        return kOk;
    }
    HResult copy_contiguous(std::uint32_t expected_length, std::vector<std::uint8_t>& out,
                            SampleStorage& result) override {
        result = storage;
        if (storage != SampleStorage::ok) return kOk;
        if (expected_length != bytes.size()) {
            result = SampleStorage::length_mismatch;
            return kOk;
        }
        out = bytes;
        return kOk;
    }
};

void append_unit(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& nal, bool length_prefixed) {
    if (length_prefixed) {
        const auto n = static_cast<std::uint32_t>(nal.size());
        out.insert(out.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                               static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    } else {
        out.insert(out.end(), {0, 0, 0, 1});
    }
    out.insert(out.end(), nal.begin(), nal.end());
}

HResult allocate(AllocatorScript& script, bool input, const std::uint8_t* data, std::size_t size, std::int64_t time,
                 std::int64_t duration, std::uint32_t mask, std::unique_ptr<MediaSample>& sample,
                 AllocationStage& stage) {
    if (input) {
        script.input_masks.push_back(mask);
        if (failed(script.input_result)) {
            stage = script.input_stage;
            return script.input_result;
        }
    } else {
        script.output_masks.push_back(mask);
        script.output_sizes.push_back(size);
        if (failed(script.output_result)) {
            stage = script.output_stage;
            return script.output_result;
        }
    }
    auto s = std::make_unique<ScriptedSample>();
    if (data != nullptr) s->bytes.assign(data, data + size);
    s->sample_time = time;
    s->sample_duration = duration;
    sample = std::move(s);
    return kOk;
}

}  // namespace

TransformEvent need_input(std::uint32_t stream) {
    TransformEvent e;
    e.type = kEventNeedInput;
    e.input_stream_id = stream;
    return e;
}

TransformEvent have_output() {
    TransformEvent e;
    e.type = kEventHaveOutput;
    return e;
}

TransformEvent event_of_type(std::uint32_t type, HResult status) {
    TransformEvent e;
    e.type = type;
    e.status = status;
    return e;
}

std::vector<std::uint8_t> model_sps(const EncoderModel& model, std::uint32_t width, std::uint32_t height) {
    const std::uint32_t w = model.sps_width != 0 ? model.sps_width : width;
    const std::uint32_t h = model.sps_height != 0 ? model.sps_height : height;
    SpsSpec spec;
    spec.profile = model.profile;
    spec.width_mbs = (w + 15) / 16;
    spec.height_map_units = (h + 15) / 16;
    spec.crop_right = (spec.width_mbs * 16 - w) / 2;
    spec.crop_bottom = (spec.height_map_units * 16 - h) / 2;
    spec.crop = spec.crop_right != 0 || spec.crop_bottom != 0;
    return make_sps(spec);
}

std::vector<std::uint8_t> model_pps() { return {0x68, 0xCE, 0x3C, 0x80}; }

std::vector<std::uint8_t> model_avcc(const EncoderModel& model, std::uint32_t width, std::uint32_t height) {
    const auto sps = model_sps(model, width, height);
    const auto pps = model_pps();
    std::vector<std::uint8_t> record = {0x01, static_cast<std::uint8_t>(model.profile), 0xC0, 0x1E, 0xFF, 0xE1,
                                        0x00, static_cast<std::uint8_t>(sps.size())};
    record.insert(record.end(), sps.begin(), sps.end());
    record.insert(record.end(), {0x01, 0x00, static_cast<std::uint8_t>(pps.size())});
    record.insert(record.end(), pps.begin(), pps.end());
    return record;
}

ScriptedTransform::ScriptedTransform(std::shared_ptr<TransformScript> script) : script_(std::move(script)) {
    ++script_->alive;
}

ScriptedTransform::~ScriptedTransform() {
    --script_->alive;
    ++script_->destroyed;
}

HResult ScriptedTransform::read_async_flag(HResult& attributes_hr, std::uint32_t& value) {
    attributes_hr = script_->attributes;
    value = script_->asynchronous ? 1 : 0;
    return script_->async_flag_read;
}

HResult ScriptedTransform::query_codec_api() {
    codec_api_ = !failed(script_->query_codec_api);
    return script_->query_codec_api;
}

HResult ScriptedTransform::codec_is_supported(CodecProperty property) {
    const auto it = script_->is_supported.find(property);
    return it == script_->is_supported.end() ? kOk : it->second;
}

HResult ScriptedTransform::codec_is_modifiable(CodecProperty property) {
    const auto it = script_->is_modifiable.find(property);
    return it == script_->is_modifiable.end() ? kOk : it->second;
}

HResult ScriptedTransform::codec_set_value(CodecProperty property, CodecValue value) {
    script_->codec_calls.emplace_back(property, value);
    const auto it = script_->set_value.find(property);
    const HResult hr = it == script_->set_value.end() ? kOk : it->second;
    if (!failed(hr) && property == CodecProperty::force_key_frame && value.value != 0) ++script_->force_key_pending;
    return hr;
}

HResult ScriptedTransform::stream_count(std::uint32_t& inputs, std::uint32_t& outputs) {
    inputs = script_->input_streams;
    outputs = script_->output_streams;
    return kOk;
}

HResult ScriptedTransform::stream_ids(std::uint32_t& input, std::uint32_t& output) {
    input = script_->input_stream_id;
    output = script_->output_stream_id;
    return script_->stream_ids;
}

HResult ScriptedTransform::set_output_type(std::uint32_t, const VideoStreamType& type, int& stage) {
    if (failed(script_->output_type)) {
        stage = script_->output_type_stage;
        return script_->output_type;
    }
    script_->set_output = type;
    return kOk;
}

HResult ScriptedTransform::set_input_type(std::uint32_t, const VideoStreamType& type, int& stage) {
    if (failed(script_->input_type)) {
        stage = 2;
        return script_->input_type;
    }
    script_->set_input = type;
    return kOk;
}

HResult ScriptedTransform::input_stream_info(std::uint32_t, StreamInfo& info) {
    info = script_->input_info;
    return script_->input_info_result;
}

HResult ScriptedTransform::input_default_stride(std::uint32_t, HResult& stride_hr, std::int32_t& stride) {
    stride_hr = script_->stride_read;
    stride = script_->stride;
    return kOk;
}

HResult ScriptedTransform::output_current_type(std::uint32_t, OutputTypeInfo& info) {
    if (script_->current_output) {
        info = *script_->current_output;
    } else if (script_->set_output) {
        info = OutputTypeInfo{true, script_->set_output->width, script_->set_output->height};
    }
    return script_->current_output_result;
}

HResult ScriptedTransform::output_sequence_header(std::uint32_t, std::size_t limit, SequenceHeaderRead& read) {
    read.size_hr = script_->sequence_header_size;
    if (failed(read.size_hr)) return kOk;
    std::vector<std::uint8_t> blob;
    if (script_->sequence_header) {
        blob = *script_->sequence_header;
    } else if (script_->set_output) {
        const auto w = script_->set_output->width;
        const auto h = script_->set_output->height;
        switch (script_->model.sequence_header) {
        case EncoderModel::Header::none:
            break;
        case EncoderModel::Header::annex_b:
            append_unit(blob, model_sps(script_->model, w, h), false);
            append_unit(blob, model_pps(), false);
            break;
        case EncoderModel::Header::avcc:
            blob = model_avcc(script_->model, w, h);
            break;
        }
    }
    read.size = static_cast<std::uint32_t>(blob.size());
    if (read.size == 0 || read.size > limit) return kOk;
    read.blob = blob;
    read.read_size = script_->sequence_header_read_size.value_or(read.size);
    return kOk;
}

HResult ScriptedTransform::output_stream_info(std::uint32_t, StreamInfo& info) {
    info = script_->output_info;
    return script_->output_info_result;
}

HResult ScriptedTransform::process_message(TransformMessage message) {
    script_->messages.push_back(message);
    const auto it = script_->messages_result.find(message);
    const HResult hr = it == script_->messages_result.end() ? kOk : it->second;
    if (!failed(hr) && message == TransformMessage::start_of_stream && script_->asynchronous &&
        script_->send_first_need_input) {
        script_->events.push_back(need_input(script_->input_stream_id));
    }
    if (message == TransformMessage::flush) {
        pending_ = false;
        first_frame_ = true;
    }
    return hr;
}

std::vector<std::uint8_t> ScriptedTransform::modelled_output(bool key) const {
    const EncoderModel& m = script_->model;
    const std::uint32_t w = script_->set_output ? script_->set_output->width : 64;
    const std::uint32_t h = script_->set_output ? script_->set_output->height : 48;
    std::vector<std::uint8_t> out;
    if (key) {
        if (m.parameter_sets_in_band) {
            append_unit(out, model_sps(m, w, h), m.length_prefixed);
            append_unit(out, model_pps(), m.length_prefixed);
        }
        append_unit(out, make_slice(5, 0, 7), m.length_prefixed);
    } else {
        append_unit(out, make_slice(1, 0, m.b_slices ? 6 : 5), m.length_prefixed);
    }
    return out;
}

HResult ScriptedTransform::process_input(std::uint32_t stream, MediaSample& sample) {
    script_->last_input_stream = stream;
    FrameScript frame;
    if (!script_->frames.empty()) {
        frame = script_->frames.front();
        script_->frames.pop_front();
    }
    if (failed(frame.process_input)) return frame.process_input;
    ++script_->inputs;
    std::int64_t time = 0, duration = 0;
    bool present = false;
    sample.time(time);
    sample.duration(duration, present);
    script_->input_times.push_back(time);
    pending_ = true;
    pending_key_ = first_frame_ || (script_->force_key_pending > 0 && !script_->model.ignore_force_key);
    script_->force_key_pending = 0;
    first_frame_ = false;
    pending_time_ = time;
    pending_duration_ = duration;
    pending_frame_ = frame;
    if (script_->asynchronous) {
        const auto events = frame.after_input.value_or(std::vector<TransformEvent>{have_output()});
        script_->events.insert(script_->events.end(), events.begin(), events.end());
    }
    return kOk;
}

HResult ScriptedTransform::process_output(std::uint32_t, MediaSample* supplied, std::unique_ptr<MediaSample>& returned,
                                          std::uint32_t& status) {
    if (!pending_) return kNeedMoreInput;
    pending_ = false;
    const FrameScript& frame = pending_frame_;
    if (script_->asynchronous) {
        const auto events = frame.after_output.value_or(std::vector<TransformEvent>{need_input(script_->input_stream_id)});
        script_->events.insert(script_->events.end(), events.begin(), events.end());
    }
    if (failed(frame.process_output)) return frame.process_output;
    ++script_->outputs;
    status = frame.buffer_status;
    if (frame.no_sample) return kOk;
    auto sample = std::make_unique<ScriptedSample>();
    sample->bytes = frame.bytes.value_or(modelled_output(pending_key_));
    sample->sample_time = pending_time_ + frame.time_offset;
    sample->sample_duration = frame.duration.value_or(pending_duration_);
    sample->has_duration = !frame.drop_duration;
    sample->storage = frame.storage;
    (void)supplied;
    returned = std::move(sample);
    return kOk;
}

HResult ScriptedTransform::next_event(TransformEvent& event) {
    if (script_->events.empty()) return kNoEventsAvailable;
    event = script_->events.front();
    script_->events.pop_front();
    return kOk;
}

void ScriptedTransform::shutdown() noexcept { ++script_->shutdowns; }

std::shared_ptr<PlatformScript> working_hardware() {
    auto script = std::make_shared<PlatformScript>();
    Candidate candidate;
    candidate.transform->asynchronous = true;
    script->candidates.push_back(candidate);
    return script;
}

ScriptedPlatform::ScriptedPlatform(std::shared_ptr<PlatformScript> script) : script_(std::move(script)) {
    ++script_->built;
    ++script_->alive;
}

ScriptedPlatform::~ScriptedPlatform() {
    if (started_) ++script_->shutdowns;
    --script_->alive;
}

HResult ScriptedPlatform::startup() {
    if (failed(script_->startup)) return script_->startup;
    started_ = true;
    ++script_->started;
    return kOk;
}

HResult ScriptedPlatform::enumerate(std::uint32_t& count) {
    count = static_cast<std::uint32_t>(script_->candidates.size());
    return script_->enumerate;
}

bool ScriptedPlatform::candidate_present(std::uint32_t index) {
    return index < script_->candidates.size() && script_->candidates[index].present;
}

HResult ScriptedPlatform::activate(std::uint32_t index, std::unique_ptr<MediaTransform>& transform) {
    Candidate& candidate = script_->candidates.at(index);
    ++candidate.activations;
    if (failed(candidate.activate)) return candidate.activate;
    transform = std::make_unique<ScriptedTransform>(candidate.transform);
    return kOk;
}

void ScriptedPlatform::sleep_ms(std::uint32_t ms) {
    script_->clock->now += ms;
    ++script_->clock->sleeps;
    if (script_->on_sleep) script_->on_sleep(script_->clock->now);
}

HResult ScriptedPlatform::make_input_sample(const std::uint8_t* data, std::size_t size, std::int64_t time,
                                            std::int64_t duration, std::uint32_t mask,
                                            std::unique_ptr<MediaSample>& sample, AllocationStage& stage) {
    return allocate(script_->allocator, true, data, size, time, duration, mask, sample, stage);
}

HResult ScriptedPlatform::make_output_sample(std::size_t size, std::uint32_t mask, std::unique_ptr<MediaSample>& sample,
                                             AllocationStage& stage) {
    return allocate(script_->allocator, false, nullptr, size, 0, 0, mask, sample, stage);
}

ScriptedRuntime::ScriptedRuntime(std::shared_ptr<RuntimeScript> script) : script_(std::move(script)) {
    ++script_->built;
    ++script_->alive;
}

ScriptedRuntime::~ScriptedRuntime() { --script_->alive; }

HResult ScriptedRuntime::create_h264_transform(std::unique_ptr<MediaTransform>& transform, bool& unavailable) {
    if (script_->unavailable || !script_->started) {
        unavailable = true;
        return kOk;
    }
    if (failed(script_->create)) return script_->create;
    ++script_->transforms_created;
    transform = std::make_unique<ScriptedTransform>(script_->transform);
    return kOk;
}

HResult ScriptedRuntime::make_input_sample(const std::uint8_t* data, std::size_t size, std::int64_t time,
                                           std::int64_t duration, std::uint32_t mask,
                                           std::unique_ptr<MediaSample>& sample, AllocationStage& stage) {
    return allocate(script_->allocator, true, data, size, time, duration, mask, sample, stage);
}

HResult ScriptedRuntime::make_output_sample(std::size_t size, std::uint32_t mask, std::unique_ptr<MediaSample>& sample,
                                            AllocationStage& stage) {
    return allocate(script_->allocator, false, nullptr, size, 0, 0, mask, sample, stage);
}

std::shared_ptr<Runtime> ScriptedVideoSystem::acquire_runtime() {
    return cache_.acquire([this] { return std::make_shared<ScriptedRuntime>(runtime); });
}

std::unique_ptr<hw230::Platform> ScriptedVideoSystem::make_hardware_platform() {
    return std::make_unique<ScriptedPlatform>(hardware);
}

}  // namespace qor::video210::testing
