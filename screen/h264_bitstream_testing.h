// Builders of small H.264 parameter sets and slices for the bitstream and
// encoder tests.
#pragma once

#include <cstdint>
#include <vector>

namespace qor::video210::testing {

// Writes bits most significant first, with Exp-Golomb codes.
class BitWriter {
public:
    void bit(std::uint32_t b);
    void bits(std::uint64_t value, int count);
    void ue(std::uint64_t value);
    void se(std::int64_t value);
    // rbsp_stop_one_bit and alignment zeros.
    void trailing();
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    int used_ = 8;
};

struct SpsSpec {
    std::uint32_t profile = 66;
    std::uint32_t constraints = 0xC0;
    std::uint32_t level = 30;
    std::uint64_t sps_id = 0;
    std::uint64_t chroma_format = 1;
    std::uint32_t separate_planes = 0;
    std::uint64_t bit_depth_luma = 0;
    std::uint64_t bit_depth_chroma = 0;
    bool scaling_lists = false;
    std::int64_t scaling_delta = 0;  // the first delta of every list; the rest are 0
    std::uint64_t log2_max_frame_num_minus4 = 0;
    std::uint64_t poc_type = 0;
    std::uint64_t poc_lsb_minus4 = 2;
    std::int64_t poc_offset_non_ref = 0;
    std::uint64_t poc_cycle = 0;
    std::uint64_t max_refs = 1;
    std::uint64_t width_mbs = 4;  // 64x48 by default
    std::uint64_t height_map_units = 3;
    std::uint32_t frame_mbs_only = 1;
    bool crop = false;
    std::uint64_t crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;
};

// The NAL unit (header byte 0x67) before emulation prevention.
std::vector<std::uint8_t> make_unescaped_sps(const SpsSpec& spec);
std::vector<std::uint8_t> make_sps(const SpsSpec& spec);

// A slice NAL (nal_unit_type 1 or 5) with first_mb_in_slice and slice_type,
// a few more header bits and some payload.
std::vector<std::uint8_t> make_slice(int nal_type, std::uint64_t first_mb, std::uint64_t slice_type);

// Inserts emulation-prevention bytes after the NAL header.
std::vector<std::uint8_t> escape(const std::vector<std::uint8_t>& nal);

}  // namespace qor::video210::testing
