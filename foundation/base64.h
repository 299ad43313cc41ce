#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qor {

// Table-driven Base64 (RFC 4648 standard alphabet, "=" padding, no line
// breaks). Portable, so screen frames and cursor images can be encoded
// without the platform encoder; its output equals qor::base64_encode.
std::string base64_encode_bytes(const void* data, std::size_t size);
std::string base64_encode_bytes(std::string_view bytes);

// True only for text that base64_encode_bytes could have produced: a multiple
// of four characters from the alphabet, "=" only as the last one or two, and
// zero bits under the padding. Each byte string has exactly one such text.
bool is_canonical_base64(std::string_view text) noexcept;
// The byte count a canonical text decodes to.
std::size_t base64_decoded_size(std::string_view canonical_text) noexcept;
// The bytes of a text is_canonical_base64 accepted (portable; the Windows
// build's qor::base64_decode goes through the platform decoder).
std::string base64_decode_canonical(std::string_view canonical_text);

}  // namespace qor
