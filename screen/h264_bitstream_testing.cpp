#include "screen/h264_bitstream_testing.h"

namespace qor::video210::testing {

void BitWriter::bit(std::uint32_t b) {
    if (used_ == 8) {
        bytes_.push_back(0);
        used_ = 0;
    }
    if (b != 0) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> used_);
    ++used_;
}

void BitWriter::bits(std::uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bit(static_cast<std::uint32_t>((value >> i) & 1u));
}

void BitWriter::ue(std::uint64_t value) {
    const std::uint64_t code = value + 1;
    int length = 0;
    while ((code >> (length + 1)) != 0) ++length;
    bits(0, length);
    bits(code, length + 1);
}

void BitWriter::se(std::int64_t value) {
    ue(value > 0 ? static_cast<std::uint64_t>(2 * value - 1) : static_cast<std::uint64_t>(-2 * value));
}

void BitWriter::trailing() {
    bit(1);
    while (used_ != 8) bit(0);
}

std::vector<std::uint8_t> make_unescaped_sps(const SpsSpec& s) {
    BitWriter w;
    w.bits(0x67, 8);
    w.bits(s.profile, 8);
    w.bits(s.constraints, 8);
    w.bits(s.level, 8);
    w.ue(s.sps_id);
    const bool high = s.profile == 100 || s.profile == 110 || s.profile == 122 || s.profile == 244 ||
                      s.profile == 44 || s.profile == 83 || s.profile == 86 || s.profile == 118 ||
                      s.profile == 128 || s.profile == 138 || s.profile == 139 || s.profile == 134 ||
                      s.profile == 135;
    if (high) {
        w.ue(s.chroma_format);
        if (s.chroma_format == 3) w.bit(s.separate_planes);
        w.ue(s.bit_depth_luma);
        w.ue(s.bit_depth_chroma);
        w.bit(0);
        w.bit(s.scaling_lists ? 1 : 0);
        if (s.scaling_lists) {
            const int lists = s.chroma_format == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i) {
                w.bit(1);
                const int entries = i < 6 ? 16 : 64;
                for (int j = 0; j < entries; ++j) w.se(j == 0 ? s.scaling_delta : 0);
            }
        }
    }
    w.ue(s.log2_max_frame_num_minus4);
    w.ue(s.poc_type);
    if (s.poc_type == 0) {
        w.ue(s.poc_lsb_minus4);
    } else if (s.poc_type == 1) {
        w.bit(0);
        w.se(s.poc_offset_non_ref);
        w.se(-3);
        w.ue(s.poc_cycle);
        for (std::uint64_t i = 0; i < s.poc_cycle; ++i) w.se(static_cast<std::int64_t>(i % 7) - 3);
    }
    w.ue(s.max_refs);
    w.bit(0);
    w.ue(s.width_mbs - 1);
    w.ue(s.height_map_units - 1);
    w.bit(s.frame_mbs_only);
    if (s.frame_mbs_only == 0) w.bit(0);
    w.bit(1);
    w.bit(s.crop ? 1 : 0);
    if (s.crop) {
        w.ue(s.crop_left);
        w.ue(s.crop_right);
        w.ue(s.crop_top);
        w.ue(s.crop_bottom);
    }
    w.bit(0);  // vui_parameters_present_flag
    w.trailing();
    return w.bytes();
}

std::vector<std::uint8_t> make_sps(const SpsSpec& spec) { return escape(make_unescaped_sps(spec)); }

std::vector<std::uint8_t> make_slice(int nal_type, std::uint64_t first_mb, std::uint64_t slice_type) {
    BitWriter w;
    w.bits(nal_type == 5 ? 0x65 : 0x41, 8);
    w.ue(first_mb);
    w.ue(slice_type);
    w.ue(0);        // pic_parameter_set_id
    w.bits(0, 4);   // frame_num
    if (nal_type == 5) w.ue(0);
    w.bits(0x5A5A, 16);
    w.trailing();
    return escape(w.bytes());
}

std::vector<std::uint8_t> escape(const std::vector<std::uint8_t>& nal) {
    std::vector<std::uint8_t> out;
    int zeros = 0;
    for (std::size_t i = 0; i < nal.size(); ++i) {
        const std::uint8_t b = nal[i];
        if (i > 0 && zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = (i > 0 && b == 0) ? zeros + 1 : 0;
    }
    return out;
}

}  // namespace qor::video210::testing
