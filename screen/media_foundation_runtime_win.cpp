// The GUIDs of the Media Foundation and codec headers are defined here
// (selectany), so no import library of Media Foundation is linked: every
// function comes from a module loaded at run time.
#include <initguid.h>

#include "screen/media_foundation_win.h"

#include <codecapi.h>
#include <mferror.h>
#include <wmcodecdsp.h>

#include <cstring>

#include "foundation/unique_handle.h"
#include "screen/duplication_win.h"

// strmif.h declares ICodecAPI without the uuid binding that ComPtr::As needs
// (icodecapi.h has it but redefines strmif.h's types).
__CRT_UUID_DECL(ICodecAPI, 0x901db4c7, 0x31ce, 0x41a2, 0x85, 0xdc, 0x8f, 0xa0, 0xbf, 0x41, 0xb8, 0xda)

namespace qor::video210 {
namespace {

const GUID& codec_guid(CodecProperty property) {
    switch (property) {
    case CodecProperty::rate_control_mode:
        return CODECAPI_AVEncCommonRateControlMode;
    case CodecProperty::default_b_picture_count:
        return CODECAPI_AVEncMPVDefaultBPictureCount;
    case CodecProperty::low_latency_mode:
        return CODECAPI_AVLowLatencyMode;
    case CodecProperty::gop_size:
        return CODECAPI_AVEncMPVGOPSize;
    case CodecProperty::force_key_frame:
        return CODECAPI_AVEncVideoForceKeyFrame;
    case CodecProperty::mean_bit_rate:
        break;
    }
    return CODECAPI_AVEncCommonMeanBitRate;
}

UINT64 pack_pair(UINT32 high, UINT32 low) { return (static_cast<UINT64>(high) << 32) | low; }

class MfSample final : public MediaSample {
public:
    explicit MfSample(ComPtr<IMFSample> sample) : sample_(std::move(sample)) {}
    IMFSample* get() const { return sample_.Get(); }

    HResult time(std::int64_t& value) override {
        LONGLONG t = 0;
        const HRESULT hr = sample_->GetSampleTime(&t);
        value = t;
        return hr;
    }
    HResult duration(std::int64_t& value, bool& present) override {
        LONGLONG d = 0;
        const HRESULT hr = sample_->GetSampleDuration(&d);
        if (hr == MF_E_NO_SAMPLE_DURATION) {
            present = false;
            return S_OK;
        }
        present = SUCCEEDED(hr);
        value = d;
        return hr;
    }
    HResult total_length(std::uint32_t& value) override {
        DWORD length = 0;
        const HRESULT hr = sample_->GetTotalLength(&length);
        value = length;
        return hr;
    }
    HResult copy_contiguous(std::uint32_t expected_length, std::vector<std::uint8_t>& out,
                            SampleStorage& storage) override {
        ComPtr<IMFMediaBuffer> buffer;
        HRESULT hr = sample_->ConvertToContiguousBuffer(&buffer);
        if (FAILED(hr)) return hr;
        BYTE* data = nullptr;
        DWORD max_length = 0;
        DWORD current = 0;
        hr = buffer->Lock(&data, &max_length, &current);
        if (FAILED(hr)) return hr;
        if (data == nullptr) {
            storage = SampleStorage::null_pointer;
        } else if (current != expected_length || current > max_length) {
            storage = SampleStorage::length_mismatch;
        } else {
            storage = SampleStorage::ok;
            out.assign(data, data + current);
        }
        buffer->Unlock();
        return S_OK;
    }

private:
    ComPtr<IMFSample> sample_;
};

IMFSample* raw_sample(MediaSample* sample) {
    auto* mf = dynamic_cast<MfSample*>(sample);
    return mf ? mf->get() : nullptr;
}

class MfTransform final : public MediaTransform {
public:
    MfTransform(ComPtr<IMFTransform> transform, ComPtr<IMFActivate> activation, MFCreateMediaTypeFn create_type)
        : transform_(std::move(transform)), activation_(std::move(activation)), create_type_(create_type) {}
    ~MfTransform() override {
        // Only an activated transform is shut down; the software one is
        // simply released.
        if (activation_) shutdown();
    }

    HResult read_async_flag(HResult& attributes_hr, std::uint32_t& value) override {
        ComPtr<IMFAttributes> attributes;
        attributes_hr = transform_->GetAttributes(&attributes);
        if (FAILED(attributes_hr) || !attributes) {
            if (SUCCEEDED(attributes_hr)) attributes_hr = E_NOINTERFACE;
            return attributes_hr;
        }
        UINT32 flag = 0;
        const HRESULT hr = attributes->GetUINT32(MF_TRANSFORM_ASYNC, &flag);
        value = flag;
        return hr;
    }
    HResult unlock_async() override {
        ComPtr<IMFAttributes> attributes;
        HRESULT hr = transform_->GetAttributes(&attributes);
        if (FAILED(hr)) return hr;
        if (!attributes) return E_NOINTERFACE;
        return attributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, TRUE);
    }
    HResult query_event_generator() override { return transform_.As(&events_); }
    HResult query_codec_api() override { return transform_.As(&codec_); }
    bool has_codec_api() const override { return codec_ != nullptr; }
    HResult codec_is_supported(CodecProperty property) override {
        return codec_ ? codec_->IsSupported(&codec_guid(property)) : E_NOINTERFACE;
    }
    HResult codec_is_modifiable(CodecProperty property) override {
        return codec_ ? codec_->IsModifiable(&codec_guid(property)) : E_NOINTERFACE;
    }
    HResult codec_set_value(CodecProperty property, CodecValue value) override {
        if (!codec_) return E_NOINTERFACE;
        VARIANT v;
        VariantInit(&v);
        if (value.is_bool) {
            v.vt = VT_BOOL;
            v.boolVal = value.value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        } else {
            v.vt = VT_UI4;
            v.ulVal = value.value;
        }
        return codec_->SetValue(&codec_guid(property), &v);
    }
    HResult stream_count(std::uint32_t& inputs, std::uint32_t& outputs) override {
        DWORD in = 0, out = 0;
        const HRESULT hr = transform_->GetStreamCount(&in, &out);
        inputs = in;
        outputs = out;
        return hr;
    }
    HResult stream_ids(std::uint32_t& input, std::uint32_t& output) override {
        DWORD in = 0, out = 0;
        const HRESULT hr = transform_->GetStreamIDs(1, &in, 1, &out);
        input = in;
        output = out;
        return hr;
    }
    HResult set_output_type(std::uint32_t stream, const VideoStreamType& type, int& stage) override {
        return set_type(stream, type, stage, true);
    }
    HResult set_input_type(std::uint32_t stream, const VideoStreamType& type, int& stage) override {
        return set_type(stream, type, stage, false);
    }
    HResult input_stream_info(std::uint32_t stream, StreamInfo& info) override {
        MFT_INPUT_STREAM_INFO mf{};
        const HRESULT hr = transform_->GetInputStreamInfo(stream, &mf);
        info = StreamInfo{static_cast<std::uint32_t>(mf.dwFlags), static_cast<std::uint32_t>(mf.cbSize),
                          static_cast<std::uint32_t>(mf.cbAlignment)};
        return hr;
    }
    HResult input_default_stride(std::uint32_t stream, HResult& stride_hr, std::int32_t& stride) override {
        ComPtr<IMFMediaType> current;
        const HRESULT hr = transform_->GetInputCurrentType(stream, &current);
        if (FAILED(hr)) return hr;
        if (!current) return E_POINTER;
        UINT32 value = 0;
        stride_hr = current->GetUINT32(MF_MT_DEFAULT_STRIDE, &value);
        stride = static_cast<std::int32_t>(value);
        return S_OK;
    }
    HResult output_current_type(std::uint32_t stream, OutputTypeInfo& info) override {
        ComPtr<IMFMediaType> current;
        const HRESULT hr = transform_->GetOutputCurrentType(stream, &current);
        if (FAILED(hr)) return hr;
        if (!current) return E_POINTER;
        GUID subtype{};
        UINT64 size = 0;
        info.h264 = SUCCEEDED(current->GetGUID(MF_MT_SUBTYPE, &subtype)) && subtype == MFVideoFormat_H264;
        if (SUCCEEDED(current->GetUINT64(MF_MT_FRAME_SIZE, &size))) {
            info.width = static_cast<std::uint32_t>(size >> 32);
            info.height = static_cast<std::uint32_t>(size & 0xFFFFFFFFu);
        }
        return S_OK;
    }
    HResult output_sequence_header(std::uint32_t stream, std::size_t limit, SequenceHeaderRead& read) override {
        ComPtr<IMFMediaType> current;
        const HRESULT hr = transform_->GetOutputCurrentType(stream, &current);
        if (FAILED(hr)) return hr;
        if (!current) return E_POINTER;
        UINT32 size = 0;
        read.size_hr = current->GetBlobSize(MF_MT_MPEG_SEQUENCE_HEADER, &size);
        read.size = size;
        if (FAILED(read.size_hr) || size == 0 || size > limit) return S_OK;
        read.blob.assign(size, 0);
        UINT32 returned = 0;
        read.read_hr = current->GetBlob(MF_MT_MPEG_SEQUENCE_HEADER, read.blob.data(), size, &returned);
        read.read_size = returned;
        return S_OK;
    }
    HResult output_stream_info(std::uint32_t stream, StreamInfo& info) override {
        MFT_OUTPUT_STREAM_INFO mf{};
        const HRESULT hr = transform_->GetOutputStreamInfo(stream, &mf);
        info = StreamInfo{static_cast<std::uint32_t>(mf.dwFlags), static_cast<std::uint32_t>(mf.cbSize),
                          static_cast<std::uint32_t>(mf.cbAlignment)};
        return hr;
    }
    HResult process_message(TransformMessage message) override {
        MFT_MESSAGE_TYPE type = MFT_MESSAGE_COMMAND_FLUSH;
        switch (message) {
        case TransformMessage::begin_streaming:
            type = MFT_MESSAGE_NOTIFY_BEGIN_STREAMING;
            break;
        case TransformMessage::start_of_stream:
            type = MFT_MESSAGE_NOTIFY_START_OF_STREAM;
            break;
        case TransformMessage::flush:
            type = MFT_MESSAGE_COMMAND_FLUSH;
            break;
        }
        return transform_->ProcessMessage(type, 0);
    }
    HResult process_input(std::uint32_t stream, MediaSample& sample) override {
        IMFSample* raw = raw_sample(&sample);
        if (raw == nullptr) return E_INVALIDARG;
        return transform_->ProcessInput(stream, raw, 0);
    }
    HResult process_output(std::uint32_t stream, MediaSample* supplied, std::unique_ptr<MediaSample>& returned,
                           std::uint32_t& status) override {
        IMFSample* ours = supplied ? raw_sample(supplied) : nullptr;
        if (supplied && ours == nullptr) return E_INVALIDARG;
        MFT_OUTPUT_DATA_BUFFER buffer{};
        buffer.dwStreamID = stream;
        buffer.pSample = ours;
        DWORD process_status = 0;
        const HRESULT hr = transform_->ProcessOutput(0, 1, &buffer, &process_status);
        if (buffer.pEvents) buffer.pEvents->Release();
        status = static_cast<std::uint32_t>(buffer.dwStatus);
        if (buffer.pSample != nullptr) {
            ComPtr<IMFSample> result;
            if (buffer.pSample == ours) {
                result = ours;  // still ours: take another reference
            } else {
                result.Attach(buffer.pSample);  // the transform's: its reference is ours now
            }
            returned = std::make_unique<MfSample>(std::move(result));
        }
        return hr;
    }
    HResult next_event(TransformEvent& event) override {
        if (!events_) return E_NOINTERFACE;
        ComPtr<IMFMediaEvent> e;
        const HRESULT hr = events_->GetEvent(MF_EVENT_FLAG_NO_WAIT, &e);
        if (FAILED(hr)) return hr;
        if (!e) return E_POINTER;
        HRESULT status = S_OK;
        event.get_status = e->GetStatus(&status);
        event.status = status;
        MediaEventType type = 0;
        event.get_type = e->GetType(&type);
        event.type = type;
        UINT32 id = 0;
        if (SUCCEEDED(e->GetUINT32(MF_EVENT_MFT_INPUT_STREAM_ID, &id))) event.input_stream_id = id;
        return S_OK;
    }
    void shutdown() noexcept override {
        if (transform_) {
            ComPtr<IMFShutdown> shutdown;
            if (SUCCEEDED(transform_.As(&shutdown)) && shutdown) shutdown->Shutdown();
        }
        events_.Reset();
        codec_.Reset();
        transform_.Reset();
        if (activation_) {
            activation_->ShutdownObject();
            activation_.Reset();
        }
    }

private:
    HResult set_type(std::uint32_t stream, const VideoStreamType& t, int& stage, bool output) {
        stage = 0;
        if (create_type_ == nullptr) return E_NOINTERFACE;
        ComPtr<IMFMediaType> type;
        HRESULT hr = create_type_(&type);
        if (FAILED(hr)) return hr;
        if (!type) return E_POINTER;
        stage = 1;
        const HRESULT steps[] = {
            type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video),
            type->SetGUID(MF_MT_SUBTYPE, t.h264 ? MFVideoFormat_H264 : MFVideoFormat_NV12),
            output ? type->SetUINT32(MF_MT_AVG_BITRATE, t.bitrate) : S_OK,
            type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive),
            output ? type->SetUINT32(MF_MT_MPEG2_PROFILE, 66) : S_OK,  // Baseline
            type->SetUINT64(MF_MT_FRAME_SIZE, pack_pair(t.width, t.height)),
            type->SetUINT64(MF_MT_FRAME_RATE, pack_pair(t.fps, 1)),
            type->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, pack_pair(1, 1)),
            type->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_16_235),
            type->SetUINT32(MF_MT_YUV_MATRIX, MFVideoTransferMatrix_BT601),
        };
        for (HRESULT step_hr : steps) {
            if (FAILED(step_hr)) return step_hr;
        }
        stage = 2;
        return output ? transform_->SetOutputType(stream, type.Get(), 0) : transform_->SetInputType(stream, type.Get(), 0);
    }

    ComPtr<IMFTransform> transform_;
    ComPtr<IMFActivate> activation_;
    ComPtr<IMFMediaEventGenerator> events_;
    ComPtr<ICodecAPI> codec_;
    MFCreateMediaTypeFn create_type_;
};

template <class Fn>
Fn entry_point(const UniqueModule& module, const char* name) {
    if (!module) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module.get(), name)));
}

using DllGetClassObjectFn = HRESULT(WINAPI*)(REFCLSID, REFIID, LPVOID*);

class SystemRuntime final : public Runtime {
public:
    SystemRuntime() {
        if (!video_platform_supported()) return;
        mfplat_ = load_system_library(L"mfplat.dll");
        startup_ = entry_point<MFStartupFn>(mfplat_, "MFStartup");
        shutdown_ = entry_point<MFShutdownFn>(mfplat_, "MFShutdown");
        create_type_ = entry_point<MFCreateMediaTypeFn>(mfplat_, "MFCreateMediaType");
        samples_.create_sample = entry_point<MFCreateSampleFn>(mfplat_, "MFCreateSample");
        samples_.create_buffer = entry_point<MFCreateMemoryBufferFn>(mfplat_, "MFCreateMemoryBuffer");
        if (!startup_ || !shutdown_ || !create_type_ || !samples_.create_sample || !samples_.create_buffer) return;
        encoder_ = load_system_library(L"mfh264enc.dll");
        if (!encoder_) return;
        // Held, never used: the software encoder path needs it present.
        decoder_ = load_system_library(L"msmpeg2vdec.dll");
        if (!decoder_) return;
        started_ = SUCCEEDED(startup_(MF_VERSION, MFSTARTUP_LITE));
    }
    ~SystemRuntime() override {
        if (started_) shutdown_();
        decoder_.reset();
        encoder_.reset();
        mfplat_.reset();
    }

    bool started() const override { return started_; }

    HResult create_h264_transform(std::unique_ptr<MediaTransform>& transform, bool& unavailable) override {
        const auto get_class_object = entry_point<DllGetClassObjectFn>(encoder_, "DllGetClassObject");
        if (!started_ || get_class_object == nullptr) {
            unavailable = true;
            return S_OK;
        }
        ComPtr<IClassFactory> factory;
        HRESULT hr = get_class_object(CLSID_CMSH264EncoderMFT, IID_IClassFactory,
                                      reinterpret_cast<void**>(factory.GetAddressOf()));
        if (FAILED(hr)) return hr;
        if (!factory) return E_POINTER;
        ComPtr<IMFTransform> created;
        hr = factory->CreateInstance(nullptr, IID_IMFTransform, reinterpret_cast<void**>(created.GetAddressOf()));
        if (FAILED(hr)) return hr;
        if (!created) return E_POINTER;
        transform = make_mf_transform(std::move(created), nullptr, create_type_);
        return S_OK;
    }
    HResult make_input_sample(const std::uint8_t* data, std::size_t size, std::int64_t time, std::int64_t duration,
                              std::uint32_t alignment_mask, std::unique_ptr<MediaSample>& sample,
                              AllocationStage& stage) override {
        return make_mf_input_sample(samples_, data, size, time, duration, alignment_mask, sample, stage);
    }
    HResult make_output_sample(std::size_t size, std::uint32_t alignment_mask, std::unique_ptr<MediaSample>& sample,
                               AllocationStage& stage) override {
        return make_mf_output_sample(samples_, size, alignment_mask, sample, stage);
    }

private:
    UniqueModule mfplat_;
    UniqueModule encoder_;
    UniqueModule decoder_;
    MFStartupFn startup_ = nullptr;
    MFShutdownFn shutdown_ = nullptr;
    MFCreateMediaTypeFn create_type_ = nullptr;
    SampleFunctions samples_;
    bool started_ = false;
};

class SystemVideo final : public VideoSystem {
public:
    std::shared_ptr<Runtime> acquire_runtime() override {
        return cache_.acquire([] { return std::make_shared<SystemRuntime>(); });
    }
    std::unique_ptr<hw230::Platform> make_hardware_platform() override { return make_system_hardware_platform(); }

private:
    RuntimeCache cache_;
};

HResult make_buffer(const SampleFunctions& f, std::size_t size, std::uint32_t alignment_mask,
                    ComPtr<IMFMediaBuffer>& buffer) {
    if (size > MAXDWORD) return E_INVALIDARG;
    if (alignment_mask != 0) {
        if (f.create_aligned_buffer == nullptr) return E_NOINTERFACE;
        return f.create_aligned_buffer(static_cast<DWORD>(size), alignment_mask, &buffer);
    }
    if (f.create_buffer == nullptr) return E_NOINTERFACE;
    return f.create_buffer(static_cast<DWORD>(size), &buffer);
}

}  // namespace

bool video_platform_supported() noexcept {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel != nullptr && GetProcAddress(kernel, "GetSystemCpuSetInformation") != nullptr;
}

HResult make_mf_input_sample(const SampleFunctions& f, const std::uint8_t* data, std::size_t size, std::int64_t time,
                             std::int64_t duration, std::uint32_t alignment_mask, std::unique_ptr<MediaSample>& sample,
                             AllocationStage& stage) {
    stage = AllocationStage::buffer;
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = make_buffer(f, size, alignment_mask, buffer);
    if (FAILED(hr)) return hr;
    if (!buffer) return E_POINTER;
    stage = AllocationStage::fill;
    BYTE* target = nullptr;
    hr = buffer->Lock(&target, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    if (target == nullptr) {
        buffer->Unlock();
        return E_POINTER;
    }
    std::memcpy(target, data, size);
    buffer->Unlock();
    hr = buffer->SetCurrentLength(static_cast<DWORD>(size));
    if (FAILED(hr)) return hr;
    stage = AllocationStage::sample;
    if (f.create_sample == nullptr) return E_NOINTERFACE;
    ComPtr<IMFSample> s;
    hr = f.create_sample(&s);
    if (FAILED(hr)) return hr;
    if (!s) return E_POINTER;
    stage = AllocationStage::add_buffer;
    if (FAILED(hr = s->AddBuffer(buffer.Get()))) return hr;
    stage = AllocationStage::fill;
    if (FAILED(hr = s->SetSampleTime(time))) return hr;
    if (FAILED(hr = s->SetSampleDuration(duration))) return hr;
    sample = std::make_unique<MfSample>(std::move(s));
    return S_OK;
}

HResult make_mf_output_sample(const SampleFunctions& f, std::size_t size, std::uint32_t alignment_mask,
                              std::unique_ptr<MediaSample>& sample, AllocationStage& stage) {
    stage = AllocationStage::sample;
    if (f.create_sample == nullptr) return E_NOINTERFACE;
    ComPtr<IMFSample> s;
    HRESULT hr = f.create_sample(&s);
    if (FAILED(hr)) return hr;
    if (!s) return E_POINTER;
    stage = AllocationStage::buffer;
    ComPtr<IMFMediaBuffer> buffer;
    hr = make_buffer(f, size, alignment_mask, buffer);
    if (FAILED(hr)) return hr;
    if (!buffer) return E_POINTER;
    stage = AllocationStage::add_buffer;
    if (FAILED(hr = s->AddBuffer(buffer.Get()))) return hr;
    sample = std::make_unique<MfSample>(std::move(s));
    return S_OK;
}

std::unique_ptr<MediaTransform> make_mf_transform(ComPtr<IMFTransform> transform, ComPtr<IMFActivate> activation,
                                                  MFCreateMediaTypeFn create_media_type) {
    return std::make_unique<MfTransform>(std::move(transform), std::move(activation), create_media_type);
}

std::shared_ptr<VideoSystem> system_video() {
    static const std::shared_ptr<VideoSystem> system = std::make_shared<SystemVideo>();
    return system;
}

std::shared_ptr<Runtime> acquire_runtime() { return system_video()->acquire_runtime(); }

Encoder::Encoder() : Encoder(system_video()) {}

}  // namespace qor::video210
