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

}  // namespace qor
