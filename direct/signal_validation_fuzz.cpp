// SDP texts and signals from the other side through the whitelist.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "direct/signal_validation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)qor::direct::validate_sdp(text, true);
    (void)qor::direct::validate_sdp(text, false);
    (void)qor::direct::split_words(text);
    return 0;
}
