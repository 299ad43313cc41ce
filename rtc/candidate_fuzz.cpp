// Candidate lines and addresses from the other side.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "rtc/candidate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)rtc::impl::SocketAddress::from_numeric(text, 1);
    try {
        rtc::Candidate candidate(text, "0");
        if (candidate.resolve()) {
            auto again = rtc::impl::SocketAddress::from_numeric(*candidate.address(), 1);
            if (!again || again->bytes != candidate.socket_address()->bytes) __builtin_trap();
        }
        rtc::Candidate back(candidate.candidate(), "0");
        if (back.candidate() != candidate.candidate()) __builtin_trap();
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
