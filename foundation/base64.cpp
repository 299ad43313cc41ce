#include "foundation/base64.h"

#include <cstdint>

namespace qor {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string base64_encode_bytes(const void* data, std::size_t size) {
  const auto* in = static_cast<const std::uint8_t*>(data);
  std::string out;
  out.reserve(4 * ((size + 2) / 3));
  for (std::size_t i = 0; i < size; i += 3) {
    const std::size_t left = size - i;
    const std::uint8_t a = in[i];
    const std::uint8_t b = left > 1 ? in[i + 1] : 0;
    const std::uint8_t c = left > 2 ? in[i + 2] : 0;
    out.push_back(kAlphabet[a >> 2]);
    out.push_back(kAlphabet[((a << 4) & 63) | (b >> 4)]);
    out.push_back(left > 1 ? kAlphabet[((b << 2) & 63) | (c >> 6)] : '=');
    out.push_back(left > 2 ? kAlphabet[c & 63] : '=');
  }
  return out;
}

std::string base64_encode_bytes(std::string_view bytes) {
  return base64_encode_bytes(bytes.data(), bytes.size());
}

}  // namespace qor
