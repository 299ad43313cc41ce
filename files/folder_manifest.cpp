#include "files/folder_manifest.h"

#include <cmath>
#include <exception>

#include "files/safe_names.h"
#include "files/transfer_engine.h"
#include "foundation/json.h"

namespace qor::direct::files {
namespace {

bool has_exactly(const Json& value, std::initializer_list<std::string_view> keys) {
    if (!value.is_object() || value.as_object().size() != keys.size()) return false;
    for (std::string_view key : keys) {
        if (!value.contains(key)) return false;
    }
    return true;
}

// A whole number of bytes within 0..64 GiB.
bool read_size(const Json& value, std::uint64_t& size) {
    if (!value.is_number()) return false;
    const double number = value.number_or(-1);
    if (!std::isfinite(number) || number < 0 || number > static_cast<double>(max_folder_bytes)) return false;
    if (std::trunc(number) != number) return false;
    size = static_cast<std::uint64_t>(number);
    return true;
}

bool read_entry(const Json& value, FolderEntry& entry) {
    if (!has_exactly(value, {"path", "directory", "size"})) return false;
    const std::string* path = value.get("path").string_ptr();
    const Json& directory = value.get("directory");
    if (path == nullptr || !directory.is_bool()) return false;
    if (!read_size(value.get("size"), entry.size)) return false;
    entry.path = *path;
    entry.directory = directory.bool_or(false);
    return true;
}

}  // namespace

bool FolderPathSet::insert(std::string_view path) {
    std::u16string units = utf8_to_utf16_units(path);
    if (units.empty()) return false;
    return paths_.insert(std::move(units)).second;
}

bool FolderPathSet::contains(std::string_view path) const {
    const std::u16string units = utf8_to_utf16_units(path);
    return !units.empty() && paths_.find(units) != paths_.end();
}

std::string build_folder_manifest(const FolderManifest& manifest) {
    Json::Elements entries;
    entries.reserve(manifest.entries.size());
    for (const FolderEntry& entry : manifest.entries) {
        entries.push_back(Json{{"path", Json(entry.path)},
                               {"directory", Json(entry.directory)},
                               {"size", Json(static_cast<unsigned long long>(entry.size))}});
    }
    const Json value{{"version", Json(1)}, {"root", Json(manifest.root)}, {"entries", Json(std::move(entries))}};
    return value.dump();
}

bool parse_folder_manifest(std::string_view text, FolderManifest& out, PathCaseCompare compare) {
    if (text.empty() || text.size() > max_folder_manifest_bytes) return false;
    try {
        const Json value = Json::parse(text);
        if (!has_exactly(value, {"version", "root", "entries"})) return false;
        const Json& version = value.get("version");
        if (!version.is_number() || version.number_or(0) != 1) return false;
        const std::string* root = value.get("root").string_ptr();
        const Json& entries = value.get("entries");
        if (root == nullptr || !entries.is_array() || entries.as_array().size() > max_folder_entries) return false;
        FolderManifest read;
        read.root = *root;
        read.entries.reserve(entries.as_array().size());
        for (const Json& element : entries.as_array()) {
            FolderEntry entry;
            if (!read_entry(element, entry)) return false;
            read.entries.push_back(std::move(entry));
        }
        if (!check_folder_manifest_limits(read, compare)) return false;
        out = std::move(read);
        return true;
    } catch (const std::exception&) {
        return false;  // a parse error or no memory
    }
}

bool check_folder_manifest_limits(FolderManifest& manifest, PathCaseCompare compare) {
    manifest.files = 0;
    manifest.folders = 1;
    manifest.total = 0;
    if (!safe_path_name(manifest.root) || manifest.entries.size() > max_folder_entries) return false;
    FolderPathSet seen(compare);
    FolderPathSet directories(compare);
    for (const FolderEntry& entry : manifest.entries) {
        if (!is_valid_relative_path(entry.path) || !seen.insert(entry.path)) return false;
        const std::string_view parent = parent_relative_path(entry.path);
        if (!parent.empty() && !directories.contains(parent)) return false;
        if (entry.directory) {
            if (entry.size != 0 || ++manifest.folders > max_folder_folders) return false;
            directories.insert(entry.path);
        } else {
            if (++manifest.files > max_folder_files || entry.size > max_folder_bytes) return false;
            if (entry.size > max_folder_bytes - manifest.total) return false;
            manifest.total += entry.size;
        }
    }
    return true;
}

bool is_valid_relative_path(std::string_view path) noexcept {
    if (path.empty() || path.size() > max_relative_path_bytes) return false;
    if (path.front() == '/' || path.back() == '/') return false;
    if (path.find('\\') != std::string_view::npos) return false;
    try {
        // The strict conversion refuses exactly what would not convert back
        // to the same bytes.
        const std::size_t units = utf8_to_utf16_units(path).size();
        if (units == 0 || units > max_relative_path_units) return false;
    } catch (...) {
        return false;
    }
    std::size_t segments = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view segment = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (++segments > max_relative_path_segments || !safe_path_name(segment)) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::string_view parent_relative_path(std::string_view path) noexcept {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

bool path_less_ignore_case(std::string_view a, std::string_view b, PathCaseCompare compare) {
    const std::u16string x = utf8_to_utf16_units(a);
    const std::u16string y = utf8_to_utf16_units(b);
    if ((x.empty() && !a.empty()) || (y.empty() && !b.empty())) return false;
    return compare(x, y) < 0;
}

std::string folder_manifest_sha256(std::string_view text, Sha256State& digest) {
    if (!digest.update(text)) return {};
    return digest.finish_hex();
}

}  // namespace qor::direct::files
