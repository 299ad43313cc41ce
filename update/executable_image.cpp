#include "update/executable_image.h"

#include "update/update_failure.h"
#include "update/update_roles.h"

namespace vlupdate::core220 {

namespace {

std::uint32_t u32_at(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t u16_at(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kExecutableImage = 0x0002;
constexpr std::uint16_t kDll = 0x2000;
constexpr std::uint16_t kPe32Plus = 0x20B;

}  // namespace

void require_executable_image(const std::uint8_t* bytes, std::size_t size) {
    const auto refuse_unless = [](bool ok) { require_text(ok, kValidationFailed); };
    refuse_unless(size >= 65536 && bytes[0] == 'M' && bytes[1] == 'Z');
    const std::uint32_t e = u32_at(bytes + 60);
    // The signature, the file header and the optional header's magic lie
    // within the first 112 bytes after e.
    refuse_unless(e < size && size - e > 112);
    const std::uint8_t* pe = bytes + e;
    refuse_unless(pe[0] == 'P' && pe[1] == 'E' && pe[2] == 0 && pe[3] == 0);
    refuse_unless(u16_at(pe + 4) == kMachineAmd64);
    const std::uint16_t characteristics = u16_at(pe + 22);
    refuse_unless((characteristics & kExecutableImage) != 0 && (characteristics & kDll) == 0);
    refuse_unless(u16_at(pe + 24) == kPe32Plus);
}

void check_fixed_file_version(const std::uint8_t* block, std::size_t size, std::string_view version) {
    require(block != nullptr && size >= 52 && u32_at(block) == 0xFEEF04BD, 13);
    const Version v = parse_version(version);
    require(v.major <= 0xFFFF && v.minor <= 0xFFFF && v.patch <= 0xFFFF, 13);
    const std::uint32_t file_ms = u32_at(block + 8);
    const std::uint32_t file_ls = u32_at(block + 12);
    require(file_ms == (v.major << 16 | v.minor) && file_ls == v.patch << 16, 13);
}

}  // namespace vlupdate::core220
