// Any text the peer may send: parsing and the schema check never crash, and
// an accepted message fits the relay queue's largest message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "files/file_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::string_view kSession = "0123456789abcdef0123456789abcdef";
    qor::Json message;
    try {
        message = qor::Json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (...) {
        return 0;
    }
    if (validate_file_message(message, kSession)) {
        if (qor::direct::files::relay_cost(qor::direct::files::make_file_relay_envelope(message, kSession)) > 24576) {
            std::abort();
        }
    }
    file_relay_offered(message);
    file_status_offered(message);
    return 0;
}
