// Arbitrary JSON texts against the report check and the preview: a preview
// exists exactly for valid reports, always with the same 17 lines, and every
// valid report re-checks the same after a dump and parse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/diagnostics_dialog.h"
#include "foundation/diagnostics_report.h"
#include "foundation/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qor::Json report;
    try {
        report = qor::Json::parse(text);
    } catch (...) {
        // Not JSON: still exercise the id check on the raw text.
        (void)qor::diagnostics::is_report_id(text);
        return 0;
    }
    const bool valid = qor::diagnostics::is_valid_report(report);
    const auto preview = qor::diagnostics::report_preview_text(report);
    if (valid != preview.has_value()) std::abort();
    if (!valid) return 0;
    std::size_t lines = 1;
    for (wchar_t c : *preview) lines += c == L'\n';
    if (lines != 17) std::abort();
    if (!qor::diagnostics::is_valid_report(qor::Json::parse(report.dump()))) std::abort();
    return 0;
}
