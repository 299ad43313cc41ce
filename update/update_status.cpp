#include "update/update_status.h"

namespace qor::update231 {

bool is_valid_status(const Status& s) noexcept {
    if (s.kind > static_cast<std::uint32_t>(StatusKind::ready_failed) || s.phase > update_phase::temporary_cleanup ||
        s.outcome > recovery_outcome::recovery_data_kept_unchecked) {
        return false;
    }
    if (s.http_status != 0 && (s.http_status < 100 || s.http_status > 599)) return false;
    const bool http_0_or_200 = s.http_status == 0 || s.http_status == 200;
    const bool no_failure = s.outcome == recovery_outcome::none && s.code == 0;
    switch (static_cast<StatusKind>(s.kind)) {
    case StatusKind::checking:
        return s.phase == update_phase::version_check && no_failure && s.http_status == 0;
    case StatusKind::current_kept:
        return s.phase == update_phase::version_check && no_failure && http_0_or_200;
    case StatusKind::none_published:
        return s.phase == update_phase::version_check && no_failure && s.http_status == 404;
    case StatusKind::failed:
        return s.phase != update_phase::none && s.outcome != recovery_outcome::none && s.code != 0;
    case StatusKind::handed_over:
        return s.phase == update_phase::handover && no_failure && http_0_or_200;
    case StatusKind::ready_confirmed:
        return s.phase == update_phase::new_program_ready && no_failure && http_0_or_200;
    case StatusKind::awaiting_ready:
        return s.phase == update_phase::new_program_ready && no_failure && s.http_status == 0;
    case StatusKind::ready_failed:
        return s.phase == update_phase::new_program_ready && s.outcome == recovery_outcome::new_program_unconfirmed &&
               s.http_status == 0;
    default:  // none and reserved
        return s.phase == update_phase::none && no_failure && s.http_status == 0;
    }
}

}  // namespace qor::update231
