// The bitstream checks against streams nobody here wrote: libx264 clips
// made by h264_fixtures.sh, with ffprobe's stream report and ffmpeg's own
// SPS and slice-header parser as the reference. Runs when VLN_H264_FIXTURES
// names the folder (the ctest entry h264_fixture_checks sets it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "screen/h264_bitstream.h"

namespace qor::video210 {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string folder() {
    const char* env = std::getenv("VLN_H264_FIXTURES");
    return env ? env : "";
}

std::string path_of(const std::string& name) {
    const std::string dir = folder();
    const char separator = dir.find('\\') != std::string::npos ? '\\' : '/';
    return dir + separator + name;
}

Bytes read_bytes(const std::string& name) {
    std::ifstream in(path_of(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> read_lines(const std::string& name) {
    std::ifstream in(path_of(name));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// "key=value" (ffprobe) or "key value" (trace) lines.
std::map<std::string, std::string> read_fields(const std::string& name, char separator) {
    std::map<std::string, std::string> fields;
    for (const std::string& line : read_lines(name)) {
        const auto at = line.find(separator);
        if (at != std::string::npos) fields[line.substr(0, at)] = line.substr(at + 1);
    }
    return fields;
}

int number(const std::map<std::string, std::string>& fields, const std::string& key) {
    const auto it = fields.find(key);
    if (it == fields.end()) ADD_FAILURE() << "no field " << key;
    return it == fields.end() ? -1 : std::stoi(it->second);
}

// Access units of an elementary stream, cut before each delimiter.
std::vector<Bytes> access_units(const Bytes& stream) {
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i + 3 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && (stream[i + 3] & 0x1F) == 9) {
            cuts.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
        }
    }
    std::vector<Bytes> units;
    for (std::size_t k = 0; k < cuts.size(); ++k) {
        const std::size_t end = k + 1 < cuts.size() ? cuts[k + 1] : stream.size();
        units.emplace_back(stream.begin() + static_cast<long>(cuts[k]), stream.begin() + static_cast<long>(end));
    }
    return units;
}

std::vector<NalView> units_of_type(const std::vector<NalView>& nals, int type) {
    std::vector<NalView> out;
    for (const NalView& n : nals) {
        if ((n.data[0] & 0x1F) == type) out.push_back(n);
    }
    return out;
}

// The payload of the first box with this four-character type.
Bytes box_payload(const Bytes& file, const char* type) {
    for (std::size_t i = 4; i + 4 <= file.size(); ++i) {
        if (std::equal(type, type + 4, file.begin() + static_cast<long>(i))) {
            const std::size_t size = (std::size_t{file[i - 4]} << 24) | (std::size_t{file[i - 3]} << 16) |
                                     (std::size_t{file[i - 2]} << 8) | file[i - 1];
            if (size >= 8 && i - 4 + size <= file.size()) {
                return Bytes(file.begin() + static_cast<long>(i + 4), file.begin() + static_cast<long>(i - 4 + size));
            }
        }
    }
    return {};
}

std::uint32_t be32(const Bytes& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

class H264Fixtures : public ::testing::Test {
protected:
    void SetUp() override {
        if (folder().empty()) GTEST_SKIP() << "VLN_H264_FIXTURES not set; the h264_fixture_checks test sets it";
    }
};

const std::map<std::string, int> kProfiles = {{"Constrained Baseline", 66}, {"Baseline", 66}, {"Main", 77},
                                              {"High", 100},          {"High 10", 110},  {"High 4:2:2", 122},
                                              {"High 4:4:4 Predictive", 244}};

TEST_F(H264Fixtures, ParserAgreesWithFfmpegAndRefusesWhatItMust) {
    const auto manifest = read_lines("manifest.txt");
    ASSERT_GE(manifest.size(), 10u);
    for (const std::string& line : manifest) {
        const std::string name = line.substr(0, line.find('\t'));
        const std::string expected = line.substr(line.find('\t') + 1);
        SCOPED_TRACE(name);
        const auto probe = read_fields(name + ".probe", '=');
        const auto sps_trace = read_fields(name + ".sps", ' ');
        const auto aus = access_units(read_bytes(name + ".h264"));
        ASSERT_FALSE(aus.empty());

        const auto nals = split_annex_b(aus.front());
        const auto sps_units = units_of_type(nals, 7);
        ASSERT_EQ(sps_units.size(), 1u);
        std::string error;
        SpsFields fields;
        try {
            fields = read_sps_fields(sps_units[0]);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error.empty() ? "ok" : error, expected);

        // ffprobe's view of the same stream.
        ASSERT_TRUE(kProfiles.count(probe.at("profile"))) << probe.at("profile");
        EXPECT_EQ(kProfiles.at(probe.at("profile")), number(sps_trace, "profile_idc"));
        EXPECT_EQ(number(probe, "level"), number(sps_trace, "level_idc"));
        if (error.empty()) {
            EXPECT_EQ(fields.width, number(probe, "width"));
            EXPECT_EQ(fields.height, number(probe, "height"));
            EXPECT_EQ(static_cast<int>(fields.profile_idc), kProfiles.at(probe.at("profile")));
            EXPECT_EQ(static_cast<int>(fields.level_idc), number(probe, "level"));
            EXPECT_EQ(static_cast<int>(fields.max_num_ref_frames), number(sps_trace, "max_num_ref_frames"));
            EXPECT_EQ(fields.width_in_mbs, number(sps_trace, "pic_width_in_mbs_minus1") + 1);
            EXPECT_EQ(fields.height_in_map_units, number(sps_trace, "pic_height_in_map_units_minus1") + 1);
            EXPECT_EQ(fields.crop_right, sps_trace.count("frame_crop_right_offset")
                                             ? number(sps_trace, "frame_crop_right_offset") : 0);
            EXPECT_EQ(fields.crop_bottom, sps_trace.count("frame_crop_bottom_offset")
                                              ? number(sps_trace, "frame_crop_bottom_offset") : 0);
            EXPECT_EQ(probe.at("pix_fmt"), "yuv420p");
            EXPECT_EQ(probe.at("field_order"), "progressive");
            EXPECT_LE(fields.max_num_ref_frames, 2u);
        } else {
            // Refused streams are refused for a reason ffmpeg sees too.
            const bool outside = probe.at("pix_fmt") != "yuv420p" || probe.at("field_order") != "progressive" ||
                                 number(sps_trace, "max_num_ref_frames") > 2 || number(probe, "width") < 48 ||
                                 number(probe, "height") < 48;
            EXPECT_TRUE(outside) << error;
        }

        // Every access unit, in decoding order, against ffmpeg's slice list.
        const auto slices = read_lines(name + ".slices");
        ASSERT_EQ(slices.size(), aus.size());
        for (std::size_t k = 0; k < aus.size(); ++k) {
            std::istringstream fields_of(slices[k]);
            int nal_type = 0, slice_type = 0;
            fields_of >> nal_type >> slice_type;
            const bool idr = nal_type == 5;
            const bool b_slice = slice_type % 5 == 1;
            const AccessUnitInfo info = analyse_access_unit(aus[k]);
            const bool carries_sps = !units_of_type(split_annex_b(aus[k]), 7).empty();
            EXPECT_EQ(info.valid, !carries_sps || error.empty()) << "unit " << k;
            if (info.valid) {
                EXPECT_EQ(info.idr, idr) << "unit " << k;
                EXPECT_EQ(info.has_sps, carries_sps) << "unit " << k;
            }
            const bool baseline_expected = !b_slice && (!carries_sps || number(sps_trace, "profile_idc") == 66);
            EXPECT_EQ(baseline_ip_only(aus[k]), baseline_expected) << "unit " << k << " slice_type " << slice_type;
        }

        // Accepted Baseline streams pass the final frame check as the encoder
        // would hand them out.
        if (error.empty() && fields.profile_idc == 66) {
            std::uint32_t keys = 0, previous = 0;
            for (std::size_t k = 0; k < aus.size(); ++k) {
                const AccessUnitInfo info = analyse_access_unit(aus[k]);
                EncodedFrame frame;
                frame.bytes = to_annex_b(aus[k]);
                frame.width = static_cast<std::uint32_t>(fields.width);
                frame.height = static_cast<std::uint32_t>(fields.height);
                frame.frame_number = static_cast<std::uint32_t>(k + 1);
                frame.key = info.idr;
                keys += info.idr ? 1 : 0;
                frame.key_frame_count = keys;
                frame.reference_frame_number = info.idr ? 0 : previous;
                EXPECT_TRUE(encoded_frame_valid(frame)) << "unit " << k;
                previous = frame.frame_number;
            }
        }
    }
}

TEST_F(H264Fixtures, Mp4ConfigurationRecordAndSamples) {
    for (const std::string name : {"baseline", "high_bframes"}) {
        SCOPED_TRACE(name);
        const Bytes mp4 = read_bytes(name + ".mp4");
        const Bytes avcc = box_payload(mp4, "avcC");
        ASSERT_FALSE(avcc.empty());
        const auto raw_aus = access_units(read_bytes(name + ".h264"));
        const auto first = split_annex_b(raw_aus.front());
        const NalView sps = units_of_type(first, 7).at(0);
        const NalView pps = units_of_type(first, 8).at(0);
        Bytes expected;
        append_nal(expected, sps);
        append_nal(expected, pps);
        EXPECT_EQ(avc_header_to_annex_b(avcc), expected);

        // Samples: sizes from stsz, laid out from the first chunk offset.
        const Bytes stsz = box_payload(mp4, "stsz");
        const Bytes stco = box_payload(mp4, "stco");
        ASSERT_GE(stsz.size(), 12u);
        ASSERT_GE(stco.size(), 12u);
        const std::uint32_t count = be32(stsz, 8);
        ASSERT_EQ(count, raw_aus.size());
        ASSERT_EQ(be32(stco, 4), 1u) << "one chunk expected";
        std::size_t at = be32(stco, 8);
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::uint32_t size = be32(stsz, 12 + 4 * k);
            ASSERT_LE(at + size, mp4.size());
            const Bytes sample(mp4.begin() + static_cast<long>(at), mp4.begin() + static_cast<long>(at + size));
            at += size;
            const Bytes annex_b = to_annex_b(sample);
            // The slice units are the same bytes as in the elementary stream.
            for (int type : {1, 5}) {
                const auto a = units_of_type(split_annex_b(annex_b), type);
                const auto b = units_of_type(split_annex_b(raw_aus[k]), type);
                ASSERT_EQ(a.size(), b.size()) << "sample " << k;
                for (std::size_t i = 0; i < a.size(); ++i) {
                    EXPECT_EQ(Bytes(a[i].data, a[i].data + a[i].size), Bytes(b[i].data, b[i].data + b[i].size));
                }
            }
            EXPECT_EQ(analyse_access_unit(annex_b).valid, true) << "sample " << k;
        }
    }
}

}  // namespace
}  // namespace qor::video210
