// The programs' choice of SecurityAccess: the system's. Kept alone in this
// file so that a test program can link its own security_access() instead.
#include "update/update_security_win.h"

namespace vlupdate::core220 {

const SecurityAccess& security_access() { return system_security(); }

}  // namespace vlupdate::core220
