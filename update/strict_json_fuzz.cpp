// Any bytes through the strict reader and the plan and failure-record readers
// on top of it: refusals are exceptions of the engine's kinds, never a crash.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "update/failure_record.h"
#include "update/strict_json.h"
#include "update/update_failure.h"
#include "update/update_plan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vlupdate::core220;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    parse_failure_record(text, "host", "2.3.9", "2.4.0");
    try {
        const nlohmann::json value = strict220(text, kPlanLimit);
        parse_plan(value, L"0123456789abcdef0123456789abcdef", "host");
    } catch (const vlupdate::native220::Failure&) {
    } catch (const nlohmann::json::exception&) {
    } catch (const std::runtime_error&) {
    }
    return 0;
}
