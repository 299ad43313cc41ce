// The protection test of every reboot record file and of the portable run
// folder: a plain object of the asked kind (no reparse point; a file with one
// link) owned by LocalSystem or Administrators, with a protected DACL that
// gives no one else a write right. On refusal the failure (when asked for)
// names the stage and the thread's last error is its error.
#pragma once

#include <windows.h>

#include "reboot/trust_check_forms.h"
#include "uac/trust_facts.h"

namespace qor::host::reboot {

bool is_protected_handle(HANDLE object, bool directory, FileCheckFailure* out = nullptr,
                         uac::TrustFacts& facts = uac::system_trust_facts());

}  // namespace qor::host::reboot
