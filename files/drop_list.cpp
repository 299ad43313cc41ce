#include "files/drop_list.h"

namespace qor::direct::files {
namespace {

std::uint32_t read_u32(std::span<const std::uint8_t> block, std::size_t at) {
    return static_cast<std::uint32_t>(block[at]) | static_cast<std::uint32_t>(block[at + 1]) << 8 |
           static_cast<std::uint32_t>(block[at + 2]) << 16 | static_cast<std::uint32_t>(block[at + 3]) << 24;
}

}  // namespace

DropList parse_drop_list(std::span<const std::uint8_t> block) {
    DropList out;
    if (block.size() < min_drop_block || block.size() > max_drop_block) return out;
    const std::uint32_t offset = read_u32(block, 0);
    if (read_u32(block, 16) == 0) return out;
    if (offset < 20 || offset % 2 != 0 || offset > block.size() - 4) return out;

    std::size_t at = offset;
    const auto unit_left = [&] { return block.size() - at >= 2; };
    const auto next_unit = [&] {
        const char16_t unit = static_cast<char16_t>(block[at] | block[at + 1] << 8);
        at += 2;
        return unit;
    };
    while (unit_left()) {
        const char16_t first = next_unit();
        if (first == 0) {
            if (!out.paths.empty()) out.status = DropList::read;
            return out;
        }
        if (out.paths.size() == max_dropped_paths) {
            out.status = DropList::too_many;
            return out;
        }
        std::u16string name(1, first);
        for (;;) {
            if (!unit_left()) {
                out.status = DropList::malformed;  // the block ends inside a name
                return out;
            }
            const char16_t unit = next_unit();
            if (unit == 0) break;
            if (name.size() == max_dropped_path_units) {
                out.status = DropList::too_long;
                return out;
            }
            name.push_back(unit);
        }
        out.paths.push_back(std::move(name));
    }
    out.status = DropList::malformed;
    return out;
}

}  // namespace qor::direct::files
