#include "update/restart_environment.h"

#include <windows.h>

namespace vlupdate::native220 {

void clear_restart_environment() noexcept {
    SetEnvironmentVariableW(L"VLN_UPDATE_RESTART220", nullptr);
    SetEnvironmentVariableW(L"VLN_UPDATE_RECOVERY", nullptr);
}

}  // namespace vlupdate::native220
