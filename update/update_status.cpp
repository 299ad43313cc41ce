#include "update/update_status.h"

namespace qor::update231 {

bool is_valid_status(const Status& s) noexcept {
    if (s.kind > 9 || s.phase > 13 || s.outcome > 6) return false;
    if (s.http_status != 0 && (s.http_status < 100 || s.http_status > 599)) return false;
    const bool http_0_or_200 = s.http_status == 0 || s.http_status == 200;
    switch (s.kind) {
    case 2:
        return s.phase == 1 && s.outcome == 0 && s.code == 0 && s.http_status == 0;
    case 3:
        return s.phase == 1 && s.outcome == 0 && s.code == 0 && http_0_or_200;
    case 4:
        return s.phase == 1 && s.outcome == 0 && s.code == 0 && s.http_status == 404;
    case 5:
        return s.phase != 0 && s.outcome != 0 && s.code != 0;
    case 6:
        return s.phase == 7 && s.outcome == 0 && s.code == 0 && http_0_or_200;
    case 7:
        return s.phase == 11 && s.outcome == 0 && s.code == 0 && http_0_or_200;
    case 8:
        return s.phase == 11 && s.outcome == 0 && s.code == 0 && s.http_status == 0;
    case 9:
        return s.phase == 11 && s.outcome == 5 && s.http_status == 0;
    default:  // 0 and 1
        return s.phase == 0 && s.outcome == 0 && s.code == 0 && s.http_status == 0;
    }
}

}  // namespace qor::update231
