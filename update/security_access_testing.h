// The test programs' SecurityAccess. Wine keeps no security descriptor on
// files, so this stand-in records the descriptor each folder was created with
// and each DACL written, in a store folder named by VLN_TEST_SECURITY_STORE
// (shared by a test program and the fixture processes it starts), and hands
// it back; AccessCheck is answered from the recorded allow entries. A test
// can switch to the system's own reader to show how Wine answers.
#pragma once

#include <string>

namespace vlupdate::testing {

// Routes security_access() to the system's reader (true) or the store.
void use_system_security(bool system);
// Records `sddl` (owner included, "O:...D:...") for the object at `path`,
// as Windows would store it (generic rights mapped).
void assign_security(const std::wstring& path, const std::string& sddl);
// After `reads` more reads of its descriptor in this process, the object at
// `path` holds `sddl` instead, as if someone changed it between the reads.
void change_security_after_reads(const std::wstring& path, int reads, const std::string& sddl);
// This process's user SID.
std::wstring current_user_sid();

}  // namespace vlupdate::testing
