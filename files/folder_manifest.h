// The manifest of a folder sent or received whole: the folder's own name and
// every subfolder and file inside it by relative path, as a value and as the
// compact JSON text that travels, with every limit both sides enforce. The
// sender builds it from its walk of the folder; the receiver checks the bytes
// it reassembled against the announced SHA-256 before it parses them, and
// creates nothing that the manifest does not list.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "files/folder_path_compare.h"

namespace qor::direct::files {

class Sha256State;

inline constexpr std::size_t max_folder_manifest_bytes = 65536;
inline constexpr std::size_t max_folder_entries = 383;
inline constexpr std::uint64_t max_folder_folders = 128;  // the root included
inline constexpr std::uint64_t max_folder_files = 256;
inline constexpr std::uint64_t max_folder_bytes = 68719476736ull;  // 64 GiB, for one file and for all
inline constexpr std::size_t max_relative_path_bytes = 956;
inline constexpr std::size_t max_relative_path_units = 239;
inline constexpr std::size_t max_relative_path_segments = 32;

struct FolderEntry {
    std::string path;  // below the root, segments separated by "/"
    bool directory = false;
    std::uint64_t size = 0;  // 0 for a directory
    friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};

struct FolderManifest {
    std::string root;  // the folder's own name, in no entry path
    std::vector<FolderEntry> entries;  // in the sender's walk order
    // Filled by check_folder_manifest_limits.
    std::uint64_t files = 0;
    std::uint64_t folders = 0;  // the root included
    std::uint64_t total = 0;    // bytes of all files
};

// Relative paths that are the same path when case is ignored, under the
// order the caller gives (the platform's own comparison in the programs).
class FolderPathSet {
public:
    explicit FolderPathSet(PathCaseCompare compare) : paths_(Less{compare}) {}
    // False when the path is not valid UTF-8 or an equal path is present.
    bool insert(std::string_view path);
    bool contains(std::string_view path) const;

private:
    struct Less {
        PathCaseCompare compare;
        bool operator()(const std::u16string& a, const std::u16string& b) const noexcept { return compare(a, b) < 0; }
    };
    std::set<std::u16string, Less> paths_;
};

// {"entries":[{"directory":..,"path":..,"size":..},..],"root":..,"version":1}
// as qor::Json writes it. Checks nothing: the caller checks the limits first
// and the text's size afterwards.
std::string build_folder_manifest(const FolderManifest& manifest);

// Parses and checks a received text of 1..65536 bytes; on success `out` holds
// root, entries and the three counts, on failure it is left as it was.
bool parse_folder_manifest(std::string_view text, FolderManifest& out, PathCaseCompare compare);

// Root and entries within every limit, each entry's parent declared before
// it, no path twice ignoring case. Resets and fills the counts, which keep
// the values reached also after a failure.
bool check_folder_manifest_limits(FolderManifest& manifest, PathCaseCompare compare);

// 1..956 bytes and 1..239 UTF-16 units of strict UTF-8, no leading or
// trailing "/", no "\", at most 32 segments that each pass safe_path_name.
bool is_valid_relative_path(std::string_view path) noexcept;

// The text before the last "/", or empty without one.
std::string_view parent_relative_path(std::string_view path) noexcept;

// a before b when case is ignored; false for text that is not UTF-8.
bool path_less_ignore_case(std::string_view a, std::string_view b, PathCaseCompare compare);

// 64 lower-case hex digits of SHA-256 over exactly these bytes; empty when
// the digest failed. Never over a re-written text: both sides hash the bytes
// that travel.
std::string folder_manifest_sha256(std::string_view text, Sha256State& digest);

}  // namespace qor::direct::files
