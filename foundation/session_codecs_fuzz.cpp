// Parses the input as JSON and feeds it to every parser of the session, chat,
// end-support and support-tools payloads; an accepted chat or close payload
// must rebuild to one that parses to the same record.
#include "foundation/session_codecs.h"
#include "foundation/support_tools_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qor::Json value;
    try {
        value = qor::Json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (...) {
        return 0;
    }
    for (const bool operator_side : {false, true}) {
        if (const auto chat = qor::parse_chat211_payload(value, operator_side)) {
            if (!qor::is_valid_chat211_message(*chat)) std::abort();
            if (qor::parse_chat211_payload(qor::build_chat211_payload(*chat, operator_side), operator_side) != chat) {
                std::abort();
            }
        }
    }
    if (const auto close = qor::parse_support_close211(value)) {
        if (qor::parse_support_close211(qor::build_support_close211(close->requestId, close->sessionId,
                                                                    close->nonce)) != close) {
            std::abort();
        }
    }
    if (const auto decision = qor::parse_end_decision209(value)) {
        if (decision->decision != "continue" && decision->decision != "end") std::abort();
    }
    if (const auto tools = qor::parse_support_tools230(value)) {
        if (tools->operation > 4 || tools->id.size() != 32 || tools->captureToken.size() != 64) std::abort();
    }
    (void)qor::is_fresh_session_started(value);
    return 0;
}
