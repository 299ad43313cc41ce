#include "screen/hw_h264_engine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "screen/h264_bitstream.h"
#include "screen/media_transform_testing.h"

namespace qor::video210::hw230 {
namespace {

using video210::testing::Candidate;
using video210::testing::FrameScript;
using video210::testing::PlatformScript;
using video210::testing::ScriptedPlatform;
using video210::testing::TransformScript;
using video210::testing::event_of_type;
using video210::testing::have_output;
using video210::testing::need_input;
using video210::testing::working_hardware;

constexpr Settings kSettings{64, 48, 30, 1000000, 150};
constexpr std::int64_t kDuration = 10000000 / 30;

PlatformFactory factory_of(const std::shared_ptr<PlatformScript>& script) {
    return [script] { return std::make_unique<ScriptedPlatform>(script); };
}

std::vector<std::uint8_t> nv12_frame() { return std::vector<std::uint8_t>(64 * 48 * 3 / 2, 0x80); }

TransformScript& first(const std::shared_ptr<PlatformScript>& script) { return *script->candidates[0].transform; }

TEST(HardwareEngine, EncodesOneFramePerInput) {
    auto script = working_hardware();
    first(script).input_info.alignment = 16;
    Engine engine(factory_of(script));
    ASSERT_TRUE(engine.open(kSettings));
    EXPECT_TRUE(engine.ready());
    EXPECT_EQ(engine.report().candidates, 1u);
    EXPECT_EQ(engine.report().activations, 1);
    EXPECT_STREQ(engine.report().step, "ready");
    EXPECT_EQ(script->released, 1);

    for (int i = 0; i < 3; ++i) {
        auto out = engine.encode(nv12_frame(), i * kDuration, kDuration, i == 0);
        ASSERT_TRUE(out) << i << " " << phase_name(engine.report().phase);
        EXPECT_TRUE(analyse_access_unit(to_annex_b(out->bytes)).valid);
        EXPECT_FALSE(out->sequence_header.empty());
    }
    const Report& r = engine.report();
    EXPECT_EQ(r.frames_submitted, 3);
    EXPECT_EQ(r.frames_completed, 3);
    EXPECT_EQ(r.phase, phase::complete);
    EXPECT_EQ(r.hresult, 0);
    EXPECT_STREQ(r.step, "frame.complete");
    // The input buffer honours the transform's alignment.
    ASSERT_EQ(script->allocator.input_masks.size(), 3u);
    EXPECT_EQ(script->allocator.input_masks[0], 15u);

    // Configuration and the forced key frame went to the codec interface in order.
    std::vector<CodecProperty> properties;
    for (const auto& [p, v] : first(script).codec_calls) properties.push_back(p);
    const std::vector<CodecProperty> expected = {CodecProperty::rate_control_mode, CodecProperty::default_b_picture_count,
                                                 CodecProperty::low_latency_mode, CodecProperty::gop_size,
                                                 CodecProperty::force_key_frame};
    EXPECT_EQ(properties, expected);
    EXPECT_EQ(first(script).codec_calls[3].second.value, 30u);
    EXPECT_TRUE(first(script).codec_calls[2].second.is_bool);
    ASSERT_TRUE(first(script).set_output);
    EXPECT_TRUE(first(script).set_output->h264);
    EXPECT_EQ(first(script).set_output->bitrate, 1000000u);

    engine.close();
    EXPECT_FALSE(engine.ready());
    EXPECT_EQ(first(script).shutdowns, 1);
    EXPECT_EQ(script->alive, 0);
    EXPECT_EQ(script->shutdowns, 1);
}

TEST(HardwareEngine, RefusesSettingsBeforeLoadingAnything) {
    const Settings bad[] = {{64, 48, 4, 1000000, 150},
                            {64, 48, 30, 127999, 150},
                            {64, 48, 30, 1000000, 301},
                            {64, 48, 30, 1000000, 19},
                            {63, 48, 30, 1000000, 150}};
    for (const Settings& s : bad) {
        auto script = working_hardware();
        Engine engine(factory_of(script));
        EXPECT_FALSE(engine.open(s));
        EXPECT_EQ(engine.report().phase, phase::configuration);
        EXPECT_EQ(engine.report().hresult, kInvalidArg);
        EXPECT_EQ(script->built, 0);
    }
}

struct OpenCase {
    const char* name;
    std::function<void(PlatformScript&)> change;
    std::uint8_t phase;
    HResult hresult;
    const char* step = nullptr;
};

TEST(HardwareEngine, OpenFailuresTable) {
    const HResult kSomeFailure = hresult(0x80041234u);
    const OpenCase cases[] = {
        {"no cpu-set information", [](PlatformScript& s) { s.cpu_set_information = false; }, phase::platform,
         kNotImplemented, "mf.version_probe"},
        {"missing export", [](PlatformScript& s) { s.exports = false; }, phase::platform, kNoInterface, "mf.exports"},
        {"startup", [&](PlatformScript& s) { s.startup = kSomeFailure; }, phase::platform, kSomeFailure, "mf.startup"},
        {"enumeration", [&](PlatformScript& s) { s.enumerate = kSomeFailure; }, phase::enumeration, kSomeFailure},
        {"no hardware", [](PlatformScript& s) { s.candidates.clear(); }, phase::enumeration, kCodecNotFound},
        {"only a null entry", [](PlatformScript& s) { s.candidates[0].present = false; }, phase::activation, kFail},
        {"activation", [&](PlatformScript& s) { s.candidates[0].activate = kSomeFailure; }, phase::activation,
         kSomeFailure},
        {"no event generator", [&](PlatformScript& s) { s.candidates[0].transform->query_event_generator = kNoInterface; },
         phase::async_contract, kNoInterface, "query.event_generator"},
        {"no codec interface", [&](PlatformScript& s) { s.candidates[0].transform->query_codec_api = kNoInterface; },
         phase::async_contract, kNoInterface, "query.codec_api"},
        {"synchronous", [](PlatformScript& s) { s.candidates[0].transform->asynchronous = false; },
         phase::async_contract, kInvalidRequest, "async.flag"},
        {"no async attribute", [](PlatformScript& s) { s.candidates[0].transform->async_flag_read = kAttributeNotFound; },
         phase::async_contract, kInvalidRequest},
        {"unlock refused", [&](PlatformScript& s) { s.candidates[0].transform->unlock_async = kSomeFailure; },
         phase::async_contract, kSomeFailure},
        {"two input streams", [](PlatformScript& s) { s.candidates[0].transform->input_streams = 2; },
         phase::configuration, kInvalidStreamNumber},
        {"stream ids fail", [&](PlatformScript& s) { s.candidates[0].transform->stream_ids = kSomeFailure; },
         phase::configuration, kSomeFailure},
        {"rate control refused",
         [&](PlatformScript& s) { s.candidates[0].transform->set_value[CodecProperty::rate_control_mode] = kSomeFailure; },
         phase::configuration, kSomeFailure, "codec.rate_control"},
        {"B pictures refused",
         [](PlatformScript& s) { s.candidates[0].transform->set_value[CodecProperty::default_b_picture_count] = kFail; },
         phase::configuration, kFail, "codec.zero_b_pictures"},
        {"B pictures invalid while supported",
         [](PlatformScript& s) {
             s.candidates[0].transform->set_value[CodecProperty::default_b_picture_count] = kInvalidArg;
         },
         phase::configuration, kInvalidArg},
        {"low latency refused",
         [&](PlatformScript& s) { s.candidates[0].transform->set_value[CodecProperty::low_latency_mode] = kSomeFailure; },
         phase::configuration, kSomeFailure, "codec.low_latency"},
        {"output type attributes",
         [&](PlatformScript& s) {
             s.candidates[0].transform->output_type = kSomeFailure;
             s.candidates[0].transform->output_type_stage = 1;
         },
         phase::configuration, kSomeFailure, "output.attributes"},
        {"input type", [&](PlatformScript& s) { s.candidates[0].transform->input_type = kSomeFailure; },
         phase::configuration, kSomeFailure, "input.set_type"},
        {"alignment 3", [](PlatformScript& s) { s.candidates[0].transform->input_info.alignment = 3; },
         phase::configuration, kInvalidMediaType, "input.packed_size_alignment"},
        {"alignment 8192", [](PlatformScript& s) { s.candidates[0].transform->input_info.alignment = 8192; },
         phase::configuration, kInvalidMediaType},
        {"input size above NV12", [](PlatformScript& s) { s.candidates[0].transform->input_info.size = 64 * 48 * 2; },
         phase::configuration, kInvalidMediaType},
        {"padded stride",
         [](PlatformScript& s) {
             s.candidates[0].transform->stride_read = kOk;
             s.candidates[0].transform->stride = 128;
         },
         phase::configuration, kInvalidMediaType, "input.packed_stride"},
        {"begin streaming refused",
         [&](PlatformScript& s) {
             s.candidates[0].transform->messages_result[TransformMessage::begin_streaming] = kSomeFailure;
         },
         phase::configuration, kSomeFailure, "stream.begin"},
    };
    for (const OpenCase& c : cases) {
        auto script = working_hardware();
        c.change(*script);
        Engine engine(factory_of(script));
        EXPECT_FALSE(engine.open(kSettings)) << c.name;
        EXPECT_FALSE(engine.ready()) << c.name;
        EXPECT_EQ(engine.report().phase, c.phase) << c.name << ": " << phase_name(engine.report().phase);
        EXPECT_EQ(engine.report().hresult, c.hresult) << c.name;
        if (c.step) {
            EXPECT_STREQ(engine.report().step, c.step) << c.name;
        }
        // Whatever was loaded is released again; MFShutdown follows a
        // successful MFStartup only.
        EXPECT_EQ(script->alive, 0) << c.name;
        EXPECT_EQ(script->shutdowns, script->started) << c.name;
        for (const Candidate& candidate : script->candidates) {
            EXPECT_EQ(candidate.transform->alive, 0) << c.name;
            if (candidate.activations > 0 && !failed(candidate.activate)) {
                EXPECT_EQ(candidate.transform->shutdowns, 1);
            }
        }
    }
}

TEST(HardwareEngine, ToleratesEncodersThatDoNotKnowTheBPictureSetting) {
    struct Case {
        HResult set_value, supported, modifiable;
    };
    const Case cases[] = {{kNotImplemented, kOk, kOk},
                          {kNoInterface, kOk, kOk},
                          {kNotSupported, kOk, kOk},
                          {kInvalidArg, kNotImplemented, kNotImplemented}};
    for (const Case& c : cases) {
        auto script = working_hardware();
        auto& t = first(script);
        t.set_value[CodecProperty::default_b_picture_count] = c.set_value;
        t.is_supported[CodecProperty::default_b_picture_count] = c.supported;
        t.is_modifiable[CodecProperty::default_b_picture_count] = c.modifiable;
        Engine engine(factory_of(script));
        EXPECT_TRUE(engine.open(kSettings)) << std::hex << c.set_value;
        EXPECT_TRUE(engine.report().tolerated);
    }
}

TEST(HardwareEngine, TriesAtMostEightCandidates) {
    auto script = std::make_shared<PlatformScript>();
    for (int i = 0; i < 10; ++i) {
        Candidate c;
        c.transform->asynchronous = true;
        if (i < 8) c.activate = hresult(0x80040000u + static_cast<std::uint32_t>(i));
        script->candidates.push_back(c);
    }
    Engine engine(factory_of(script));
    EXPECT_FALSE(engine.open(kSettings));
    EXPECT_EQ(engine.report().candidates, 10u);
    EXPECT_EQ(engine.report().phase, phase::activation);
    EXPECT_EQ(engine.report().hresult, hresult(0x80040007u));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(script->candidates[i].activations, 1) << i;
    EXPECT_EQ(script->candidates[8].activations, 0);
    EXPECT_EQ(script->candidates[9].activations, 0);
    EXPECT_EQ(script->released, 1);
}

TEST(HardwareEngine, SkipsASynchronousCandidateForTheNext) {
    auto script = working_hardware();
    Candidate second;
    second.transform->asynchronous = true;
    script->candidates.push_back(second);
    first(script).asynchronous = false;
    Engine engine(factory_of(script));
    ASSERT_TRUE(engine.open(kSettings));
    EXPECT_EQ(engine.report().activations, 2);
    EXPECT_EQ(first(script).shutdowns, 1);
    EXPECT_EQ(first(script).alive, 0);
    EXPECT_EQ(script->candidates[1].transform->alive, 1);
    EXPECT_TRUE(engine.encode(nv12_frame(), 0, kDuration, true));
}

struct FrameCase {
    const char* name;
    std::function<void(PlatformScript&, TransformScript&)> change;
    std::uint8_t phase;
    HResult hresult;
};

TEST(HardwareEngine, FrameFailuresTable) {
    const HResult kSomeFailure = hresult(0x80041234u);
    auto frame = [](TransformScript& t, FrameScript f) { t.frames.push_back(std::move(f)); };
    const FrameCase cases[] = {
        {"never asks for input", [](PlatformScript&, TransformScript& t) { t.events.clear(); }, phase::input_wait,
         kWaitTimeout},
        {"never delivers output",
         [&](PlatformScript&, TransformScript& t) { frame(t, FrameScript{.after_input = std::vector<TransformEvent>{}}); },
         phase::output_wait, kWaitTimeout},
        {"output announced before input", [](PlatformScript&, TransformScript& t) { t.events.push_back(have_output()); },
         phase::output_contract, kInvalidTimestamp},
        {"two outputs announced",
         [&](PlatformScript&, TransformScript& t) {
             frame(t, FrameScript{.after_input = std::vector<TransformEvent>{have_output(), have_output()}});
         },
         phase::output_contract, kInvalidRequest},
        {"a second output after the first",
         [&](PlatformScript&, TransformScript& t) {
             frame(t, FrameScript{.after_output = std::vector<TransformEvent>{have_output(), need_input()}});
         },
         phase::output_contract, kInvalidTimestamp},
        {"input request for another stream", [](PlatformScript&, TransformScript& t) { t.events.push_back(need_input(3)); },
         phase::async_contract, kInvalidStreamNumber},
        {"nine input requests",
         [](PlatformScript&, TransformScript& t) {
             for (int i = 0; i < 8; ++i) t.events.push_back(need_input());
         },
         phase::async_contract, kInvalidStreamNumber},
        {"error event", [](PlatformScript&, TransformScript& t) { t.events.push_back(event_of_type(kEventError)); },
         phase::async_contract, kFail},
        {"failed event status",
         [&](PlatformScript&, TransformScript& t) { t.events.push_back(event_of_type(kEventError, kSomeFailure)); },
         phase::async_contract, kSomeFailure},
        {"drain complete",
         [](PlatformScript&, TransformScript& t) { t.events.push_back(event_of_type(kEventDrainComplete)); },
         phase::async_contract, kInvalidRequest},
        {"event flood",
         [](PlatformScript&, TransformScript& t) {
             for (int i = 0; i < 40; ++i) t.events.push_back(event_of_type(700));
         },
         phase::async_contract, kInvalidRequest},
        {"input refused", [&](PlatformScript&, TransformScript& t) { frame(t, FrameScript{.process_input = kSomeFailure}); },
         phase::input_submit, kSomeFailure},
        {"input buffer", [&](PlatformScript& p, TransformScript&) { p.allocator.input_result = kSomeFailure; },
         phase::input_submit, kSomeFailure},
        {"force key refused",
         [&](PlatformScript&, TransformScript& t) { t.set_value[CodecProperty::force_key_frame] = kSomeFailure; },
         phase::configuration, kSomeFailure},
        {"stream change",
         [&](PlatformScript&, TransformScript& t) { frame(t, FrameScript{.process_output = kStreamChange}); },
         phase::output_contract, kStreamChange},
        {"output size changed",
         [](PlatformScript&, TransformScript& t) { t.current_output = OutputTypeInfo{true, 80, 48}; },
         phase::output_contract, kInvalidMediaType},
        {"output no longer H.264",
         [](PlatformScript&, TransformScript& t) { t.current_output = OutputTypeInfo{false, 64, 48}; },
         phase::output_contract, kInvalidMediaType},
        {"output buffer request too large",
         [](PlatformScript&, TransformScript& t) { t.output_info.size = 33177601; }, phase::output_contract,
         kBufferTooSmall},
        {"output alignment 6", [](PlatformScript&, TransformScript& t) { t.output_info.alignment = 6; },
         phase::output_contract, kInvalidMediaType},
        {"output buffer allocation",
         [&](PlatformScript& p, TransformScript&) {
             p.allocator.output_result = kSomeFailure;
             p.allocator.output_stage = AllocationStage::buffer;
         },
         phase::input_submit, kSomeFailure},
        {"output sample creation",
         [&](PlatformScript& p, TransformScript&) { p.allocator.output_result = kSomeFailure; }, phase::output_contract,
         kSomeFailure},
        {"no sample", [&](PlatformScript&, TransformScript& t) { frame(t, FrameScript{.no_sample = true}); },
         phase::output_contract, kInvalidRequest},
        {"incomplete",
         [&](PlatformScript&, TransformScript& t) { frame(t, FrameScript{.buffer_status = kOutputBufferIncomplete}); },
         phase::output_contract, kInvalidRequest},
        {"time stamp", [&](PlatformScript&, TransformScript& t) { frame(t, FrameScript{.time_offset = 1}); },
         phase::output_contract, kInvalidTimestamp},
        {"duration", [&](PlatformScript&, TransformScript& t) { frame(t, FrameScript{.duration = kDuration + 1}); },
         phase::output_contract, kInvalidTimestamp},
        {"empty sample",
         [&](PlatformScript&, TransformScript& t) { frame(t, FrameScript{.bytes = std::vector<std::uint8_t>{}}); },
         phase::output_contract, kBufferTooSmall},
        {"oversized sample",
         [&](PlatformScript&, TransformScript& t) {
             frame(t, FrameScript{.bytes = std::vector<std::uint8_t>(kMaxAccessUnitBytes + 1, 1)});
         },
         phase::output_contract, kBufferTooSmall},
        {"storage length differs",
         [&](PlatformScript&, TransformScript& t) { frame(t, FrameScript{.storage = SampleStorage::length_mismatch}); },
         phase::output_contract, kInvalidMediaType},
        {"storage not mapped",
         [&](PlatformScript&, TransformScript& t) { frame(t, FrameScript{.storage = SampleStorage::null_pointer}); },
         phase::output_contract, kInvalidMediaType},
        {"sequence header too large",
         [](PlatformScript&, TransformScript& t) { t.sequence_header = std::vector<std::uint8_t>(65537, 1); },
         phase::output_contract, kInvalidMediaType},
        {"sequence header read short",
         [](PlatformScript&, TransformScript& t) { t.sequence_header_read_size = 3; }, phase::output_contract,
         kInvalidMediaType},
    };
    for (const FrameCase& c : cases) {
        auto script = working_hardware();
        Engine engine(factory_of(script));
        ASSERT_TRUE(engine.open(kSettings)) << c.name;
        c.change(*script, first(script));
        const std::uint64_t start = script->clock->now;
        EXPECT_FALSE(engine.encode(nv12_frame(), 0, kDuration, true)) << c.name;
        EXPECT_EQ(engine.report().phase, c.phase) << c.name << ": " << phase_name(engine.report().phase);
        EXPECT_EQ(engine.report().hresult, c.hresult) << c.name << std::hex << " " << engine.report().hresult;
        EXPECT_FALSE(engine.ready()) << c.name;
        EXPECT_EQ(first(script).shutdowns, 1) << c.name;
        EXPECT_EQ(first(script).alive, 0) << c.name;
        // A frame never takes longer than its deadline.
        EXPECT_LE(script->clock->now - start, kSettings.frame_timeout_ms) << c.name;
        // A closed engine does nothing and leaves the report alone.
        const Report before = engine.report();
        EXPECT_FALSE(engine.encode(nv12_frame(), kDuration, kDuration, false)) << c.name;
        EXPECT_EQ(engine.report().phase, before.phase);
        EXPECT_EQ(engine.report().hresult, before.hresult);
    }
}

TEST(HardwareEngine, RefusesFramesOfTheWrongShape) {
    auto script = working_hardware();
    Engine engine(factory_of(script));
    ASSERT_TRUE(engine.open(kSettings));
    EXPECT_FALSE(engine.encode(std::vector<std::uint8_t>(100), 0, kDuration, false));
    EXPECT_EQ(engine.report().phase, phase::input_submit);
    EXPECT_EQ(engine.report().hresult, kInvalidArg);
    ASSERT_TRUE(engine.open(kSettings));
    EXPECT_FALSE(engine.encode(nv12_frame(), 0, kDuration + 1, false));
    ASSERT_TRUE(engine.open(kSettings));
    EXPECT_FALSE(engine.encode(nv12_frame(), -1, kDuration, false));
}

TEST(HardwareEngine, WaitsForLateEventsWithinTheDeadline) {
    auto script = working_hardware();
    Engine engine(factory_of(script));
    ASSERT_TRUE(engine.open(kSettings));
    // The transform asks for input only 40 ms into the frame and announces
    // the output 100 ms in; the engine polls 1 ms apart and gets both.
    TransformScript& t = first(script);
    t.events.clear();
    t.frames.push_back(FrameScript{.after_input = std::vector<TransformEvent>{}});
    const std::uint64_t start = script->clock->now;
    script->on_sleep = [&](std::uint64_t now) {
        if (now == start + 40) t.events.push_back(need_input());
        if (now == start + 100) t.events.push_back(have_output());
    };
    ASSERT_TRUE(engine.encode(nv12_frame(), 0, kDuration, false)) << phase_name(engine.report().phase);
    EXPECT_EQ(script->clock->now, start + 100);
    EXPECT_EQ(script->clock->sleeps, 100u);

    // The same announcement at 150 ms is too late.
    t.events.clear();
    t.frames.push_back(FrameScript{.after_input = std::vector<TransformEvent>{}});
    const std::uint64_t second = script->clock->now;
    t.events.push_back(need_input());
    script->on_sleep = [&](std::uint64_t now) {
        if (now == second + 150) t.events.push_back(have_output());
    };
    EXPECT_FALSE(engine.encode(nv12_frame(), kDuration, kDuration, false));
    EXPECT_EQ(engine.report().phase, phase::output_wait);
    EXPECT_EQ(engine.report().hresult, kWaitTimeout);
}

TEST(HardwareEngine, BitrateChanges) {
    auto script = working_hardware();
    Engine engine(factory_of(script));
    EXPECT_FALSE(engine.set_bitrate(2000000));  // closed
    ASSERT_TRUE(engine.open(kSettings));
    auto& t = first(script);
    const std::size_t calls = t.codec_calls.size();
    EXPECT_TRUE(engine.set_bitrate(1000000));  // unchanged: the transform is not touched
    EXPECT_EQ(t.codec_calls.size(), calls);
    EXPECT_FALSE(engine.set_bitrate(127999));
    EXPECT_TRUE(engine.set_bitrate(800000));
    EXPECT_EQ(t.codec_calls.back().first, CodecProperty::mean_bit_rate);
    EXPECT_EQ(t.codec_calls.back().second.value, 800000u);

    t.is_modifiable[CodecProperty::mean_bit_rate] = kFalse;
    EXPECT_FALSE(engine.set_bitrate(600000));
    t.is_modifiable.clear();
    EXPECT_FALSE(engine.set_bitrate(600000));  // locked after one refusal
    EXPECT_TRUE(engine.set_bitrate(800000));   // still the running rate
    ASSERT_TRUE(engine.open(kSettings));       // a new transform may try again
    EXPECT_TRUE(engine.set_bitrate(600000));
}

TEST(HardwareEngine, PhaseNames) {
    EXPECT_STREQ(phase_name(phase::none), "none");
    EXPECT_STREQ(phase_name(phase::input_wait), "input_wait");
    EXPECT_STREQ(phase_name(phase::complete), "complete");
    EXPECT_STREQ(phase_name(11), "unknown");
    EXPECT_STREQ(Failure(phase::output_contract, kFail).what(), "output_contract");
}

}  // namespace
}  // namespace qor::video210::hw230
