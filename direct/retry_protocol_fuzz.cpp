// Operator messages of the recovery: the tagged signal split and the
// operator's relay report, on any JSON text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "direct/retry_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qor::Json message;
    try {
        message = qor::Json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (...) {
        return 0;
    }
    qor::direct::retry223::Attempt attempt;
    qor::Json signal;
    if (qor::direct::retry223::split_retry_signal(message, attempt, signal)) {
        (void)qor::direct::retry223::tag_signal(signal, attempt);
    }
    (void)qor::direct::retry223::is_path_relay_report(message);
    return 0;
}
