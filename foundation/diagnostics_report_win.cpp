#include "foundation/diagnostics_report.h"
#include "foundation/utilities.h"

namespace qor::diagnostics {

std::string new_report_id() { return format_report_id(qor::random_string(32, "0123456789abcdef")); }

qor::Json build_report(std::string_view role, std::string_view code, std::string_view stage,
                       std::uint32_t native_error) {
    return build_report(role, code, stage, native_error, new_report_id());
}

}  // namespace qor::diagnostics
