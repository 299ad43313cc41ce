// Small stateless helpers shared by every subsystem. The functions declared
// here call Windows and exist only in the Windows build (library
// vln_foundation); the portable Base64 encoder lives in base64.h.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/base64.h"

namespace qor {

// The per-user folder "VLN Remote Support" under the local application data
// folder, created when missing (a failed creation is ignored). Falls back to
// the program's own folder when the known folder cannot be read.
std::filesystem::path data_folder();

// The folder of the running program; empty when its path cannot be read.
std::filesystem::path executable_folder();

// Standard Base64 with "=" padding and no line breaks, through CryptoAPI.
// Throws std::runtime_error when the platform encoder fails.
std::string base64_encode(std::string_view bytes);
// Empty when the text does not decode; a partial result is never returned.
std::string base64_decode(std::string_view text);

// Strict conversions: malformed, overlong or surrogate-encoding UTF-8, and
// unpaired surrogates in UTF-16, give an empty result.
std::wstring utf8_to_utf16(std::string_view utf8);
std::string utf16_to_utf8(std::wstring_view utf16);

// Equality of Windows paths and names (folders, files, process images,
// service command lines, accounts, desktops) as Windows itself compares
// them: CompareStringOrdinal ignoring case, the system's ordinal case folding
// of every UTF-16 unit. Texts of 2^31 - 1 units or more are never equal.
// Protocol tokens and fixed ASCII names use equal_ignoring_ascii_case
// (ascii_case.h) instead.
bool same_windows_name(std::wstring_view a, std::wstring_view b) noexcept;

// n bytes from the system-preferred CNG generator; throws std::runtime_error
// on failure.
std::string random_bytes(std::size_t n);
// length characters, each alphabet[random byte % alphabet size]. Unbiased
// only when the alphabet size divides 256 (the hex alphabet used for ids and
// secrets does). An empty alphabet gives an empty text.
std::string random_string(std::size_t length, std::string_view alphabet);

// 64 lower-case hex digits of SHA-256 through CNG; throws std::runtime_error.
std::string sha256_hex(const void* data, std::size_t size);
std::string sha256_hex(std::string_view bytes);

// Reads the whole file (opened for shared reading and writing) into out;
// false when the file cannot be opened or read.
bool read_whole_file(const std::filesystem::path& path, std::string& out);

// Per-monitor (v2) DPI awareness where the system offers it, else system DPI
// awareness. Call once before any window or monitor coordinate is used.
void enable_dpi_awareness();

}  // namespace qor
