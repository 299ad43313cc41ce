// Any block behind a drop handle: the reader never reads past it and keeps
// its limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "files/drop_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qor::direct::files;
    const DropList list = parse_drop_list({data, size});
    if (list.paths.size() > max_dropped_paths) std::abort();
    for (const auto& path : list.paths) {
        if (path.empty() || path.size() > max_dropped_path_units) std::abort();
    }
    if (list.status == DropList::read && list.paths.empty()) std::abort();
    return 0;
}
