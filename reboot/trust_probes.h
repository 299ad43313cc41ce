// The probes the resume path's trust checks are built from. Each records its
// own reason in the thread's failure record (trust_failure.h) when it
// refuses, so a check made of them names its first cause. Links are never
// followed: objects are opened as themselves.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/unique_handle.h"
#include "reboot/file_identity.h"
#include "reboot/trust_failure.h"
#include "uac/trust_facts.h"

namespace qor::host::reboot {

// The handle's final path without the "\\?\" prefix; empty when unavailable,
// 32768 characters or longer, or on a network share.
std::wstring final_path_name(HANDLE object);

// Equal length below 32768 characters and equal ordinally ignoring case.
bool same_path_ignoring_case(const std::wstring& a, const std::wstring& b);

namespace root229 {

bool file_identity(HANDLE object, bool directory, FileIdentity& out);
std::wstring final_path(HANDLE object);
std::wstring normalize_final_path(std::wstring path);
UniqueKernelHandle open_directory(const std::wstring& path);
UniqueKernelHandle open_image(const std::wstring& path, uac::TrustFacts& facts = uac::system_trust_facts());
bool process_alive(HANDLE process);
std::uint64_t creation_time(HANDLE process);
std::uint32_t process_id(HANDLE process);
std::wstring image_path(HANDLE process);
std::vector<std::uint8_t> token_information(HANDLE token, TOKEN_INFORMATION_CLASS information_class,
                                            Reason reason);
std::wstring token_user_sid_text(HANDLE token);
bool interactive_session(std::uint32_t session_id, uac::TrustFacts& facts = uac::system_trust_facts());
// Owner SYSTEM, Administrators or TrustedInstaller and no write right for
// anyone else; the DACL need not be protected (installed folders).
bool check_object_security(HANDLE object, uac::TrustFacts& facts = uac::system_trust_facts());

}  // namespace root229
}  // namespace qor::host::reboot
