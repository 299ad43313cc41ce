// Session descriptions from the other side.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "rtc/description.h"

// Reads the input as an offer and traps when the text written from it changes after being read and
// written once more; input refused with std::invalid_argument counts as a normal run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        rtc::Description description(text, rtc::Description::Type::Offer);
        std::string sdp = description.generateSdp();
        rtc::Description back(sdp, rtc::Description::Type::Offer);
        if (back.generateSdp() != sdp) __builtin_trap();
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
