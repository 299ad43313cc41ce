// DATA_CHANNEL_OPEN messages from the peer: parsing never reads outside the
// message, and what parses encodes back to the same bytes.
#include <cstdlib>

#include "rtc/dcep_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rtc::impl::ByteView message(data, size);
    if (auto open = rtc::impl::parse_dcep_open(message)) {
        rtc::impl::Bytes again = open->encode();
        if (again != rtc::impl::Bytes(message.begin(), message.end())) std::abort();
    }
    return 0;
}
