#include "foundation/screen_codecs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qor {
namespace {

Json J(std::string_view text) { return Json::parse(text); }

// Shaped like the capture code's records; the consistency rule itself is the
// cursor owner's, so this one answers as told and records what it was asked.
struct TestCursor {
    bool visible = false;
    bool color = false;
    int x = 0, y = 0, width = 0, height = 0, hotspot_x = 0, hotspot_y = 0;
    std::vector<std::uint8_t> mask;
    std::vector<std::uint8_t> color_pixels;
    bool consistent = true;
    mutable int asked_width = 0, asked_height = 0;

    bool valid_for(int w, int h) const {
        asked_width = w;
        asked_height = h;
        return consistent;
    }
};

struct TestFrame {
    int width = 1280, height = 720;
    int original_width = 2560, original_height = 1440;
    int monitor_index = 1;
    TestCursor cursor;
};

struct TestRect {
    int x = 0, y = 0, width = 0, height = 0;
};

struct TestPlanned {
    std::string encoding;
    std::vector<std::uint8_t> image;
    TestRect rect;
    std::uint32_t anchor_sequence = 0;
};

TestCursor visible_cursor(bool color) {
    TestCursor c;
    c.visible = true;
    c.color = color;
    c.x = -5;
    c.y = 7;
    c.width = 2;
    c.height = 1;
    c.hotspot_x = 1;
    c.hotspot_y = 0;
    c.mask = {'f', 'o', 'o'};
    if (color) c.color_pixels = {'f', 'o', 'o', 'b'};
    return c;
}

TEST(Cursor208, HiddenAndInconsistentShapesGiveVisibleFalse) {
    EXPECT_EQ(build_cursor208(TestCursor{}).dump(), R"({"visible":false})");

    TestCursor refused = visible_cursor(true);
    refused.consistent = false;
    EXPECT_EQ(build_cursor208(refused).dump(), R"({"visible":false})");
    EXPECT_EQ(refused.asked_width, 16384);
    EXPECT_EQ(refused.asked_height, 16384);
}

TEST(Cursor208, VisibleShapeCarriesItsBitmaps) {
    EXPECT_EQ(build_cursor208(visible_cursor(true)).dump(),
              R"({"color":true,"colorBase64":"Zm9vYg==","height":1,"hotspotX":1,"hotspotY":0,)"
              R"("maskBase64":"Zm9v","visible":true,"width":2,"x":-5,"y":7})");
    const Json mono = build_cursor208(visible_cursor(false));
    EXPECT_EQ(mono.as_object().size(), 10u);
    EXPECT_EQ(mono.get("color").bool_or(true), false);
    EXPECT_EQ(mono.get("colorBase64").string_or("x"), "");
}

TEST(Perf208Frame, MembersPerEncoding) {
    struct Case {
        const char* encoding;
        std::size_t members;
        bool anchor_sequence;
        bool patch_rect;
    };
    const Case cases[] = {
        {"anchor208", 13, true, false},
        {"patch208", 14, true, true},
        {"jpeg", 12, false, false},
        {"cursor208", 12, false, false},
    };
    TestFrame frame;
    frame.cursor = visible_cursor(false);
    for (const Case& c : cases) {
        TestPlanned planned{c.encoding, {1, 2, 3}, {64, 128, 192, 256}, 41};
        const Json json = build_perf208_frame(frame, planned, 42, "tok");
        EXPECT_EQ(json.as_object().size(), c.members) << c.encoding;
        EXPECT_EQ(json.contains("anchorSequence"), c.anchor_sequence) << c.encoding;
        EXPECT_EQ(json.contains("patchRect"), c.patch_rect) << c.encoding;
        EXPECT_EQ(json.get("cursor208"), build_cursor208(frame.cursor)) << c.encoding;
    }
}

TEST(Perf208Frame, ExactPatchPayload) {
    TestFrame frame;
    TestPlanned planned{"patch208", {0xFF, 0x00}, {64, 128, 192, 256}, 41};
    EXPECT_EQ(build_perf208_frame(frame, planned, 42, "tok").dump(),
              R"({"anchorSequence":41,"captureToken":"tok","cursor208":{"visible":false},"desktop":"normal",)"
              R"("encoding":"patch208","frameHeight":720,"frameWidth":1280,"jpegBase64":"/wA=","kind":"screen.frame",)"
              R"("monitorIndex":1,"originalHeight":1440,"originalWidth":2560,)"
              R"("patchRect":{"height":256,"width":192,"x":64,"y":128},"sequence":42})");

    TestPlanned cursor_only{"cursor208", {}, {}, 0};
    const Json json = build_perf208_frame(frame, cursor_only, 4294967295u, "tok");
    EXPECT_EQ(json.get("jpegBase64").string_or("x"), "");
    EXPECT_EQ(json.get("sequence").number_or(0), 4294967295.0);
}

TEST(FrameAck, ParseTable) {
    struct Case {
        const char* ack;
        int width, height;
        bool expected;
    };
    const Case cases[] = {
        // 1920 x 1080 has 8 x 5 = 40 tiles.
        {R"({"frameId":7,"preview":false,"tiles":[39]})", 1920, 1080, true},
        {R"({"frameId":7,"preview":false,"tiles":[40]})", 1920, 1080, false},
        {R"({"frameId":7,"preview":false,"tiles":[3,1,3]})", 1920, 1080, false},
        {R"({"frameId":7,"preview":false,"tiles":[1.5]})", 1920, 1080, false},
        {R"({"frameId":7,"preview":false,"tiles":[-1]})", 1920, 1080, false},
        {R"({"frameId":7,"preview":false,"tiles":["1"]})", 1920, 1080, false},
        {R"({"frameId":7,"preview":false,"tiles":[]})", 1920, 1080, false},
        {R"({"frameId":7,"preview":true,"tiles":[]})", 1920, 1080, true},
        {R"({"frameId":7,"preview":true,"tiles":[0]})", 1920, 1080, false},
        {R"({"frameId":7,"preview":1,"tiles":[]})", 1920, 1080, false},
        {R"({"frameId":7,"preview":true,"tiles":{}})", 1920, 1080, false},
        {R"({"frameId":7,"preview":true})", 1920, 1080, false},
        {R"({"frameId":7,"preview":true,"tiles":[],"x":1})", 1920, 1080, false},
        {R"({"frameId":4294967295,"preview":true,"tiles":[]})", 1920, 1080, true},
        {R"({"frameId":4294967296,"preview":true,"tiles":[]})", 1920, 1080, false},
        {R"({"frameId":-1,"preview":true,"tiles":[]})", 1920, 1080, false},
        {R"({"frameId":"7","preview":true,"tiles":[]})", 1920, 1080, false},
        {R"({"preview":true,"tiles":[]})", 1920, 1080, false},
        // Video acknowledgements.
        {R"({"frameId":7,"videoSequence":7,"gop":30,"resync":false})", 1920, 1080, true},
        {R"({"frameId":7,"videoSequence":6,"gop":30,"resync":false})", 1920, 1080, false},
        {R"({"frameId":7,"videoSequence":7,"gop":0,"resync":false})", 1920, 1080, false},
        {R"({"frameId":7,"videoSequence":6,"gop":0,"resync":true})", 1920, 1080, true},
        {R"({"frameId":7,"videoSequence":7,"gop":2.5,"resync":true})", 1920, 1080, false},
        {R"({"frameId":7,"videoSequence":7,"gop":30,"resync":0})", 1920, 1080, false},
        {R"({"frameId":7,"videoSequence":7,"gop":30})", 1920, 1080, false},
        {R"({"frameId":7,"videoSequence":7,"gop":30,"resync":false,"tiles":[]})", 1920, 1080, false},
        {R"({"frameId":7,"videoSequence":4294967296,"gop":1,"resync":true})", 1920, 1080, false},
        // Frame sizes: 3840 x 2160 is 15 x 9 = 135 tiles; larger areas parse nothing.
        {R"({"frameId":7,"preview":false,"tiles":[134]})", 3840, 2160, true},
        {R"({"frameId":7,"preview":false,"tiles":[135]})", 3840, 2160, false},
        {R"({"frameId":7,"preview":true,"tiles":[]})", 4096, 2160, false},
        {R"({"frameId":7,"videoSequence":7,"gop":30,"resync":false})", 4096, 2160, false},
        {R"({"frameId":7,"preview":true,"tiles":[]})", 0, 1080, false},
        {R"({"frameId":7,"preview":true,"tiles":[]})", 1920, -1, false},
        {R"({"frameId":7,"preview":true,"tiles":[]})", 8192, 1012, true},
        {R"({"frameId":7,"preview":true,"tiles":[]})", 8193, 1, false},
        {R"({"frameId":7,"preview":false,"tiles":[0]})", 1, 1, true},
        {R"({"frameId":7,"preview":false,"tiles":[1]})", 1, 1, false},
        // 8192 x 1012 rounds up to 32 x 4 = 128 tiles; 8192 x 1024 would be over the pixel limit.
        {R"({"frameId":7,"preview":false,"tiles":[127]})", 8192, 1012, true},
        {R"({"frameId":7,"preview":false,"tiles":[128]})", 8192, 1012, false},
        {R"([7])", 1920, 1080, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_frame_ack(J(c.ack), c.width, c.height).has_value(), c.expected)
            << c.ack << " at " << c.width << "x" << c.height;
    }
}

TEST(FrameAck, ParsedFields) {
    EXPECT_EQ(parse_frame_ack(J(R"({"frameId":7,"preview":false,"tiles":[5,0,39]})"), 1920, 1080),
              (FrameAck{1, 7, 0, 0, {5, 0, 39}}));
    EXPECT_EQ(parse_frame_ack(J(R"({"frameId":7,"videoSequence":3,"gop":9,"resync":true})"), 1920, 1080),
              (FrameAck{3, 7, 3, 9, {}}));

}

TEST(FrameAck, BuildThenParseGivesTheSameAcknowledgement) {
    const FrameAck acks[] = {
        {0, 7, 0, 0, {}},
        {1, 8, 0, 0, {39, 0, 17}},
        {2, 9, 9, 30, {}},
        {3, 10, 0, 0, {}},
        {3, 4294967295u, 4294967295u, 4294967295u, {}},
    };
    for (const FrameAck& ack : acks) {
        const Json json = build_frame_ack(ack);
        EXPECT_EQ(parse_frame_ack(json, 1920, 1080), ack) << json.dump();
    }
    EXPECT_EQ(build_frame_ack({2, 9, 9, 30, {}}).dump(), R"({"frameId":9,"gop":30,"resync":false,"videoSequence":9})");
    EXPECT_EQ(build_frame_ack({1, 8, 0, 0, {3, 1}}).dump(), R"({"frameId":8,"preview":false,"tiles":[3,1]})");
}

}  // namespace
}  // namespace qor
