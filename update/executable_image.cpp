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

Version fixed_file_version(const std::uint8_t* block, std::size_t size) {
    require(block != nullptr && size >= 52 && u32_at(block) == 0xFEEF04BD, 13);
    const std::uint32_t file_ms = u32_at(block + 8);
    const std::uint32_t file_ls = u32_at(block + 12);
    require((file_ls & 0xFFFF) == 0, 13);
    return Version{file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16};
}

Version resource_file_version(const std::uint8_t* resource, std::size_t size) {
    // wLength, wValueLength, wType, then the key's 16 UTF-16 units with its
    // terminator: the fixed block starts at 38 rounded up to 40.
    constexpr std::string_view key = "VS_VERSION_INFO";
    constexpr std::size_t block_at = 40;
    require(resource != nullptr && size >= block_at, 13);
    const std::size_t length = u16_at(resource);
    const std::size_t value_length = u16_at(resource + 2);
    require(length <= size && value_length >= 52 && block_at + value_length <= length, 13);
    for (std::size_t i = 0; i <= key.size(); ++i) {
        const std::uint16_t unit = i < key.size() ? static_cast<std::uint8_t>(key[i]) : 0;
        require(u16_at(resource + 6 + 2 * i) == unit, 13);
    }
    return fixed_file_version(resource + block_at, value_length);
}

void check_fixed_file_version(const std::uint8_t* block, std::size_t size, std::string_view version) {
    const Version expected = parse_version(version);
    require(fixed_file_version(block, size) == expected, 13);
}

}  // namespace vlupdate::core220
