#include "screen/video_encoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "screen/h264_bitstream.h"
#include "screen/media_transform_testing.h"

namespace qor::video210 {
namespace {

using testing::EncoderModel;
using testing::FrameScript;
using testing::ScriptedVideoSystem;
using testing::TransformScript;
using testing::working_hardware;

constexpr Config kConfig{64, 48, 30, 4000000, false};

struct Picture {
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(64 * 48 * 4, 0x40);
    BgraView view() const { return BgraView{64, 48, pixels.data(), pixels.size()}; }
};

class EncoderTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedVideoSystem> system = std::make_shared<ScriptedVideoSystem>();
    TransformScript& software() { return *system->runtime->transform; }
    TransformScript& hardware() { return *system->hardware->candidates.at(0).transform; }
    void use_hardware() { system->hardware = working_hardware(); }
    Picture picture;
};

TEST_F(EncoderTest, KeyFrameFirstThenPredictedFrames) {
    Encoder encoder(system);
    ASSERT_TRUE(encoder.open(kConfig));
    EXPECT_FALSE(encoder.hardware_active());

    auto first = encoder.encode(picture.view(), 7, false);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->key);
    EXPECT_EQ(first->reference_frame_number, 0u);
    EXPECT_EQ(first->key_frame_count, 1u);
    EXPECT_EQ(first->frame_number, 7u);
    EXPECT_EQ(first->width, 64u);
    EXPECT_EQ(first->height, 48u);
    const AccessUnitInfo info = analyse_access_unit(first->bytes);
    EXPECT_TRUE(info.has_sps && info.has_pps && info.idr);
    EXPECT_TRUE(encoded_frame_valid(*first));

    auto second = encoder.encode(picture.view(), 9, false);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->key);
    EXPECT_EQ(second->reference_frame_number, 7u);
    EXPECT_EQ(second->key_frame_count, 1u);

    auto forced = encoder.encode(picture.view(), 10, true);
    ASSERT_TRUE(forced);
    EXPECT_TRUE(forced->key);
    EXPECT_EQ(forced->key_frame_count, 2u);

    // Time stamps count frames that passed the checks, in 100-ns units.
    EXPECT_EQ(software().input_times, (std::vector<std::int64_t>{0, 333333, 666666}));
    EXPECT_EQ(encoder.call_status().step, step::done);
    EXPECT_FALSE(encoder.call_status().failed);
}

TEST_F(EncoderTest, ConfiguresTheSoftwareTransform) {
    Encoder encoder(system);
    ASSERT_TRUE(encoder.open(kConfig));
    const auto& calls = software().codec_calls;
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].first, CodecProperty::rate_control_mode);
    EXPECT_EQ(calls[0].second.value, 0u);
    EXPECT_EQ(calls[1].first, CodecProperty::default_b_picture_count);
    EXPECT_EQ(calls[2].first, CodecProperty::low_latency_mode);
    EXPECT_TRUE(calls[2].second.is_bool);
    EXPECT_EQ(calls[3].first, CodecProperty::gop_size);
    EXPECT_EQ(calls[3].second.value, 30u);
    ASSERT_TRUE(software().set_output && software().set_input);
    EXPECT_TRUE(software().set_output->h264);
    EXPECT_EQ(software().set_output->bitrate, 4000000u);
    EXPECT_FALSE(software().set_input->h264);
    EXPECT_EQ(software().messages,
              (std::vector<TransformMessage>{TransformMessage::begin_streaming, TransformMessage::start_of_stream}));
}

TEST_F(EncoderTest, NothingBeforeOpen) {
    Encoder encoder(system);
    EXPECT_FALSE(encoder.encode(picture.view(), 1, false));
    encoder.reset();
    EXPECT_FALSE(encoder.set_rate_level(0));
    EXPECT_FALSE(encoder.is_open());
    EXPECT_EQ(encoder.call_status().hresult, kInvalidArg);
    EXPECT_EQ(system->runtime->built, 0);
}

TEST_F(EncoderTest, RefusesConfigsOutOfRange) {
    const Config bad[] = {{46, 48, 30, 4000000, false},  {64, 4098, 30, 4000000, false},
                          {65, 48, 30, 4000000, false},  {3840, 2162, 30, 4000000, false},
                          {64, 48, 4, 4000000, false},   {64, 48, 61, 4000000, false},
                          {64, 48, 30, 127999, false},   {64, 48, 30, 32000001, false}};
    for (const Config& c : bad) {
        Encoder encoder(system);
        EXPECT_FALSE(encoder.open(c)) << c.width << "x" << c.height << " " << c.fps << " " << c.bitrate;
        EXPECT_EQ(encoder.call_status().hresult, kInvalidArg);
    }
    EXPECT_EQ(system->runtime->built, 0);
    EXPECT_TRUE(video_size_supported(3840, 2160));
    EXPECT_FALSE(video_size_supported(4096, 2160));
    EXPECT_TRUE(video_size_supported(48, 4096));
}

TEST_F(EncoderTest, FrameNumbersMustRise) {
    Encoder encoder(system);
    ASSERT_TRUE(encoder.open(kConfig));
    ASSERT_TRUE(encoder.encode(picture.view(), 5, false));
    ASSERT_TRUE(encoder.encode(picture.view(), 6, false));
    EXPECT_FALSE(encoder.encode(picture.view(), 6, false));
    EXPECT_EQ(encoder.call_status().hresult, kInvalidArg);
    EXPECT_EQ(software().messages.back(), TransformMessage::start_of_stream);  // the failure reset the encoder
    auto again = encoder.encode(picture.view(), 6, false);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->key);
    EXPECT_EQ(again->key_frame_count, 2u);
    EXPECT_FALSE(encoder.encode(picture.view(), 0, false));
}

TEST_F(EncoderTest, RefusesFramesOfAnotherShape) {
    Encoder encoder(system);
    ASSERT_TRUE(encoder.open(kConfig));
    std::vector<std::uint8_t> wide(66 * 48 * 4);
    std::vector<std::uint8_t> odd(63 * 48 * 4);
    const BgraView bad[] = {
        {66, 48, wide.data(), wide.size()},
        {63, 48, odd.data(), odd.size()},
        {64, 48, picture.pixels.data(), picture.pixels.size() - 1},
        {64, 48, nullptr, picture.pixels.size()},
    };
    for (const BgraView& v : bad) EXPECT_FALSE(encoder.encode(v, 1, false));
    EXPECT_EQ(software().inputs, 0);
    EXPECT_TRUE(encoder.encode(picture.view(), 1, false));
}

TEST_F(EncoderTest, ParameterSetsFromTheOutputTypeWhenNotInBand) {
    struct Case {
        const char* name;
        EncoderModel::Header header;
        bool length_prefixed;
        bool ok;
    };
    const Case cases[] = {{"avcC header", EncoderModel::Header::avcc, false, true},
                          {"Annex-B header", EncoderModel::Header::annex_b, true, true},
                          {"no header", EncoderModel::Header::none, false, false}};
    for (const Case& c : cases) {
        auto sys = std::make_shared<ScriptedVideoSystem>();
        sys->runtime->transform->model.parameter_sets_in_band = false;
        sys->runtime->transform->model.length_prefixed = c.length_prefixed;
        sys->runtime->transform->model.sequence_header = c.header;
        Encoder encoder(sys);
        ASSERT_TRUE(encoder.open(kConfig));
        auto frame = encoder.encode(picture.view(), 1, false);
        EXPECT_EQ(frame.has_value(), c.ok) << c.name;
        if (frame) {
            const auto units = split_annex_b(frame->bytes);
            ASSERT_EQ(units.size(), 3u) << c.name;
            EXPECT_EQ(units[0].data[0] & 0x1F, 7) << c.name;
            EXPECT_EQ(units[1].data[0] & 0x1F, 8) << c.name;
            EXPECT_EQ(units[2].data[0] & 0x1F, 5) << c.name;
        }
    }
}

struct SoftwareFailure {
    const char* name;
    std::function<void(ScriptedVideoSystem&, TransformScript&)> change;
    std::uint8_t step;
    HResult hresult;
};

TEST_F(EncoderTest, SoftwareFrameFailuresResetTheEncoder) {
    const HResult kSome = hresult(0x80041234u);
    auto frame = [](TransformScript& t, FrameScript f) { t.frames.push_back(std::move(f)); };
    const SoftwareFailure cases[] = {
        {"input refused", [&](ScriptedVideoSystem&, TransformScript& t) { frame(t, FrameScript{.process_input = kSome}); },
         step::process_input, kSome},
        {"need more input",
         [&](ScriptedVideoSystem&, TransformScript& t) { frame(t, FrameScript{.process_output = kNeedMoreInput}); },
         step::process_output, kNeedMoreInput},
        {"stream change",
         [&](ScriptedVideoSystem&, TransformScript& t) { frame(t, FrameScript{.process_output = kStreamChange}); },
         step::process_output, kStreamChange},
        {"input sample", [&](ScriptedVideoSystem& s, TransformScript&) { s.runtime->allocator.input_result = kSome; },
         step::input_sample, kSome},
        {"stream info", [&](ScriptedVideoSystem&, TransformScript& t) { t.output_info_result = kSome; },
         step::output_info, kSome},
        {"allocation limit", [](ScriptedVideoSystem&, TransformScript& t) { t.output_info.size = 33177601; },
         step::output_size, kInvalidArg},
        {"incomplete",
         [&](ScriptedVideoSystem&, TransformScript& t) { frame(t, FrameScript{.buffer_status = kOutputBufferIncomplete}); },
         step::process_output, kInvalidArg},
        {"no sample", [&](ScriptedVideoSystem&, TransformScript& t) { frame(t, FrameScript{.no_sample = true}); },
         step::copy_output, kInvalidArg},
        {"empty sample",
         [&](ScriptedVideoSystem&, TransformScript& t) { frame(t, FrameScript{.bytes = std::vector<std::uint8_t>{}}); },
         step::copy_output, kInvalidArg},
        {"unbounded storage",
         [&](ScriptedVideoSystem&, TransformScript& t) { frame(t, FrameScript{.storage = SampleStorage::null_pointer}); },
         step::copy_output, kInvalidArg},
        {"not H.264",
         [&](ScriptedVideoSystem&, TransformScript& t) {
             frame(t, FrameScript{.bytes = std::vector<std::uint8_t>{0, 0, 0, 1, 0x68, 0xCE}});
         },
         step::framing, kInvalidArg},
        {"key request ignored",
         [](ScriptedVideoSystem&, TransformScript& t) { t.model.ignore_force_key = true; }, step::framing, kInvalidArg},
        {"SPS of another size", [](ScriptedVideoSystem&, TransformScript& t) { t.model.sps_width = 80; },
         step::checking, kInvalidArg},
        {"sequence header read back short",
         [](ScriptedVideoSystem&, TransformScript& t) {
             t.model.parameter_sets_in_band = false;
             t.sequence_header_read_size = 4;
         },
         step::sequence_header, kInvalidArg},
        {"force key refused",
         [&](ScriptedVideoSystem&, TransformScript& t) { t.set_value[CodecProperty::force_key_frame] = kSome; },
         step::convert, kSome},
    };
    for (const SoftwareFailure& c : cases) {
        auto sys = std::make_shared<ScriptedVideoSystem>();
        Encoder encoder(sys);
        ASSERT_TRUE(encoder.open(kConfig)) << c.name;
        ASSERT_TRUE(encoder.encode(picture.view(), 1, false)) << c.name;
        c.change(*sys, *sys->runtime->transform);
        const bool key = c.name == std::string("key request ignored") || c.name == std::string("force key refused") ||
                         c.name == std::string("SPS of another size") ||
                         c.name == std::string("sequence header read back short");
        EXPECT_FALSE(encoder.encode(picture.view(), 2, key)) << c.name;
        EXPECT_EQ(encoder.call_status().step, c.step) << c.name;
        EXPECT_EQ(encoder.call_status().hresult, c.hresult) << c.name << std::hex << " " << encoder.call_status().hresult;
        EXPECT_TRUE(encoder.call_status().failed) << c.name;
        const auto& messages = sys->runtime->transform->messages;
        ASSERT_GE(messages.size(), 2u);
        EXPECT_EQ(messages[messages.size() - 2], TransformMessage::flush) << c.name;
        EXPECT_EQ(encoder.is_open(), true) << c.name;
    }
}

TEST_F(EncoderTest, AllocationLimitIsRecorded) {
    Encoder encoder(system);
    ASSERT_TRUE(encoder.open(kConfig));
    software().output_info.size = 33177601;
    EXPECT_FALSE(encoder.encode(picture.view(), 1, false));
    EXPECT_EQ(encoder.call_status().required_output_bytes, 33177601u);
    EXPECT_EQ(encoder.call_status().output_limit, 33177600u);
    // A transform that brings its own samples gets no buffer from us.
    software().output_info = StreamInfo{kOutputProvidesSamples, 0, 0};
    EXPECT_TRUE(encoder.encode(picture.view(), 1, false));
    EXPECT_EQ(system->runtime->allocator.output_sizes.size(), 0u);
    software().output_info = StreamInfo{0, 0, 0};
    EXPECT_TRUE(encoder.encode(picture.view(), 2, false));
    EXPECT_EQ(system->runtime->allocator.output_sizes, (std::vector<std::size_t>{1}));
}

TEST_F(EncoderTest, OpenFailures) {
    struct Case {
        const char* name;
        std::function<void(ScriptedVideoSystem&)> change;
        std::uint8_t step;
        HResult hresult;
    };
    const HResult kSome = hresult(0x80041234u);
    const Case cases[] = {
        {"runtime not started", [](ScriptedVideoSystem& s) { s.runtime->started = false; }, step::create_transform,
         kInvalidArg},
        {"no class object", [](ScriptedVideoSystem& s) { s.runtime->unavailable = true; }, step::create_transform,
         kInvalidArg},
        {"creation", [&](ScriptedVideoSystem& s) { s.runtime->create = kSome; }, step::create_transform, kSome},
        {"asynchronous", [](ScriptedVideoSystem& s) { s.runtime->transform->asynchronous = true; },
         step::create_transform, kInvalidArg},
        {"no codec interface", [&](ScriptedVideoSystem& s) { s.runtime->transform->query_codec_api = kSome; },
         step::configure, kSome},
        {"GOP refused",
         [&](ScriptedVideoSystem& s) { s.runtime->transform->set_value[CodecProperty::gop_size] = kSome; },
         step::configure, kSome},
        {"output type", [&](ScriptedVideoSystem& s) { s.runtime->transform->output_type = kSome; }, step::configure,
         kSome},
        {"start of stream",
         [&](ScriptedVideoSystem& s) { s.runtime->transform->messages_result[TransformMessage::start_of_stream] = kSome; },
         step::configure, kSome},
    };
    for (const Case& c : cases) {
        auto sys = std::make_shared<ScriptedVideoSystem>();
        c.change(*sys);
        Encoder encoder(sys);
        EXPECT_FALSE(encoder.open(kConfig)) << c.name;
        EXPECT_FALSE(encoder.is_open()) << c.name;
        EXPECT_EQ(encoder.call_status().step, c.step) << c.name;
        EXPECT_EQ(encoder.call_status().hresult, c.hresult) << c.name;
        EXPECT_EQ(sys->runtime->alive, 0) << c.name;  // the half-built session let go of the runtime
        EXPECT_EQ(sys->runtime->transform->alive, 0) << c.name;
    }
}

TEST_F(EncoderTest, RateLevels) {
    Encoder encoder(system);
    ASSERT_TRUE(encoder.open(kConfig));
    EXPECT_FALSE(encoder.set_rate_level(4));
    EXPECT_TRUE(encoder.set_rate_level(3));
    EXPECT_EQ(encoder.applied_bitrate(), 1800000u);
    EXPECT_EQ(software().codec_calls.back().first, CodecProperty::mean_bit_rate);
    const std::size_t calls = software().codec_calls.size();
    EXPECT_TRUE(encoder.set_rate_level(3));  // same level: the codec is not asked again
    EXPECT_EQ(software().codec_calls.size(), calls);
    EXPECT_TRUE(encoder.set_rate_level(1));
    EXPECT_EQ(encoder.applied_bitrate(), 3200000u);

    auto low = std::make_shared<ScriptedVideoSystem>();
    Encoder small(low);
    ASSERT_TRUE(small.open(Config{64, 48, 30, 200000, false}));
    EXPECT_TRUE(small.set_rate_level(3));
    EXPECT_EQ(small.applied_bitrate(), 128000u);  // 90000 raised to the floor
}

TEST_F(EncoderTest, ARefusedRateChangeLocksUntilTheTransformIsSetUpAgain) {
    software().is_modifiable[CodecProperty::mean_bit_rate] = kFalse;
    Encoder encoder(system);
    ASSERT_TRUE(encoder.open(kConfig));
    EXPECT_FALSE(encoder.set_rate_level(2));
    software().is_modifiable.clear();
    EXPECT_FALSE(encoder.set_rate_level(1));
    EXPECT_TRUE(encoder.set_rate_level(0));  // the configured rate is still in force
    ASSERT_TRUE(encoder.open(kConfig));
    EXPECT_TRUE(encoder.set_rate_level(1));
}

TEST_F(EncoderTest, HardwareServesTheSessionWhenItOpens) {
    use_hardware();
    Encoder encoder(system);
    ASSERT_TRUE(encoder.open(Config{64, 48, 30, 4000000, true}));
    EXPECT_TRUE(encoder.hardware_active());
    EXPECT_EQ(system->runtime->transforms_created, 0);
    auto first = encoder.encode(picture.view(), 1, false);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->key);
    auto second = encoder.encode(picture.view(), 2, false);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->key);
    const auto diag = encoder.hardware_diagnostics();
    ASSERT_TRUE(diag);
    EXPECT_EQ(diag->frames_delivered, 2);
    EXPECT_EQ(diag->frames_submitted, 2);
    EXPECT_EQ(diag->frames_completed, 2);
    EXPECT_EQ(diag->activations, 1);
    EXPECT_EQ(diag->most_candidates, 1u);
    EXPECT_STREQ(diag->phase, "complete");

    // Rate changes go to the engine.
    EXPECT_TRUE(encoder.set_rate_level(2));
    EXPECT_EQ(hardware().codec_calls.back().first, CodecProperty::mean_bit_rate);
    EXPECT_EQ(hardware().codec_calls.back().second.value, 2400000u);

    // A reset closes the engine's transform; the next frame opens a new one
    // with the current target and starts with a key frame.
    encoder.reset();
    EXPECT_FALSE(encoder.hardware_active());
    auto after = encoder.encode(picture.view(), 1, false);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->key);
    EXPECT_TRUE(encoder.hardware_active());
    EXPECT_EQ(system->hardware->built, 2);
    ASSERT_TRUE(hardware().set_output);
    EXPECT_EQ(hardware().set_output->bitrate, 2400000u);
}

TEST_F(EncoderTest, HardwareFailureMidStreamFallsBackToSoftwareForGood) {
    use_hardware();
    Encoder encoder(system);
    ASSERT_TRUE(encoder.open(Config{64, 48, 30, 4000000, true}));
    ASSERT_TRUE(encoder.encode(picture.view(), 1, false));
    ASSERT_TRUE(encoder.encode(picture.view(), 2, false));
    hardware().frames.push_back(FrameScript{.process_output = kStreamChange});

    auto rescued = encoder.encode(picture.view(), 3, false);
    ASSERT_TRUE(rescued);
    EXPECT_TRUE(rescued->key);
    EXPECT_EQ(rescued->key_frame_count, 2u);
    EXPECT_FALSE(encoder.hardware_active());
    EXPECT_EQ(system->runtime->transforms_created, 1);
    auto diag = encoder.hardware_diagnostics();
    ASSERT_TRUE(diag);
    EXPECT_EQ(diag->fallbacks, 1u);
    EXPECT_EQ(diag->last_hresult, kStreamChange);
    EXPECT_STREQ(diag->phase, "output_contract");
    // The software transform got the same frame, with the same time stamp.
    EXPECT_EQ(software().input_times, (std::vector<std::int64_t>{2 * 333333}));

    auto next = encoder.encode(picture.view(), 4, false);
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->key);
    EXPECT_EQ(next->reference_frame_number, 3u);
    EXPECT_EQ(software().inputs, 2);
    encoder.reset();
    ASSERT_TRUE(encoder.encode(picture.view(), 1, false));
    EXPECT_EQ(system->hardware->built, 1);  // never back to hardware
}

TEST_F(EncoderTest, HardwareOutputMustBeBaselineIP) {
    struct Case {
        const char* name;
        std::function<void(TransformScript&)> change;
        const char* phase;
        const char* step;
        HResult hresult;
    };
    const Case cases[] = {
        {"main profile", [](TransformScript& t) { t.model.profile = 77; }, "packet_contract",
         "packet.baseline_ip_guard", kInvalidMediaType},
        {"B slices", [](TransformScript& t) { t.model.b_slices = true; }, "packet_contract", "packet.baseline_ip_guard",
         kInvalidMediaType},
        {"not a picture",
         [](TransformScript& t) {
             t.frames.push_back(FrameScript{});
             t.frames.push_back(FrameScript{.bytes = std::vector<std::uint8_t>{0, 0, 1, 0x09, 0xF0}});
         },
         "packet_contract", "packet.contract", kFail},
    };
    for (const Case& c : cases) {
        auto sys = std::make_shared<ScriptedVideoSystem>();
        sys->hardware = working_hardware();
        Encoder encoder(sys);
        ASSERT_TRUE(encoder.open(Config{64, 48, 30, 4000000, true})) << c.name;
        c.change(*sys->hardware->candidates[0].transform);
        // The first frame may pass (B slices only show in delta frames); the
        // second one falls back and still comes back, from software.
        ASSERT_TRUE(encoder.encode(picture.view(), 1, false)) << c.name;
        auto frame = encoder.encode(picture.view(), 2, false);
        ASSERT_TRUE(frame) << c.name;
        EXPECT_FALSE(encoder.hardware_active()) << c.name;
        const auto diag = encoder.hardware_diagnostics();
        EXPECT_EQ(diag->fallbacks, 1u) << c.name;
        EXPECT_STREQ(diag->phase, c.phase) << c.name;
        EXPECT_STREQ(diag->step, c.step) << c.name;
        EXPECT_EQ(diag->last_hresult, c.hresult) << c.name;
    }
}

TEST_F(EncoderTest, HardwareThatDoesNotOpenLeavesSoftware) {
    // No hardware encoder at all: software serves, one fallback counted.
    Encoder encoder(system);
    ASSERT_TRUE(encoder.open(Config{64, 48, 30, 4000000, true}));
    EXPECT_FALSE(encoder.hardware_active());
    auto diag = encoder.hardware_diagnostics();
    EXPECT_EQ(diag->fallbacks, 1u);
    EXPECT_EQ(diag->last_hresult, kCodecNotFound);
    EXPECT_STREQ(diag->phase, "enumeration");
    EXPECT_TRUE(encoder.encode(picture.view(), 1, false));

    // Without the software runtime, hardware alone can serve the session;
    // without either, nothing opens.
    auto no_decoder = std::make_shared<ScriptedVideoSystem>();
    no_decoder->runtime->started = false;
    Encoder plain(no_decoder);
    EXPECT_FALSE(plain.open(kConfig));
    no_decoder->hardware = working_hardware();
    Encoder with_hardware(no_decoder);
    ASSERT_TRUE(with_hardware.open(Config{64, 48, 30, 4000000, true}));
    EXPECT_TRUE(with_hardware.encode(picture.view(), 1, false));
    // A hardware failure then has nowhere to go: the frame fails.
    no_decoder->hardware->candidates[0].transform->frames.push_back(FrameScript{.process_input = kFail});
    EXPECT_FALSE(with_hardware.encode(picture.view(), 2, false));
}

TEST_F(EncoderTest, SessionsShareOneRuntimeWhileAnyHoldsIt) {
    {
        Encoder a(system), b(system);
        ASSERT_TRUE(a.open(kConfig));
        ASSERT_TRUE(b.open(kConfig));
        EXPECT_EQ(system->runtime->built, 1);
        EXPECT_EQ(system->runtime->alive, 1);
        a.close();
        EXPECT_EQ(system->runtime->alive, 1);
    }
    EXPECT_EQ(system->runtime->alive, 0);
    EXPECT_EQ(software().alive, 0);
    Encoder c(system);
    ASSERT_TRUE(c.open(kConfig));
    EXPECT_EQ(system->runtime->built, 2);
}

TEST_F(EncoderTest, CallStatusFollowsTheCallAndIsRestored) {
    CallStatus outer;
    CallStatusScope scope(outer);
    Encoder encoder(system);
    ASSERT_TRUE(encoder.open(kConfig));
    EXPECT_EQ(current_call_status, &outer);
    software().frames.push_back(FrameScript{.process_input = kFail});
    EXPECT_FALSE(encoder.encode(picture.view(), 1, false));
    EXPECT_EQ(current_call_status, &outer);
    EXPECT_EQ(outer.step, 0);
    EXPECT_FALSE(outer.failed);
    EXPECT_EQ(encoder.call_status().hresult, kFail);
}

TEST(SystemVideo, WithoutMediaFoundationNothingOpens) {
#if !defined(_WIN32)
    Encoder encoder;
    EXPECT_FALSE(encoder.open(kConfig));
    EXPECT_FALSE(encoder.open(Config{64, 48, 30, 4000000, true}));
#else
    GTEST_SKIP() << "the Windows system video is tested under Wine";
#endif
}

}  // namespace
}  // namespace qor::video210
