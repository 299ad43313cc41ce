#include <windows.h>
#include <wincrypt.h>

#include <limits>
#include <stdexcept>

#include "foundation/utilities.h"

namespace qor {

std::string base64_encode(std::string_view bytes) {
    if (bytes.empty()) return {};
    constexpr char kFailed[] = "Base64 인코딩에 실패했습니다.";
    if (bytes.size() > std::numeric_limits<DWORD>::max() / 2) throw std::runtime_error(kFailed);
    const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
    const auto size = static_cast<DWORD>(bytes.size());
    constexpr DWORD kFlags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD length = 0;  // counts the terminating NUL
    if (!::CryptBinaryToStringA(data, size, kFlags, nullptr, &length) || length == 0) {
        throw std::runtime_error(kFailed);
    }
    std::string text(length, '\0');
    if (!::CryptBinaryToStringA(data, size, kFlags, text.data(), &length)) throw std::runtime_error(kFailed);
    // The second call reports the characters written, without the NUL.
    text.resize(length < text.size() ? length : text.size() - 1);
    return text;
}

std::string base64_decode(std::string_view text) {
    // The platform decoder skips white space and stops quietly at the first
    // "=", so "Zm9vYmFy=Zm9v" would come back as a part of its bytes. Only the
    // one canonical text of each byte string is accepted.
    if (text.empty() || text.size() > std::numeric_limits<DWORD>::max() || !is_canonical_base64(text)) return {};
    const auto length = static_cast<DWORD>(text.size());
    const std::size_t expected = base64_decoded_size(text);
    DWORD size = 0;
    if (!::CryptStringToBinaryA(text.data(), length, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr) ||
        size < expected) {
        return {};
    }
    std::string bytes(size, '\0');
    if (!::CryptStringToBinaryA(text.data(), length, CRYPT_STRING_BASE64, reinterpret_cast<BYTE*>(bytes.data()),
                                &size, nullptr, nullptr) ||
        size != expected) {
        return {};
    }
    bytes.resize(size);
    return bytes;
}

}  // namespace qor
