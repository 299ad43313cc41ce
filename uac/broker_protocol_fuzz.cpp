// Any text as a request or a reply: validation never throws, a valid request
// survives its own compact text, and a normalised reply always carries a
// table reason and an integral error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "uac/broker_protocol.h"
#include "uac/broker_reasons.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qor;
    if (size >= 4) {
        const std::uint32_t length = uac::decode_frame_length({data[0], data[1], data[2], data[3]});
        if (uac::encode_frame_length(length) != std::array<std::uint8_t, 4>{data[0], data[1], data[2], data[3]}) {
            std::abort();
        }
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Json value;
    try {
        value = Json::parse(text);
    } catch (const std::exception&) {
        return 0;
    }
    if (uac::validate_request(value) && !uac::validate_request(Json::parse(value.dump()))) std::abort();
    Json reply = value;
    if (uac::normalize_broker_reply(reply)) {
        const std::string reason = reply.get("reason").string_or("");
        if (normalize_helper_reason(reason) != reason) std::abort();
        if (!reply.get("win32Error").is_number()) std::abort();
        Json again = reply;
        if (!uac::normalize_broker_reply(again) || !(again == reply)) std::abort();
    }
    return 0;
}
