// The launcher's built-in table of embedded files: the RT_RCDATA id of each,
// its path below the run folder and the SHA-256 of its exact bytes as built.
// Each launcher program links the table generated from the files it embeds.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "reboot/reboot_records.h"

struct EmbeddedFile {
    std::uint64_t resource_id = 0;
    std::wstring_view relative_path;
    std::string_view digest;  // 64 lower-case hex characters
};

// The run folder's files: the same eight whose digests a reboot lease keeps.
inline constexpr std::size_t embedded_file_count = qor::host::reboot::kRuntimeFileCount;

// Generated at build time (portable/make_payload.sh), one per launcher.
extern const std::array<EmbeddedFile, embedded_file_count> embedded_files;

// The only paths a table may name, in table order.
inline constexpr const auto& allowed_embedded_paths = qor::host::reboot::runtime_files;

// Ids within 101..4096 and distinct, each path one of the allowed ones and
// each allowed path named once (ignoring case). Throws Failure (13).
void check_payload_table(std::span<const EmbeddedFile> table);

// Lower-case hex of a 32-byte digest equals `expected` (whose letters A-F
// count as a-f); `expected` must be 64 characters. Throws Failure (13).
void compare_digest(std::span<const std::uint8_t, 32> digest, std::string_view expected);
