// Feeds the input to the candidate grammar as raw text and, parsed as JSON,
// to the attempt, retry and signal-queue checks; accepted values must hold
// what the parsers promise.
#include "foundation/signal_codecs.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using qor::direct::retry223::Attempt;

bool accept_tagged(const qor::Json& message, Attempt& attempt, qor::Json& signal) {
    attempt = Attempt{};
    signal = qor::Json();
    return message.as_object().size() == 6 || message.as_object().size() == 7;
}

void check_candidate(std::string_view line) {
    if (!qor::is_valid_ice_candidate(line)) return;
    if (line.size() < 10 || line.size() > 1024 || line.substr(0, 10) != "candidate:") std::abort();
    for (const char c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_candidate(text);

    qor::Json value;
    try {
        value = qor::Json::parse(text);
    } catch (...) {
        return 0;
    }
    if (const std::string* line = value.get("candidate").string_ptr()) check_candidate(*line);

    Attempt attempt{5, "x"};
    if (qor::parse_attempt(value.get("attempt"), value.get("attemptNonce"), attempt)) {
        if (!attempt.valid()) std::abort();
    } else if (!(attempt == Attempt{})) {
        std::abort();
    }

    qor::RetrySignal retry{"x", Attempt{5, "x"}};
    if (qor::parse_retry_signal(value, retry)) {
        if (!retry.attempt.valid() || value.as_object().size() != 5) std::abort();
    } else if (!(retry == qor::RetrySignal{})) {
        std::abort();
    }
    (void)qor::is_recovery_signal(value, accept_tagged);
    return 0;
}
