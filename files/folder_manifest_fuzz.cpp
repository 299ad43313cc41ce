// A received manifest never crashes the reader; what it accepts is within
// every limit, writes back to a text it accepts again with the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "files/folder_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qor::direct::files;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    FolderManifest manifest;
    if (!parse_folder_manifest(text, manifest, compare_paths_upper_ordinal)) return 0;
    if (manifest.files > max_folder_files || manifest.folders > max_folder_folders ||
        manifest.total > max_folder_bytes || manifest.entries.size() > max_folder_entries) {
        std::abort();
    }
    FolderManifest again;
    if (!parse_folder_manifest(build_folder_manifest(manifest), again, compare_paths_upper_ordinal)) std::abort();
    if (again.entries != manifest.entries || again.root != manifest.root) std::abort();
    return 0;
}
