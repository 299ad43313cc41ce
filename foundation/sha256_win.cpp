#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

#include "foundation/unique_handle.h"
#include "foundation/utilities.h"

namespace qor {

std::string sha256_hex(const void* data, std::size_t size) {
    constexpr char kSetupFailed[] = "SHA-256 초기화에 실패했습니다.";
    constexpr char kHashFailed[] = "SHA-256 계산에 실패했습니다.";

    UniqueAlgorithm algorithm;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        throw std::runtime_error(kSetupFailed);
    }
    DWORD object_length = 0;
    ULONG written = 0;
    if (!BCRYPT_SUCCESS(::BCryptGetProperty(algorithm.get(), BCRYPT_OBJECT_LENGTH,
                                            reinterpret_cast<PUCHAR>(&object_length), sizeof(object_length),
                                            &written, 0))) {
        throw std::runtime_error(kSetupFailed);
    }

    // The hash object lives in this buffer, so it is declared before the
    // handle and outlives it.
    std::vector<UCHAR> object(object_length);
    UniqueHash hash;
    if (!BCRYPT_SUCCESS(::BCryptCreateHash(algorithm.get(), hash.put(), object.data(), object_length, nullptr, 0,
                                           0))) {
        throw std::runtime_error(kHashFailed);
    }
    const auto* in = static_cast<const UCHAR*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size - done, std::numeric_limits<ULONG>::max()));
        if (!BCRYPT_SUCCESS(::BCryptHashData(hash.get(), const_cast<PUCHAR>(in + done), chunk, 0))) {
            throw std::runtime_error(kHashFailed);
        }
        done += chunk;
    }
    UCHAR digest[32];
    if (!BCRYPT_SUCCESS(::BCryptFinishHash(hash.get(), digest, sizeof(digest), 0))) {
        throw std::runtime_error(kHashFailed);
    }

    constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (UCHAR b : digest) {
        text.push_back(kHex[b >> 4]);
        text.push_back(kHex[b & 15]);
    }
    return text;
}

std::string sha256_hex(std::string_view bytes) { return sha256_hex(bytes.data(), bytes.size()); }

}  // namespace qor
