// The hardware engine's platform: its own "mfplat.dll" from System32 and
// MFStartup, MFTEnumEx over hardware NV12 to H.264 encoders, activation.
#include "screen/media_foundation_win.h"

#include <mferror.h>

#include "foundation/unique_handle.h"
#include "screen/duplication_win.h"

namespace qor::video210 {
namespace {

template <class Fn>
Fn entry_point(const UniqueModule& module, const char* name) {
    if (!module) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module.get(), name)));
}

class SystemHardwarePlatform final : public hw230::Platform {
public:
    SystemHardwarePlatform() : mfplat_(load_system_library(L"mfplat.dll")) {}
    ~SystemHardwarePlatform() override {
        release_candidates();
        if (started_) shutdown_();
    }

    bool has_cpu_set_information() override { return video_platform_supported(); }
    bool resolve_exports() override {
        startup_ = entry_point<MFStartupFn>(mfplat_, "MFStartup");
        shutdown_ = entry_point<MFShutdownFn>(mfplat_, "MFShutdown");
        enum_ = entry_point<MFTEnumExFn>(mfplat_, "MFTEnumEx");
        create_type_ = entry_point<MFCreateMediaTypeFn>(mfplat_, "MFCreateMediaType");
        samples_.create_sample = entry_point<MFCreateSampleFn>(mfplat_, "MFCreateSample");
        samples_.create_buffer = entry_point<MFCreateMemoryBufferFn>(mfplat_, "MFCreateMemoryBuffer");
        samples_.create_aligned_buffer =
            entry_point<MFCreateAlignedMemoryBufferFn>(mfplat_, "MFCreateAlignedMemoryBuffer");
        return startup_ && shutdown_ && enum_ && create_type_ && samples_.create_sample && samples_.create_buffer &&
               samples_.create_aligned_buffer;
    }
    HResult startup() override {
        const HRESULT hr = startup_(MF_VERSION, MFSTARTUP_LITE);
        started_ = SUCCEEDED(hr);
        return hr;
    }
    HResult enumerate(std::uint32_t& count) override {
        release_candidates();
        const MFT_REGISTER_TYPE_INFO input{MFMediaType_Video, MFVideoFormat_NV12};
        const MFT_REGISTER_TYPE_INFO output{MFMediaType_Video, MFVideoFormat_H264};
        IMFActivate** array = nullptr;
        UINT32 found = 0;
        const HRESULT hr = enum_(MFT_CATEGORY_VIDEO_ENCODER, MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_SORTANDFILTER,
                                 &input, &output, &array, &found);
        candidates_ = array;
        count_ = array ? found : 0;
        count = count_;
        return hr;
    }
    bool candidate_present(std::uint32_t index) override {
        return candidates_ != nullptr && index < count_ && candidates_[index] != nullptr;
    }
    HResult activate(std::uint32_t index, std::unique_ptr<MediaTransform>& transform) override {
        if (!candidate_present(index)) return E_POINTER;
        ComPtr<IMFActivate> activation(candidates_[index]);
        ComPtr<IMFTransform> created;
        const HRESULT hr =
            activation->ActivateObject(IID_IMFTransform, reinterpret_cast<void**>(created.GetAddressOf()));
        if (FAILED(hr) || !created) {
            activation->ShutdownObject();
            return FAILED(hr) ? hr : E_POINTER;
        }
        transform = make_mf_transform(std::move(created), std::move(activation), create_type_);
        return S_OK;
    }
    void release_candidates() noexcept override {
        if (candidates_ == nullptr) return;
        for (UINT32 i = 0; i < count_; ++i) {
            if (candidates_[i]) candidates_[i]->Release();
        }
        CoTaskMemFree(candidates_);
        candidates_ = nullptr;
        count_ = 0;
    }
    std::uint64_t now_ms() override { return GetTickCount64(); }
    void sleep_ms(std::uint32_t ms) override { Sleep(ms); }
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
    MFStartupFn startup_ = nullptr;
    MFShutdownFn shutdown_ = nullptr;
    MFTEnumExFn enum_ = nullptr;
    MFCreateMediaTypeFn create_type_ = nullptr;
    SampleFunctions samples_;
    bool started_ = false;
    IMFActivate** candidates_ = nullptr;
    UINT32 count_ = 0;
};

}  // namespace

std::unique_ptr<hw230::Platform> make_system_hardware_platform() {
    return std::make_unique<SystemHardwarePlatform>();
}

}  // namespace qor::video210
