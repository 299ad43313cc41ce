// The ownership and DACL rules of the portable run's folders and placed
// files, on a descriptor read from the object. Relaxed (the folders above
// the run: Program Files and the launcher's own folder chain): only trusted
// principals may change the object. Strict (what the launcher creates): owner
// Administrators, a protected DACL of exactly SYSTEM and Administrators with
// full control and the users' entry with read and execute.
#pragma once

#include <optional>

#include "uac/security_descriptor.h"

// `user`: the users' entry of the strict rule; BUILTIN\Users when absent.
bool is_protected_acl(const qor::uac::sd::SecurityDescriptor& descriptor, bool strict,
                      const std::optional<qor::uac::sd::Sid>& user);

// "O:BAG:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;GRGX;;;BU)"
inline constexpr wchar_t run_folder_sddl[] = L"O:BAG:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;GRGX;;;BU)";
