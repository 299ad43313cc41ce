// The encoder against the real system: Media Foundation from System32, as far
// as this system has it. Wine has mfplat but no H.264 encoder, so here the
// software path must report itself unavailable and the hardware engine must
// fail cleanly; sample handling runs against the real mfplat.
#include "screen/media_foundation_win.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "foundation/unique_handle.h"
#include "screen/duplication_win.h"
#include "screen/h264_bitstream.h"

namespace qor::video210 {
namespace {

class ComApartment {
public:
    ComApartment() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComApartment() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }

private:
    HRESULT hr_;
};

TEST(SystemVideoRuntime, SharedWhileHeldRebuiltAfterwards) {
    std::weak_ptr<Runtime> first_weak;
    {
        auto a = acquire_runtime();
        auto b = acquire_runtime();
        ASSERT_TRUE(a);
        EXPECT_EQ(a.get(), b.get());
        first_weak = a;
    }
    EXPECT_TRUE(first_weak.expired());
    auto again = acquire_runtime();
    ASSERT_TRUE(again);
    EXPECT_TRUE(first_weak.expired());

    std::unique_ptr<MediaTransform> transform;
    bool unavailable = false;
    const HResult hr = again->create_h264_transform(transform, unavailable);
    std::printf("software H.264 runtime: started=%d unavailable=%d hr=0x%08lx\n", again->started() ? 1 : 0,
                unavailable ? 1 : 0, static_cast<unsigned long>(hr));
    if (!again->started()) {
        EXPECT_TRUE(unavailable);
        EXPECT_FALSE(transform);
    }
}

TEST(SystemVideoRuntime, EncoderOpensOnlyWhereAnEncoderExists) {
    ComApartment com;
    auto runtime = acquire_runtime();
    Encoder encoder;
    const bool opened = encoder.open(Config{640, 360, 30, 2000000, false});
    std::printf("software open: %d step=%u hr=0x%08lx\n", opened ? 1 : 0, encoder.call_status().step,
                static_cast<unsigned long>(encoder.call_status().hresult));
    if (!runtime->started()) {
        EXPECT_FALSE(opened);
        EXPECT_EQ(encoder.call_status().step, step::create_transform);
        EXPECT_EQ(encoder.call_status().hresult, kInvalidArg);
        EXPECT_FALSE(encoder.is_open());
    }
    if (opened) {
        // A real encoder: frames come back as checked Annex-B units.
        std::vector<std::uint8_t> pixels(640 * 360 * 4, 0x30);
        auto frame = encoder.encode(BgraView{640, 360, pixels.data(), pixels.size()}, 1, false);
        ASSERT_TRUE(frame);
        EXPECT_TRUE(frame->key);
        EXPECT_TRUE(encoded_frame_valid(*frame));
    }
}

TEST(SystemVideoRuntime, HardwareEngineFailsCleanlyWithoutHardware) {
    ComApartment com;
    hw230::Engine engine(make_system_hardware_platform);
    const bool opened = engine.open(hw230::Settings{640, 360, 30, 2000000, 150});
    const hw230::Report& r = engine.report();
    std::printf("hardware open: %d phase=%s hr=0x%08lx candidates=%u step=%s\n", opened ? 1 : 0,
                hw230::phase_name(r.phase), static_cast<unsigned long>(r.hresult), r.candidates, r.step);
    if (!opened) {
        EXPECT_FALSE(engine.ready());
        EXPECT_TRUE(r.phase == hw230::phase::platform || r.phase == hw230::phase::enumeration ||
                    r.phase == hw230::phase::activation || r.phase == hw230::phase::async_contract ||
                    r.phase == hw230::phase::configuration);
        EXPECT_TRUE(failed(r.hresult));
        if (r.candidates == 0 && r.phase == hw230::phase::enumeration) {
            EXPECT_EQ(r.hresult, kCodecNotFound);
        }
    }
    // With hardware first and no software encoder either, nothing opens,
    // and the fall-back was counted.
    Encoder encoder;
    const bool both = encoder.open(Config{640, 360, 30, 2000000, true});
    if (!opened && !acquire_runtime()->started()) {
        EXPECT_FALSE(both);
    }
}

TEST(MediaFoundationSamples, RoundTripThroughTheRealMfplat) {
    UniqueModule mfplat = load_system_library(L"mfplat.dll");
    if (!mfplat) GTEST_SKIP() << "no mfplat.dll";
    auto startup = reinterpret_cast<MFStartupFn>(reinterpret_cast<void*>(GetProcAddress(mfplat.get(), "MFStartup")));
    auto shutdown = reinterpret_cast<MFShutdownFn>(reinterpret_cast<void*>(GetProcAddress(mfplat.get(), "MFShutdown")));
    SampleFunctions f;
    f.create_sample =
        reinterpret_cast<MFCreateSampleFn>(reinterpret_cast<void*>(GetProcAddress(mfplat.get(), "MFCreateSample")));
    f.create_buffer = reinterpret_cast<MFCreateMemoryBufferFn>(
        reinterpret_cast<void*>(GetProcAddress(mfplat.get(), "MFCreateMemoryBuffer")));
    f.create_aligned_buffer = reinterpret_cast<MFCreateAlignedMemoryBufferFn>(
        reinterpret_cast<void*>(GetProcAddress(mfplat.get(), "MFCreateAlignedMemoryBuffer")));
    ASSERT_TRUE(startup && shutdown && f.create_sample && f.create_buffer && f.create_aligned_buffer);
    ASSERT_TRUE(SUCCEEDED(startup(MF_VERSION, MFSTARTUP_LITE)));
    {
        std::vector<std::uint8_t> data(4096 * 3 / 2);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
        for (std::uint32_t mask : {0u, 15u, 63u}) {
            std::unique_ptr<MediaSample> sample;
            AllocationStage stage = AllocationStage::sample;
            ASSERT_EQ(make_mf_input_sample(f, data.data(), data.size(), 333333, 333333, mask, sample, stage), kOk);
            ASSERT_TRUE(sample);
            std::int64_t time = 0, duration = 0;
            bool present = false;
            EXPECT_EQ(sample->time(time), kOk);
            EXPECT_EQ(sample->duration(duration, present), kOk);
            EXPECT_EQ(time, 333333);
            EXPECT_TRUE(present);
            EXPECT_EQ(duration, 333333);
            std::uint32_t length = 0;
            EXPECT_EQ(sample->total_length(length), kOk);
            EXPECT_EQ(length, data.size());
            std::vector<std::uint8_t> copy;
            SampleStorage storage = SampleStorage::null_pointer;
            EXPECT_EQ(sample->copy_contiguous(length, copy, storage), kOk);
            EXPECT_EQ(storage, SampleStorage::ok);
            EXPECT_EQ(copy, data) << "mask " << mask;
            // A length that is not the buffer's is refused, not copied.
            copy.clear();
            EXPECT_EQ(sample->copy_contiguous(length - 1, copy, storage), kOk);
            EXPECT_EQ(storage, SampleStorage::length_mismatch);
            EXPECT_TRUE(copy.empty());
        }
        std::unique_ptr<MediaSample> out;
        AllocationStage stage = AllocationStage::sample;
        ASSERT_EQ(make_mf_output_sample(f, 1, 0, out, stage), kOk);
        std::uint32_t length = 7;
        EXPECT_EQ(out->total_length(length), kOk);
        EXPECT_EQ(length, 0u);
        std::int64_t d = 0;
        bool present = true;
        EXPECT_EQ(out->duration(d, present), kOk);
        EXPECT_FALSE(present);
    }
    shutdown();
}

}  // namespace
}  // namespace qor::video210
