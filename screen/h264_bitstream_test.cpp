/*
 * Builds small H.264 byte streams in memory, runs them through the splitter, the converters, the
 * SPS reader and the frame checks, and compares the results with tables of expected values.
 * Throwing functions go through error_of, so a table row holds either an exact error text or an
 * empty string for success; the noexcept checks are compared on their returned values instead.
 * Parameter sets and slices come from the testing helpers, and annex_b or concat joins them into
 * input. NalView does not own its bytes, so buffers that are viewed after a call stay in named
 * variables until the comparisons are done.
 */
#include "screen/h264_bitstream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "screen/h264_bitstream_testing.h"

namespace qor::video210 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::SpsSpec;
using testing::make_slice;
using testing::make_sps;

// The text of the runtime error f throws, or "" when it returns.
template <class F>
std::string error_of(F&& f) {
    // Only std::runtime_error is turned into text. Another exception type leaves this function and
    // fails the test, so a parser that began to throw a different type would be noticed here.
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Puts a 4-byte start code before each unit and copies the unit unchanged. No escape bytes are
// added, so a caller has to pass units that are already in their escaped form.
Bytes annex_b(std::initializer_list<Bytes> units) {
    Bytes out;
    for (const Bytes& u : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

// The low five bits of 0x68 give NAL type 8, a picture parameter set. The array is four bytes
// long, which the configuration record test writes by hand as its PPS length 00 04; change both
// together.
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};

TEST(AnnexB, StartCodesOfEitherLengthBecomeFourBytes) {
    struct Case {
        Bytes in;
        Bytes out;
    };
    // The last row shows that the format is chosen from the start of the input. It opens with 00
    // 00 00 02, a length, so the later 00 00 00 01 is read as a length of one for 0x65 and not as
    // a start code, though the output bytes happen to be the same.
    const Case cases[] = {
        {{0, 0, 1, 0x65, 0x88}, {0, 0, 0, 1, 0x65, 0x88}},
        {{0, 0, 0, 1, 0x65, 0x88}, {0, 0, 0, 1, 0x65, 0x88}},
        // trailing zero bytes after a unit are dropped, also before a long start code
        {{0, 0, 1, 0x65, 0x88, 0, 0}, {0, 0, 0, 1, 0x65, 0x88}},
        {{0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65, 0x01},
         {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0x01}},
        // a length-prefixed sample
        {{0, 0, 0, 5, 0x65, 0x88, 0x84, 0x00, 0x21}, {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x21}},
        {{0, 0, 0, 2, 0x67, 0x42, 0, 0, 0, 1, 0x65}, {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x65}},
    };
    for (const Case& c : cases) EXPECT_EQ(to_annex_b(c.in), c.out);
}

TEST(AnnexB, RefusesMalformedInput) {
    // Both loops build 257 units, one more than kMaxNalUnits. The two input formats report the
    // excess with different texts, so each needs its own stream.
    Bytes prefixed;
    for (int i = 0; i < 257; ++i) prefixed.insert(prefixed.end(), {0, 0, 0, 2, 0x41, 0x9A});
    Bytes start_units;
    for (int i = 0; i < 257; ++i) start_units.insert(start_units.end(), {0, 0, 1, 0x41});
    Bytes first_length_prefixed = {0, 0, 0, 3, 0x41, 0x9A, 0x01};

    struct Case {
        const char* name;
        Bytes in;
        std::string error;
    };
    // The two last rows sit on either side of a bound. Three start code bytes plus
    // kMaxAccessUnitBytes of payload is too large on input. With three payload bytes fewer the
    // input is exactly at the bound and is split, but its start code grows from three bytes to
    // four, so the output is one byte over and fails a later check.
    const Case cases[] = {
        {"empty", {}, "Video canonical source"},
        {"two bytes", {0x00, 0x00}, "Video length prefix"},
        {"one byte", {0x65}, "Video length prefix"},
        {"257 lengths", prefixed, "Video length prefix"},
        {"257 start codes", start_units, "Video NAL limit"},
        {"empty unit between start codes", {0, 0, 1, 0, 0, 1, 0x65}, "Video NAL limit"},
        {"unit of zeros", {0, 0, 0, 1, 0, 0, 0, 0, 1, 0x65}, "Video NAL limit"},
        {"zero length", {0, 0, 0, 0, 0x65}, "Video length size"},
        {"length past end", {0, 0, 0, 9, 0x65, 0x88}, "Video length size"},
        {"short tail after a unit", {0, 0, 0, 2, 0x65, 0x88, 0, 0}, "Video length prefix"},
        {"oversized sample", Bytes(kMaxAccessUnitBytes + 1, 0x11), "Video canonical source"},
        {"oversized annex-b", concat({{0, 0, 1}, Bytes(kMaxAccessUnitBytes, 0x11)}), "Video packet limit"},
        {"annex-b output over the bound", concat({{0, 0, 1}, Bytes(kMaxAccessUnitBytes - 3, 0x11)}),
         "Video canonical size"},
    };
    // The control case: a length of 3 followed by exactly three bytes converts without an error,
    // so the refusals below are not caused by the length-prefixed form itself.
    EXPECT_EQ(error_of([&] { to_annex_b(first_length_prefixed); }), "");
    for (const Case& c : cases) EXPECT_EQ(error_of([&] { to_annex_b(c.in); }), c.error) << c.name;
}

TEST(AnnexB, SplitNeedsAStartCodeFirst) {
    // The splitter does not fall back to length prefixes as to_annex_b does. Bytes before the
    // first start code are an error even when a proper start code follows.
    EXPECT_EQ(error_of([] { split_annex_b(Bytes{0x65, 0, 0, 1, 0x65}); }), "Video start code");
    EXPECT_EQ(error_of([] { split_annex_b(Bytes{}); }), "Video packet limit");
    // The third zero before 01 belongs to the 4-byte start code, so the first unit is 67 42 with
    // size 2. The views point into this vector, which must outlive them.
    const Bytes two = {0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68};
    const auto units = split_annex_b(two);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].size, 2u);
    EXPECT_EQ(units[1].data[0], 0x68);
    // The limit is inclusive: 256 units pass here, while 257 are refused in the test above.
    Bytes exactly256;
    for (int i = 0; i < 256; ++i) exactly256.insert(exactly256.end(), {0, 0, 1, 0x41});
    EXPECT_EQ(split_annex_b(exactly256).size(), 256u);
}

TEST(AvcHeader, ConfigurationRecordToParameterSets) {
    // The record stores the SPS length in two bytes and the code below writes the high one as
    // zero, so this SPS has to stay shorter than 256 bytes.
    const Bytes sps = make_sps(SpsSpec{});
    // 01 42 C0 1E FF E1, SPS length, SPS, 01, PPS length, PPS, trailing byte ignored
    Bytes record = {0x01, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0x00, static_cast<std::uint8_t>(sps.size())};
    record.insert(record.end(), sps.begin(), sps.end());
    record.insert(record.end(), {0x01, 0x00, 0x04});
    record.insert(record.end(), kPps.begin(), kPps.end());
    record.push_back(0xFD);
    EXPECT_EQ(avc_header_to_annex_b(record), annex_b({sps, kPps}));

    // Already Annex-B: passed through to_annex_b.
    EXPECT_EQ(avc_header_to_annex_b(concat({{0, 0, 1}, sps})), annex_b({sps}));
    // An empty or oversized header gives an empty result and no exception, so a caller must test
    // for emptiness as well as handle errors.
    EXPECT_TRUE(avc_header_to_annex_b(Bytes{}).empty());
    EXPECT_TRUE(avc_header_to_annex_b(Bytes(kMaxSequenceHeaderBytes + 1, 1)).empty());

    struct Case {
        const char* name;
        Bytes in;
        std::string error;
    };
    // Changes one byte in a copy of the good record, so each row breaks a single rule. Index 4
    // holds the NAL length size minus one in its low two bits, index 5 the SPS count in its low
    // five, and index 7 the low byte of the SPS length. The SPS starts at index 8, which puts the
    // PPS count at 8 + sps.size().
    auto with = [&](std::size_t index, std::uint8_t value) {
        Bytes b = record;
        b[index] = value;
        return b;
    };
    // 0xFD at index 4 ends in binary 01, meaning 2-byte lengths, and 0xF1 at index 5 gives 0x11,
    // or 17 SPS. The six-byte record fails the header check; with a seventh byte it gets past that
    // and fails because an SPS length needs two bytes.
    const Case cases[] = {
        {"two-byte NAL lengths", with(4, 0xFD), "Video AVC header"},
        {"short record", {0x01, 0x42, 0xC0, 0x1E, 0xFF, 0xE1}, "Video AVC header"},
        {"no SPS", with(5, 0xE0), "Video AVC SPS"},
        {"17 SPS", with(5, 0xF1), "Video AVC SPS"},
        {"SPS length past end", with(7, 0xFF), "Video AVC size"},
        {"zero SPS length", with(7, 0x00), "Video AVC size"},
        {"no PPS count", Bytes(record.begin(), record.begin() + 8 + static_cast<long>(sps.size())), "Video AVC PPS"},
        {"zero PPS", with(8 + sps.size(), 0), "Video AVC PPS count"},
        {"33 PPS", with(8 + sps.size(), 33), "Video AVC PPS count"},
        {"no room for a length", {0x01, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0x00}, "Video AVC length"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of([&] { avc_header_to_annex_b(c.in); }), c.error) << c.name;
}

TEST(SpsParser, DisplaySizeAndRefusals) {
    // The base for most rows: 120 macroblocks give 1920 columns and 68 give 1088 rows. A bottom
    // crop of 4 units of 2 pixels removes 8 rows, leaving 1080.
    SpsSpec hd;
    hd.width_mbs = 120;
    hd.height_map_units = 68;
    hd.crop = true;
    hd.crop_bottom = 4;

    struct Case {
        const char* name;
        SpsSpec spec;
        std::string error;
        int width, height;
    };
    std::vector<Case> cases;
    cases.push_back({"1920x1080 with bottom crop", hd, "", 1920, 1080});
    // Applies one change to a fresh copy of hd, so rows do not affect each other. Width and height
    // stay 0 for refused rows, because the loop compares them only when no error is expected.
    auto variant = [&](const char* name, auto change, std::string error, int w = 0, int h = 0) {
        SpsSpec s = hd;
        change(s);
        cases.push_back({name, s, std::move(error), w, h});
    };
    variant("left crop", [](SpsSpec& s) { s.crop_left = 1; }, "SPS display size");
    variant("top crop", [](SpsSpec& s) { s.crop_top = 1; }, "SPS display size");
    // Eight units are 16 rows, a whole macroblock, which is refused. The next row crops 7 units,
    // 14 columns, and is accepted as 1920 - 14 = 1906.
    variant("crop 16 rows", [](SpsSpec& s) { s.crop_bottom = 8; }, "SPS display size");
    variant("crop 14 columns", [](SpsSpec& s) { s.crop_right = 7; }, "", 1906, 1080);
    variant("High 4:2:0", [](SpsSpec& s) { s.profile = 100; }, "", 1920, 1080);
    variant("High 4:4:4", [](SpsSpec& s) { s.profile = 100; s.chroma_format = 3; }, "SPS requires 420");
    variant("High 4:2:2", [](SpsSpec& s) { s.profile = 122; s.chroma_format = 2; }, "SPS requires 420");
    variant("separate planes", [](SpsSpec& s) { s.profile = 244; s.chroma_format = 3; s.separate_planes = 1; },
            "SPS requires 420");
    variant("monochrome", [](SpsSpec& s) { s.profile = 100; s.chroma_format = 0; }, "SPS requires 420");
    // A chroma value outside 0 to 3 has its own error text, apart from the valid but unsupported
    // formats above.
    variant("chroma 4", [](SpsSpec& s) { s.profile = 100; s.chroma_format = 4; }, "SPS chroma");
    variant("High 10", [](SpsSpec& s) { s.profile = 110; s.bit_depth_luma = 2; s.bit_depth_chroma = 2; },
            "SPS bit depth");
    variant("chroma 9 bits", [](SpsSpec& s) { s.profile = 100; s.bit_depth_chroma = 1; }, "SPS bit depth");
    // Scaling lists come before the size fields in the SPS, so the right size here also shows that
    // the reader consumed them to the exact bit.
    variant("scaling lists", [](SpsSpec& s) { s.profile = 100; s.scaling_lists = true; }, "", 1920, 1080);
    // Together with the next row this fixes the accepted delta range at -128 to 127 by testing the
    // first value beyond each end.
    variant("scaling delta 128", [](SpsSpec& s) { s.profile = 100; s.scaling_lists = true; s.scaling_delta = 128; },
            "SPS scaling");
    variant("scaling delta -129",
            [](SpsSpec& s) { s.profile = 100; s.scaling_lists = true; s.scaling_delta = -129; }, "SPS scaling");
    variant("profile 77", [](SpsSpec& s) { s.profile = 77; }, "", 1920, 1080);
    variant("profile 88", [](SpsSpec& s) { s.profile = 88; }, "", 1920, 1080);
    variant("profile 99", [](SpsSpec& s) { s.profile = 99; }, "SPS profile");
    variant("sps id 32", [](SpsSpec& s) { s.sps_id = 32; }, "SPS id");
    variant("frame num 13", [](SpsSpec& s) { s.log2_max_frame_num_minus4 = 13; }, "SPS frame number");
    variant("poc lsb 13", [](SpsSpec& s) { s.poc_lsb_minus4 = 13; }, "SPS POC");
    // Type 1 carries a list of offsets whose length is given by the cycle count. The largest
    // count, 255, must be read through correctly to reach the size; 256 is refused.
    variant("poc type 1", [](SpsSpec& s) { s.poc_type = 1; s.poc_cycle = 255; }, "", 1920, 1080);
    variant("poc cycle 256", [](SpsSpec& s) { s.poc_type = 1; s.poc_cycle = 256; }, "SPS POC count");
    variant("poc type 2", [](SpsSpec& s) { s.poc_type = 2; }, "", 1920, 1080);
    variant("poc type 3", [](SpsSpec& s) { s.poc_type = 3; }, "SPS POC type");
    variant("3 reference frames", [](SpsSpec& s) { s.max_refs = 3; }, "SPS reference count");
    variant("interlaced", [](SpsSpec& s) { s.frame_mbs_only = 0; }, "SPS interlace unsupported");
    variant("257 macroblocks wide", [](SpsSpec& s) { s.width_mbs = 257; }, "SPS coded size");
    // Each side is within 256 macroblocks, so the coded size check lets it through and the display
    // size check refuses it. The row before, with 257 macroblocks, already stops at the coded
    // size.
    variant("4096x4096 too many pixels", [](SpsSpec& s) { s.width_mbs = 256; s.height_map_units = 256; s.crop = false; },
            "SPS display size");
    variant("32 pixels high", [](SpsSpec& s) { s.height_map_units = 2; s.crop = false; }, "SPS display size");
    variant("48x48", [](SpsSpec& s) { s.width_mbs = 3; s.height_map_units = 3; s.crop = false; }, "", 48, 48);
    variant("64x48", [](SpsSpec& s) { s.width_mbs = 4; s.height_map_units = 3; s.crop = false; s.crop_right = 0; },
            "", 64, 48);
    // This value is also far above the frame number limit of 12, yet the expected text is the
    // integer one: the Exp-Golomb reader gives up on so long a code before the field's own range
    // is checked.
    variant("huge ue", [](SpsSpec& s) { s.log2_max_frame_num_minus4 = 1u << 25; }, "SPS integer limit");

    for (const Case& c : cases) {
        const Bytes sps = make_sps(c.spec);
        // Starts as a pair of zeros and keeps them when the parser throws, so the size is compared
        // only for rows without an expected error.
        std::pair<std::int32_t, std::int32_t> size{};
        EXPECT_EQ(error_of([&] { size = parse_sps_display_size(NalView{sps.data(), sps.size()}); }), c.error)
            << c.name;
        if (c.error.empty()) {
            EXPECT_EQ(size.first, c.width) << c.name;
            EXPECT_EQ(size.second, c.height) << c.name;
        }
    }
}

TEST(SpsParser, EscapesAndTruncation) {
    const Bytes sps = make_sps(SpsSpec{});
    // The longest cut tested is two bytes short of the whole SPS. Very short input may be refused
    // by the length check or by the bit reader, so both texts are accepted.
    for (std::size_t n = 1; n < sps.size() - 1; ++n) {
        // Every cut before the cropping flag runs out of bits.
        const std::string e = error_of([&] { parse_sps_display_size(NalView{sps.data(), n}); });
        EXPECT_TRUE(e == "SPS bit limit" || e == "SPS limit") << n << ": " << e;
    }
    // A large offset puts runs of zero bytes into the SPS, which a writer
    // must escape; the escaped form reads the same.
    SpsSpec zeros;
    // The offset is only part of the SPS for this order count type. As a signed Exp-Golomb code,
    // 2^22 becomes 23 zero bits, a one and 23 more zero bits, so each run covers at least two
    // whole zero bytes.
    zeros.poc_type = 1;
    zeros.poc_offset_non_ref = 1 << 22;
    Bytes base, escaped;
    // Whether an escape is needed also depends on the byte after the zeros. Different ids have
    // codes of different lengths and shift the bits that follow, so the loop tries them until the
    // escaped form is longer.
    for (zeros.sps_id = 0; zeros.sps_id < 32; ++zeros.sps_id) {
        base = testing::make_unescaped_sps(zeros);
        escaped = make_sps(zeros);
        if (escaped.size() > base.size()) break;
    }
    // Stops the test if no id produced an escape; otherwise the comparison below would pass on two
    // identical inputs and prove nothing.
    ASSERT_GT(escaped.size(), base.size());
    EXPECT_EQ(parse_sps_display_size(NalView{escaped.data(), escaped.size()}),
              parse_sps_display_size(NalView{base.data(), base.size()}));
    EXPECT_EQ(error_of([] {
                  const Bytes b(kMaxParameterSetBytes + 1, 0x42);
                  parse_sps_display_size(NalView{b.data(), b.size()});
              }),
              "SPS limit");
}

TEST(AccessUnit, AnalysisTable) {
    SpsSpec small;
    const Bytes sps = make_sps(small);
    SpsSpec other = small;
    // Five macroblocks make this SPS 80 pixels wide against 64 for the first, giving the table two
    // SPS that disagree.
    other.width_mbs = 5;
    const Bytes sps2 = make_sps(other);
    const Bytes idr = make_slice(5, 0, 7);
    const Bytes p = make_slice(1, 0, 5);
    const Bytes aud = {0x09, 0xF0};
    const Bytes sei = {0x06, 0x05, 0x01, 0x00, 0x80};

    struct Case {
        const char* name;
        Bytes unit;
        bool valid, idr, has_sps, has_pps;
        int width;
    };
    // Two kinds of failure are told apart. Units that parse but do not form one picture keep their
    // flags: parameter sets alone still report has_sps and a width of 64. A unit that is itself
    // refused, or a second SPS of another size, resets every compared field, including those set
    // by earlier good units.
    const Case cases[] = {
        {"key frame", annex_b({aud, sps, kPps, sei, idr}), true, true, true, true, 64},
        {"P frame", annex_b({p}), true, false, false, false, 0},
        {"only parameter sets", annex_b({sps, kPps}), false, false, true, true, 64},
        {"IDR and non-IDR together", annex_b({sps, kPps, idr, p}), false, true, true, true, 64},
        {"two SPS of one size", annex_b({sps, sps, kPps, idr}), true, true, true, true, 64},
        {"two SPS of two sizes", annex_b({sps, sps2, kPps, idr}), false, false, false, false, 0},
        {"forbidden bit", annex_b({Bytes{0xE5, 0x88}}), false, false, false, false, 0},
        {"data partition", annex_b({Bytes{0x02, 0x88}}), false, false, false, false, 0},
        {"one-byte PPS", annex_b({sps, Bytes{0x68}, idr}), false, false, false, false, 0},
        {"end of stream and filler", annex_b({idr, Bytes{0x0B}, Bytes{0x0C, 0xFF}}), true, true, false, false, 0},
        {"broken SPS", annex_b({Bytes{0x67, 0x42}, kPps, idr}), false, false, false, false, 0},
        {"not annex-b", {0, 0, 0, 2, 0x65, 0x88}, false, false, false, false, 0},
    };
    for (const Case& c : cases) {
        const AccessUnitInfo info = analyse_access_unit(c.unit);
        EXPECT_EQ(info.valid, c.valid) << c.name;
        EXPECT_EQ(info.idr, c.idr) << c.name;
        EXPECT_EQ(info.has_sps, c.has_sps) << c.name;
        EXPECT_EQ(info.has_pps, c.has_pps) << c.name;
        EXPECT_EQ(info.width, c.width) << c.name;
    }
}

TEST(AccessUnit, BaselineIpOnlyTable) {
    SpsSpec baseline;
    SpsSpec main = baseline;
    main.profile = 77;
    const Bytes sps = make_sps(baseline);
    const Bytes main_sps = make_sps(main);

    // A slice header whose second code crosses an escape: first_mb 0 is "1",
    // then the bytes 00 00 03 01 hold the type's leading zeros.
    const Bytes escaped_i = {0x65, 0x80, 0x00, 0x00, 0x03, 0x01, 0x80};
    struct Case {
        const char* name;
        Bytes unit;
        bool expected;
    };
    const Case cases[] = {
        {"baseline IDR", annex_b({sps, kPps, make_slice(5, 0, 7)}), true},
        {"IDR type 2", annex_b({make_slice(5, 0, 2)}), true},
        {"P slice", annex_b({make_slice(1, 0, 0)}), true},
        {"P slice type 5", annex_b({make_slice(1, 10, 5)}), true},
        {"I slice in a non-IDR", annex_b({make_slice(1, 0, 2)}), true},
        {"main-profile SPS", annex_b({main_sps, kPps, make_slice(5, 0, 7)}), false},
        {"B slice", annex_b({make_slice(1, 0, 1)}), false},
        {"B slice type 6", annex_b({make_slice(1, 0, 6)}), false},
        {"SP slice", annex_b({make_slice(1, 0, 3)}), false},
        {"IDR coded as P", annex_b({make_slice(5, 0, 5)}), false},
        {"slice type 10", annex_b({make_slice(1, 0, 10)}), false},
        {"first_mb 65535", annex_b({make_slice(1, 65535, 0)}), true},
        {"first_mb 65536", annex_b({make_slice(1, 65536, 0)}), false},
        {"no slices", annex_b({sps, kPps}), false},
        {"one-byte slice", annex_b({Bytes{0x41}}), false},
        {"short SPS", annex_b({Bytes{0x67, 0x42, 0x00}, make_slice(5, 0, 7)}), false},
        {"escape in the header", annex_b({escaped_i}), false},
        {"escape followed by 04", annex_b({Bytes{0x41, 0x00, 0x00, 0x03, 0x04}}), false},
        {"all-zero header", annex_b({Bytes{0x41, 0x00, 0x00, 0x00, 0x00, 0x80}}), false},
        {"malformed", {0x65, 0x88}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(baseline_ip_only(c.unit), c.expected) << c.name;
}

TEST(EncodedFrameCheck, ContractTable) {
    const Bytes sps = make_sps(SpsSpec{});
    EncodedFrame key;
    key.bytes = annex_b({sps, kPps, make_slice(5, 0, 7)});
    key.width = 64;
    key.height = 48;
    key.frame_number = 5;
    key.reference_frame_number = 0;
    key.key_frame_count = 1;
    key.key = true;
    // Has no parameter sets, so there is no SPS to compare its size with. That lets the odd width
    // row below test the size rule by itself.
    EncodedFrame delta;
    delta.bytes = annex_b({make_slice(1, 0, 5)});
    delta.width = 64;
    delta.height = 48;
    delta.frame_number = 6;
    delta.reference_frame_number = 5;
    delta.key_frame_count = 1;

    struct Case {
        const char* name;
        EncodedFrame frame;
        bool expected;
    };
    // Takes the frame by value, so each row edits its own copy and key and delta stay valid for
    // the rows after it.
    auto edit = [](EncodedFrame f, auto change) {
        change(f);
        return f;
    };
    // A key frame must have reference 0 and a delta a nonzero reference below its own number; the
    // forward row uses 6 for frame 6, so equality is refused too. The row with the key flag on a P
    // frame also clears the reference, which leaves the mismatch between flag and bytes as the
    // reason for refusal.
    const Case cases[] = {
        {"key", key, true},
        {"delta", delta, true},
        {"key with a reference", edit(key, [](EncodedFrame& f) { f.reference_frame_number = 4; }), false},
        {"delta without reference", edit(delta, [](EncodedFrame& f) { f.reference_frame_number = 0; }), false},
        {"delta referring forward", edit(delta, [](EncodedFrame& f) { f.reference_frame_number = 6; }), false},
        {"frame number 0", edit(key, [](EncodedFrame& f) { f.frame_number = 0; }), false},
        {"no key frames", edit(key, [](EncodedFrame& f) { f.key_frame_count = 0; }), false},
        {"key flag on a P frame", edit(delta, [](EncodedFrame& f) { f.key = true; f.reference_frame_number = 0; }),
         false},
        {"key without parameter sets", edit(key, [](EncodedFrame& f) { f.bytes = annex_b({make_slice(5, 0, 7)}); }),
         false},
        {"size differs from SPS", edit(key, [](EncodedFrame& f) { f.width = 80; }), false},
        {"odd width", edit(delta, [](EncodedFrame& f) { f.width = 63; }), false},
        {"empty bytes", edit(delta, [](EncodedFrame& f) { f.bytes.clear(); }), false},
    };
    for (const Case& c : cases) EXPECT_EQ(encoded_frame_valid(c.frame), c.expected) << c.name;
}

}  // namespace
}  // namespace qor::video210
