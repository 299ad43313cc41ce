// Byte-level tools of the H.264 encoder: every access unit is rewritten into
// Annex-B with 4-byte start codes and checked before it leaves the host.
// Pure functions over bytes; errors are std::runtime_error with short
// internal texts that the encoder turns into its own failure path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "screen/video_types.h"

namespace qor::video210 {

inline constexpr std::size_t kMaxNalUnits = 256;
inline constexpr std::size_t kMaxParameterSetBytes = 65536;

// Points into the caller's buffer, starting at the NAL header byte.
struct NalView {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

struct AccessUnitInfo {
    bool idr = false;
    bool has_sps = false;
    bool has_pps = false;
    std::int32_t width = 0;  // display size of the SPS; 0 without one
    std::int32_t height = 0;
    bool valid = false;
};

std::vector<NalView> split_annex_b(const std::uint8_t* data, std::size_t size);
inline std::vector<NalView> split_annex_b(const std::vector<std::uint8_t>& bytes) {
    return split_annex_b(bytes.data(), bytes.size());
}

void append_nal(std::vector<std::uint8_t>& output, NalView nal);

// Start-code or 4-byte length-prefixed input to canonical Annex-B.
std::vector<std::uint8_t> to_annex_b(const std::uint8_t* data, std::size_t size);
inline std::vector<std::uint8_t> to_annex_b(const std::vector<std::uint8_t>& bytes) {
    return to_annex_b(bytes.data(), bytes.size());
}

// An AVC decoder configuration record (or Annex-B) to Annex-B SPS and PPS
// units; empty for an empty header or one above 65536 bytes.
std::vector<std::uint8_t> avc_header_to_annex_b(const std::uint8_t* data, std::size_t size);
inline std::vector<std::uint8_t> avc_header_to_annex_b(const std::vector<std::uint8_t>& bytes) {
    return avc_header_to_annex_b(bytes.data(), bytes.size());
}

AccessUnitInfo analyse_access_unit(const std::uint8_t* data, std::size_t size) noexcept;
inline AccessUnitInfo analyse_access_unit(const std::vector<std::uint8_t>& bytes) noexcept {
    return analyse_access_unit(bytes.data(), bytes.size());
}

// The SPS fields read up to the cropping offsets.
struct SpsFields {
    std::uint32_t profile_idc = 0;
    std::uint32_t level_idc = 0;
    std::uint32_t chroma_format_idc = 1;  // 4:2:0 unless a high profile says otherwise
    std::uint32_t max_num_ref_frames = 0;
    std::int32_t width_in_mbs = 0;
    std::int32_t height_in_map_units = 0;
    std::int32_t crop_right = 0;  // in the SPS's units (2 pixels for 4:2:0 frames)
    std::int32_t crop_bottom = 0;
    std::int32_t width = 0;  // display size
    std::int32_t height = 0;
};

// The fields of an 8-bit 4:2:0 progressive SPS of a supported size; throws
// for anything else.
SpsFields read_sps_fields(NalView sps);

// (width, height) of read_sps_fields.
std::pair<std::int32_t, std::int32_t> parse_sps_display_size(NalView sps);

// Baseline SPS and only I and P slices (IDR slices only I).
bool baseline_ip_only(const std::uint8_t* data, std::size_t size) noexcept;
inline bool baseline_ip_only(const std::vector<std::uint8_t>& bytes) noexcept {
    return baseline_ip_only(bytes.data(), bytes.size());
}

bool encoded_frame_valid(const EncodedFrame& frame) noexcept;

}  // namespace qor::video210
