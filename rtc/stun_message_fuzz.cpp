// STUN datagrams from the network: parse, check integrity, write back.
#include <cstddef>
#include <cstdint>

#include "rtc/stun_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace rtc::impl;
    ByteView view(data, size);
    auto message = parse_stun(view);
    if (!message) return 0;
    (void)check_stun_integrity(view, *message, "fuzz-password-0123456789");
    Bytes again = serialize_stun(*message, "key", true);
    if (!parse_stun(again)) __builtin_trap();  // what we write we must read
    return 0;
}
