// The closed table of reasons with which the broker, its worker and the
// host's broker client explain a refusal, and the Korean label the host shows
// for each. The broker and worker send only the codes.
#pragma once

#include <string_view>

namespace qor {

// The table's code for an exact, case-sensitive match; "worker_failed" for
// anything else, the empty text included.
std::string_view normalize_helper_reason(std::string_view code) noexcept;
// The label of the normalised code.
std::string_view helper_reason_text(std::string_view code) noexcept;

}  // namespace qor
