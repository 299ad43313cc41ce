// The bitstream parsers on arbitrary bytes: nothing may crash, and what
// to_annex_b produces is canonical: within the bound, 4-byte start codes,
// stable under further passes, and read the same by the checks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "screen/h264_bitstream.h"

using namespace qor::video210;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const NalView whole{data, size};
    const bool annex_b_input = size >= 3 && data[0] == 0 && data[1] == 0 &&
                               (data[2] == 1 || (size >= 4 && data[2] == 0 && data[3] == 1));
    try {
        const auto [w, h] = parse_sps_display_size(whole);
        if (!video_size_supported(w, h)) std::abort();
    } catch (const std::runtime_error&) {
    }
    try {
        const std::vector<std::uint8_t> header = avc_header_to_annex_b(data, size);
        if (header.size() > kMaxAccessUnitBytes) std::abort();
    } catch (const std::runtime_error&) {
    }
    const AccessUnitInfo raw_info = analyse_access_unit(data, size);
    const bool raw_baseline = baseline_ip_only(data, size);
    std::vector<std::uint8_t> unit;
    try {
        unit = to_annex_b(data, size);
    } catch (const std::runtime_error&) {
        // Both checks split the input themselves: a pass means Annex-B that
        // to_annex_b would have taken too.
        if ((raw_info.valid || raw_baseline) && annex_b_input) std::abort();
        return 0;
    }
    if (unit.empty() || unit.size() > kMaxAccessUnitBytes) std::abort();
    if (unit[0] != 0 || unit[1] != 0 || unit[2] != 0 || unit[3] != 1) std::abort();
    // A length-prefixed NAL may hide a start code (invalid H.264, but bytes
    // are bytes); the checks read the re-split form, as a decoder would, and
    // from there on the form is stable.
    try {
        const std::vector<std::uint8_t> again = to_annex_b(unit);
        if (to_annex_b(again) != again) std::abort();
        if (annex_b_input && again != unit) std::abort();
    } catch (const std::runtime_error&) {
        // Annex-B input split once already; its canonical form must split again.
        if (annex_b_input) std::abort();
    }
    const AccessUnitInfo info = analyse_access_unit(unit);
    if (info.valid && !info.idr && info.has_sps && (info.width == 0 || info.height == 0)) std::abort();
    // Annex-B input: the canonical form carries the same units, so the
    // checks agree on it.
    if (annex_b_input) {
        if (info.valid != raw_info.valid || info.idr != raw_info.idr || info.width != raw_info.width) std::abort();
        if (baseline_ip_only(unit) != raw_baseline) std::abort();
    }
    if (info.valid) {
        EncodedFrame frame;
        frame.bytes = unit;
        frame.width = static_cast<std::uint32_t>(info.width);
        frame.height = static_cast<std::uint32_t>(info.height);
        frame.frame_number = 2;
        frame.key_frame_count = 1;
        frame.key = info.idr;
        frame.reference_frame_number = info.idr ? 0 : 1;
        if (encoded_frame_valid(frame) && info.idr && (!info.has_sps || !info.has_pps)) std::abort();
    }
    return 0;
}
