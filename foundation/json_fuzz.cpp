// Arbitrary bytes through the parser; whatever parses must survive the writer
// and become a fixed point after one write-and-read round (numbers are
// written with 15 digits, so the first round may move them).
#include "foundation/json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qor::Json value;
    try {
        value = qor::Json::parse(text);
    } catch (const std::runtime_error&) {
        return 0;
    }
    // Our own output must always parse back: no try here.
    const std::string first_text = value.dump();
    const qor::Json once = qor::Json::parse(first_text);
    const std::string second_text = once.dump();
    const qor::Json twice = qor::Json::parse(second_text);
    if (!(once == twice) || twice.dump() != second_text) std::abort();
    return 0;
}
