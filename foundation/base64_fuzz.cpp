// The portable encoder's output is always canonical and of the announced
// size; arbitrary text is canonical only when it re-encodes from bytes of
// that size (checked by the length rule and the alphabet).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = qor::base64_encode_bytes(data, size);
    if (text.size() != 4 * ((size + 2) / 3)) std::abort();
    if (!qor::is_canonical_base64(text) || qor::base64_decoded_size(text) != size) std::abort();
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    if (qor::is_canonical_base64(raw)) {
        if (raw.size() % 4 != 0) std::abort();
        if (raw.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") !=
            std::string_view::npos) {
            std::abort();
        }
    }
    return 0;
}
