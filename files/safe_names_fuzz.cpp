// The three name checks never crash, and each stricter check implies the
// looser one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "files/safe_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qor::direct::files;
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const bool file = safe_file_name(name);
    if (safe_path_name(name) && !file) std::abort();
    if (is_displayable_name(name) && !file) std::abort();
    if (status_display_name(name).empty()) std::abort();
    return 0;
}
