#include "screen/h264_bitstream.h"

#include <algorithm>
#include <stdexcept>

namespace qor::video210 {
namespace {

[[noreturn]] void fail(const char* text) { throw std::runtime_error(text); }

bool long_start_code_at(const std::uint8_t* data, std::size_t size, std::size_t pos) noexcept {
    return size - pos >= 4 && data[pos] == 0 && data[pos + 1] == 0 && data[pos + 2] == 0 && data[pos + 3] == 1;
}

bool short_start_code_at(const std::uint8_t* data, std::size_t size, std::size_t pos) noexcept {
    return size - pos >= 3 && data[pos] == 0 && data[pos + 1] == 0 && data[pos + 2] == 1;
}

// Index of the next 00 00 01 at or after from, or size. A long start code
// shows up one byte later; its leading zero is trimmed with the unit's tail.
std::size_t find_short_start_code(const std::uint8_t* data, std::size_t size, std::size_t from) noexcept {
    std::size_t i = from;
    while (size - i >= 3) {
        if (data[i + 2] > 1) {
            i += 3;
        } else if (data[i + 2] == 1 && data[i + 1] == 0 && data[i] == 0) {
            return i;
        } else {
            ++i;
        }
    }
    return size;
}

std::uint32_t read_be32(const std::uint8_t* p) noexcept {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Reads the unescaped SPS payload; every shortfall is "SPS bit limit".
class SpsReader {
public:
    explicit SpsReader(std::vector<std::uint8_t> rbsp) : rbsp_(std::move(rbsp)) {}

    std::uint32_t bits(int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) value = (value << 1) | bit();
        return value;
    }
    std::uint32_t bit() {
        if (position_ >= rbsp_.size() * 8) fail("SPS bit limit");
        const std::uint8_t byte = rbsp_[position_ / 8];
        const std::uint32_t value = (byte >> (7 - position_ % 8)) & 1u;
        ++position_;
        return value;
    }
    std::int64_t ue() {
        int zeros = 0;
        while (bit() == 0) {
            if (++zeros > 24) fail("SPS integer limit");
        }
        return (std::int64_t{1} << zeros) - 1 + bits(zeros);
    }
    std::int64_t se() {
        const std::int64_t k = ue();
        return (k % 2 != 0) ? (k + 1) / 2 : -(k / 2);
    }

private:
    std::vector<std::uint8_t> rbsp_;
    std::size_t position_ = 0;
};

std::vector<std::uint8_t> unescape_sps(NalView sps) {
    std::vector<std::uint8_t> out;
    out.reserve(sps.size);
    int zeros = 0;
    for (std::size_t i = 1; i < sps.size; ++i) {
        const std::uint8_t b = sps.data[i];
        if (zeros >= 2 && b == 3) {
            if (i + 1 == sps.size || sps.data[i + 1] > 3) fail("SPS escape");
            zeros = 0;
            continue;
        }
        out.push_back(b);
        zeros = (b == 0) ? zeros + 1 : 0;
    }
    return out;
}

bool is_high_profile(std::uint32_t profile) noexcept {
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
        return true;
    default:
        return false;
    }
}

void skip_scaling_list(SpsReader& reader, int entries) {
    std::int64_t last = 8;
    std::int64_t next = 8;
    for (int j = 0; j < entries; ++j) {
        if (next != 0) {
            const std::int64_t delta = reader.se();
            if (delta < -128 || delta > 127) fail("SPS scaling");
            next = (last + delta + 256) % 256;
        }
        if (next != 0) last = next;
    }
}

// Reads the first bits of a slice NAL within a small window, dropping
// emulation-prevention bytes as it goes. Any malformation is a plain false.
class SliceHeaderReader {
public:
    SliceHeaderReader(const std::uint8_t* data, std::size_t begin, std::size_t end) noexcept
        : data_(data), position_(begin), end_(end) {}

    bool ue(std::uint32_t& value) noexcept {
        int zeros = 0;
        std::uint32_t b = 0;
        for (;;) {
            if (!bit(b)) return false;
            if (b != 0) break;
            if (++zeros > 24) return false;
        }
        std::uint32_t suffix = 0;
        for (int i = 0; i < zeros; ++i) {
            if (!bit(b)) return false;
            suffix = (suffix << 1) | b;
        }
        value = ((std::uint32_t{1} << zeros) - 1) + suffix;
        return true;
    }

private:
    bool bit(std::uint32_t& value) noexcept {
        if (bits_left_ == 0) {
            if (!next_byte()) return false;
            bits_left_ = 8;
        }
        --bits_left_;
        value = (current_ >> bits_left_) & 1u;
        return true;
    }
    bool next_byte() noexcept {
        if (position_ >= end_) return false;
        std::uint8_t b = data_[position_];
        if (zeros_ == 2 && b == 3) {
            if (position_ + 1 >= end_ || data_[position_ + 1] > 3) return false;
            ++position_;
            zeros_ = 0;
            b = data_[position_];
        }
        ++position_;
        zeros_ = (b == 0) ? std::min(zeros_ + 1, 2) : 0;
        current_ = b;
        return true;
    }

    const std::uint8_t* data_;
    std::size_t position_;
    std::size_t end_;
    std::uint8_t current_ = 0;
    int bits_left_ = 0;
    int zeros_ = 0;
};

// Slices may carry a longer header, but type and first macroblock come first.
constexpr std::size_t kSliceHeaderWindow = 33;

bool slice_is_i_or_p(NalView nal) noexcept {
    if (nal.size < 2 || nal.size > kMaxAccessUnitBytes || (nal.data[0] & 0x80) != 0) return false;
    SliceHeaderReader reader(nal.data, 1, std::min(nal.size, kSliceHeaderWindow));
    std::uint32_t first_mb = 0;
    std::uint32_t slice_type = 0;
    if (!reader.ue(first_mb) || !reader.ue(slice_type)) return false;
    if (first_mb > 65535 || slice_type >= 10) return false;
    const std::uint32_t kind = slice_type % 5;
    if (kind != 0 && kind != 2) return false;
    if ((nal.data[0] & 0x1F) == 5 && kind != 2) return false;
    return true;
}

}  // namespace

std::vector<NalView> split_annex_b(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > kMaxAccessUnitBytes || data == nullptr) fail("Video packet limit");
    std::vector<NalView> units;
    std::size_t pos = 0;
    while (pos < size) {
        std::size_t begin;
        if (long_start_code_at(data, size, pos)) {
            begin = pos + 4;
        } else if (short_start_code_at(data, size, pos)) {
            begin = pos + 3;
        } else {
            fail("Video start code");
        }
        const std::size_t next = find_short_start_code(data, size, begin);
        std::size_t end = next;
        while (end > begin && data[end - 1] == 0) --end;
        if (end == begin || units.size() == kMaxNalUnits) fail("Video NAL limit");
        units.push_back(NalView{data + begin, end - begin});
        pos = next;
    }
    return units;
}

void append_nal(std::vector<std::uint8_t>& output, NalView nal) {
    if (nal.size == 0 || nal.size > kMaxAccessUnitBytes || output.size() > kMaxAccessUnitBytes ||
        kMaxAccessUnitBytes - output.size() < 4 + nal.size) {
        fail("Video canonical size");
    }
    static constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};
    output.insert(output.end(), kStartCode, kStartCode + 4);
    output.insert(output.end(), nal.data, nal.data + nal.size);
}

std::vector<std::uint8_t> to_annex_b(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || data == nullptr) fail("Video canonical source");
    std::vector<std::uint8_t> out;
    if (short_start_code_at(data, size, 0) || long_start_code_at(data, size, 0)) {
        const auto units = split_annex_b(data, size);
        out.reserve(std::min(kMaxAccessUnitBytes, size + units.size()));
        for (const NalView& unit : units) append_nal(out, unit);
        return out;
    }
    if (size > kMaxAccessUnitBytes) fail("Video canonical source");
    out.reserve(size);
    std::size_t pos = 0;
    std::size_t lengths = 0;
    while (pos < size) {
        if (size - pos < 4 || lengths == kMaxNalUnits) fail("Video length prefix");
        const std::uint32_t length = read_be32(data + pos);
        pos += 4;
        ++lengths;
        if (length == 0 || length > size - pos) fail("Video length size");
        append_nal(out, NalView{data + pos, length});
        pos += length;
    }
    return out;
}

std::vector<std::uint8_t> avc_header_to_annex_b(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > kMaxSequenceHeaderBytes || data == nullptr) return {};
    if (data[0] != 1) return to_annex_b(data, size);

    if (size < 7 || (data[4] & 3) != 3) fail("Video AVC header");
    std::vector<std::uint8_t> out;
    std::size_t pos = 6;
    auto read_units = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            if (size - pos < 2) fail("Video AVC length");
            const std::size_t length = (std::size_t{data[pos]} << 8) | data[pos + 1];
            pos += 2;
            if (length == 0 || length > size - pos) fail("Video AVC size");
            append_nal(out, NalView{data + pos, length});
            pos += length;
        }
    };
    const std::size_t sps_count = data[5] & 0x1F;
    if (sps_count < 1 || sps_count > 16) fail("Video AVC SPS");
    read_units(sps_count);
    if (pos >= size) fail("Video AVC PPS");
    const std::size_t pps_count = data[pos++];
    if (pps_count < 1 || pps_count > 32) fail("Video AVC PPS count");
    read_units(pps_count);
    return out;
}

std::pair<std::int32_t, std::int32_t> parse_sps_display_size(NalView sps) {
    const SpsFields fields = read_sps_fields(sps);
    return {fields.width, fields.height};
}

SpsFields read_sps_fields(NalView sps) {
    if (sps.data == nullptr || sps.size < 2 || sps.size > kMaxParameterSetBytes) fail("SPS limit");
    SpsReader r(unescape_sps(sps));

    SpsFields fields;
    const std::uint32_t profile = r.bits(8);
    r.bits(8);  // constraint flags
    fields.profile_idc = profile;
    fields.level_idc = r.bits(8);
    if (r.ue() > 31) fail("SPS id");

    if (is_high_profile(profile)) {
        const std::int64_t chroma_format = r.ue();
        if (chroma_format > 3) fail("SPS chroma");
        std::uint32_t separate_planes = 0;
        if (chroma_format == 3) separate_planes = r.bit();
        const std::int64_t luma_depth = r.ue();
        const std::int64_t chroma_depth = r.ue();
        if (luma_depth != 0 || chroma_depth != 0) fail("SPS bit depth");
        r.bit();  // qpprime_y_zero_transform_bypass_flag
        if (r.bit() != 0) {
            const int lists = (chroma_format == 3) ? 12 : 8;
            for (int i = 0; i < lists; ++i) {
                if (r.bit() != 0) skip_scaling_list(r, i < 6 ? 16 : 64);
            }
        }
        fields.chroma_format_idc = static_cast<std::uint32_t>(chroma_format);
        if (chroma_format != 1 || separate_planes != 0) fail("SPS requires 420");
    } else if (profile != 66 && profile != 77 && profile != 88) {
        fail("SPS profile");
    }

    if (r.ue() > 12) fail("SPS frame number");
    const std::int64_t poc_type = r.ue();
    if (poc_type == 0) {
        if (r.ue() > 12) fail("SPS POC");
    } else if (poc_type == 1) {
        r.bit();
        r.se();
        r.se();
        const std::int64_t cycle = r.ue();
        if (cycle > 255) fail("SPS POC count");
        for (std::int64_t i = 0; i < cycle; ++i) r.se();
    } else if (poc_type != 2) {
        fail("SPS POC type");
    }

    const std::int64_t references = r.ue();
    if (references > 2) fail("SPS reference count");
    r.bit();  // gaps_in_frame_num_value_allowed_flag
    const std::int64_t width_mbs = r.ue() + 1;
    const std::int64_t height_units = r.ue() + 1;
    if (width_mbs > 256 || height_units > 256) fail("SPS coded size");
    if (r.bit() != 1) fail("SPS interlace unsupported");
    r.bit();  // direct_8x8_inference_flag
    std::int64_t left = 0, right = 0, top = 0, bottom = 0;
    if (r.bit() != 0) {
        left = r.ue();
        right = r.ue();
        top = r.ue();
        bottom = r.ue();
    }

    const std::int64_t crop_x = 2 * right;
    const std::int64_t crop_y = 2 * bottom;
    if (left != 0 || top != 0 || crop_x > 14 || crop_y > 14 || crop_x >= 16 * width_mbs ||
        crop_y >= 16 * height_units) {
        fail("SPS display size");
    }
    const std::int64_t width = 16 * width_mbs - crop_x;
    const std::int64_t height = 16 * height_units - crop_y;
    if (!video_size_supported(width, height)) fail("SPS display size");
    fields.max_num_ref_frames = static_cast<std::uint32_t>(references);
    fields.width_in_mbs = static_cast<std::int32_t>(width_mbs);
    fields.height_in_map_units = static_cast<std::int32_t>(height_units);
    fields.crop_right = static_cast<std::int32_t>(right);
    fields.crop_bottom = static_cast<std::int32_t>(bottom);
    fields.width = static_cast<std::int32_t>(width);
    fields.height = static_cast<std::int32_t>(height);
    return fields;
}

AccessUnitInfo analyse_access_unit(const std::uint8_t* data, std::size_t size) noexcept {
    try {
        AccessUnitInfo info;
        bool idr_slice = false;
        bool other_slice = false;
        for (const NalView& nal : split_annex_b(data, size)) {
            const std::uint8_t header = nal.data[0];
            if ((header & 0x80) != 0) fail("Video forbidden bit");
            switch (header & 0x1F) {
            case 1:
                other_slice = true;
                break;
            case 5:
                idr_slice = true;
                break;
            case 7: {
                const auto [width, height] = parse_sps_display_size(nal);
                if (info.has_sps && (width != info.width || height != info.height)) fail("Video mixed geometry");
                info.width = width;
                info.height = height;
                info.has_sps = true;
                break;
            }
            case 8:
                if (nal.size < 2 || nal.size > kMaxParameterSetBytes) fail("Video PPS size");
                info.has_pps = true;
                break;
            case 6: case 9: case 10: case 11: case 12:
                break;
            default:
                fail("Video NAL kind");
            }
        }
        info.idr = idr_slice;
        info.valid = (idr_slice || other_slice) && !(idr_slice && other_slice);
        return info;
    } catch (...) {
        return AccessUnitInfo{};
    }
}

bool baseline_ip_only(const std::uint8_t* data, std::size_t size) noexcept {
    try {
        bool checked_slice = false;
        for (const NalView& nal : split_annex_b(data, size)) {
            const int type = nal.data[0] & 0x1F;
            if (type == 7) {
                if (nal.size < 4 || nal.data[1] != 66) return false;
            } else if (type == 1 || type == 5) {
                if (!slice_is_i_or_p(nal)) return false;
                checked_slice = true;
            }
        }
        return checked_slice;
    } catch (...) {
        return false;
    }
}

bool encoded_frame_valid(const EncodedFrame& frame) noexcept {
    if (!video_size_supported(frame.width, frame.height)) return false;
    if (frame.frame_number == 0 || frame.key_frame_count == 0) return false;
    if (frame.bytes.empty() || frame.bytes.size() > kMaxAccessUnitBytes) return false;
    if (frame.key) {
        if (frame.reference_frame_number != 0) return false;
    } else if (frame.reference_frame_number == 0 || frame.reference_frame_number >= frame.frame_number) {
        return false;
    }
    const AccessUnitInfo info = analyse_access_unit(frame.bytes);
    if (!info.valid || info.idr != frame.key) return false;
    if (frame.key && (!info.has_sps || !info.has_pps)) return false;
    if (info.has_sps && (static_cast<std::uint32_t>(info.width) != frame.width ||
                         static_cast<std::uint32_t>(info.height) != frame.height)) {
        return false;
    }
    return true;
}

}  // namespace qor::video210
