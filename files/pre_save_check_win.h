// The check a received program passes before it is saved: still the very
// file received (same file, no zone stream written by someone else, the
// expected size and SHA-256) and named by the sibling product's official
// manifests. Its handle keeps other writers and deleters away until the
// save; its match gives the saved file its official source.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "files/incoming_file_win.h"
#include "files/official_check_win.h"
#include "foundation/unique_handle.h"

namespace qor::direct::files {

struct PreSaveCheck {
    qor::UniqueKernelHandle handle;
    std::optional<official229::OfficialMatch> match;
    bool source_applied = false;  // set by the save once SetSource succeeded
};

// True only when the file has no ":Zone.Identifier" stream.
bool zone_identifier_ok(const std::wstring& path);

// Exactly `size` bytes from the start, in 16 KiB blocks, give `sha256`;
// false at once when cancelled.
bool hashes_to(HANDLE file, std::uint64_t size, const std::string& sha256, const std::atomic<bool>& cancelled);

// ".exe" in any case.
bool is_program_name(const std::wstring& name);

// Only a program takes part; every failure is the empty check. `matcher` is
// bounded to about 3 seconds; `unix_now` judges the match's expiry.
PreSaveCheck verify_before_save(const std::wstring& temporary_path, const std::wstring& target_name,
                                const FileStamp& stamp, std::uint64_t size, const std::string& sha256,
                                const std::atomic<bool>& cancelled, const official229::OfficialMatcher& matcher,
                                const std::function<std::uint64_t()>& unix_now);

}  // namespace qor::direct::files
