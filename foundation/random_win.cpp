/*
 * Draws random bytes from the Windows system generator and maps them onto a caller's alphabet to
 * make random text. A failed draw throws, so callers never get a partly filled string.
 */
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "foundation/utilities.h"

namespace qor {

std::string random_bytes(std::size_t n) {
    std::string bytes(n, '\0');
    std::size_t done = 0;
    while (done < n) {
        // The API takes a 32-bit count, so a larger request is filled in several rounds.
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(n - done, std::numeric_limits<ULONG>::max()));
        const NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data() + done), chunk,
                                                  BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!BCRYPT_SUCCESS(status)) throw std::runtime_error("Windows 난수 생성에 실패했습니다.");
        done += chunk;
    }
    return bytes;
}

std::string random_string(std::size_t length, std::string_view alphabet) {
    if (alphabet.empty()) return {};
    std::string text = random_bytes(length);
    // The unsigned cast keeps the index from going negative; with 32 characters, byte 70 picks
    // index 6.
    for (char& c : text) c = alphabet[static_cast<unsigned char>(c) % alphabet.size()];
    return text;
}

}  // namespace qor
