#include "update/update_failure.h"

#include <stdexcept>

namespace vlupdate::native220 {

const char* Failure::what() const noexcept { return "vln_update_validation_failed"; }

}  // namespace vlupdate::native220

namespace vlupdate::core220 {

void require_text(bool ok, const char* text) {
    if (!ok) throw std::runtime_error(text);
}

}  // namespace vlupdate::core220
