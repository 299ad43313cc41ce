// Text helpers of the update engine: strict UTF-8 / UTF-16 conversion (wide
// strings hold UTF-16 code units on every platform), lower-case hexadecimal,
// and the quoting of a program path on a command line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vlupdate::core220 {

// Strict conversions: an empty input gives an empty output; more than 32768
// input units, malformed or overlong UTF-8, encoded surrogates, code points
// above U+10FFFF and unpaired surrogates are Failure(13).
std::string to_utf8(std::wstring_view utf16);
std::wstring from_utf8(std::string_view utf8);

// Exactly `length` characters of "0123456789abcdef".
bool is_lower_hex(std::string_view text, std::size_t length) noexcept;
// 32 lower-case hex characters: an update attempt's nonce.
bool is_nonce(std::string_view text) noexcept;
// 64 lower-case hex characters: a SHA-256 digest.
bool is_sha256_hex(std::string_view text) noexcept;

// Bytes of an even-length, non-empty lower-case hex text; anything else is
// the runtime error "update_validation_failed".
std::vector<std::uint8_t> decode_hex(std::string_view text);
std::string to_hex(const std::uint8_t* bytes, std::size_t size);
inline std::string to_hex(const std::vector<std::uint8_t>& bytes) { return to_hex(bytes.data(), bytes.size()); }

// The path in double quotes, for the first element of a command line; a path
// that holds a double quote itself is Failure(13).
std::wstring quote_program_path(std::wstring_view path);

}  // namespace vlupdate::core220
