// The small questions the resume path asks again and again: elevation,
// logon id and session of a token or process, whether this process runs from
// its protected portable run folder, whether the diagnostics file has its
// exact access list, and the name, command line and configuration of the
// run's one-use reboot-resume service. No state; any thread. A failing
// Windows call gives the "no" answer: an unreadable token never counts as a
// normal-rights token.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "uac/trust_facts.h"

namespace qor::host::reboot {

bool process_elevated();
bool token_not_elevated(HANDLE token);
std::uint64_t token_logon_id(HANDLE token);
bool session_active(std::uint32_t session, uac::TrustFacts& facts = uac::system_trust_facts());

struct RuntimeLocationFailure {
    const char* reason = nullptr;
    std::uint32_t win32Error = 0;
};
// This process is VLN-Host.exe in a protected portable run folder with a
// well-formed run id.
bool check_runtime_location(RuntimeLocationFailure* out = nullptr,
                            uac::TrustFacts& facts = uac::system_trust_facts());
// The reason of the runtime location's first step for a Program Files
// lookup stage.
const char* runtime_location_reason(std::uint32_t program_files_stage);

// An opened "reboot-diagnostics.bin" passes the protection test and its DACL
// is exactly SYSTEM and Administrators full access and the customer read.
bool diagnostics_file_acl_ok(HANDLE file, const std::wstring& user_sid,
                             uac::TrustFacts& facts = uac::system_trust_facts());

std::wstring portable_run_id();
std::wstring resume_service_name();
std::wstring resume_service_name(const std::wstring& run_id);
std::wstring resume_service_command_line();
std::wstring resume_service_command_line(const std::wstring& run_root);

// The configuration the preparation gives the one-use service: its command
// line, LocalSystem, its own process, demand or automatic start.
struct ServiceConfigView {
    const wchar_t* binaryPath = nullptr;
    const wchar_t* account = nullptr;
    std::uint32_t serviceType = 0;
    std::uint32_t startType = 0;
};
bool resume_service_config_matches(const ServiceConfigView& config, const std::wstring& command_line,
                                   bool demand_start);
bool resume_service_config_ok(SC_HANDLE service, bool demand_start);
bool resume_service_config_ok(SC_HANDLE service, bool demand_start, const std::wstring& command_line);

}  // namespace qor::host::reboot
