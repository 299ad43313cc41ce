// What the broker service, its worker and the secure-attention handling need
// of Windows beyond the trust facts, as narrow seams: starting the worker
// with this process's token moved into the host's session, sending the
// secure attention sequence, and what the desktop shows (consent.exe and its
// window). The shipped programs use system_broker_seams(), which calls the
// real APIs. Wine has no LocalSystem token to hand to another session, no
// SendSAS and no consent prompt, so tests hand in test implementations
// (broker_seams_testing.h, linked only into test programs).
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "uac/trust_facts.h"

namespace qor::uac {

class PrivilegedStart {
public:
    virtual ~PrivilegedStart() = default;
    // Starts `image` suspended with CREATE_NO_WINDOW on "winsta0\default" in
    // `session_id` with a primary copy of this process's token; no handles
    // inherited. False with the Windows error.
    virtual bool start_suspended(const std::wstring& image, std::wstring command_line, const std::wstring& folder,
                                 std::uint32_t session_id, PROCESS_INFORMATION& out, std::uint32_t& error) = 0;
    // Enables SeTcbPrivilege, SeAssignPrimaryTokenPrivilege and
    // SeIncreaseQuotaPrivilege in this process's token, which the worker's
    // start needs.
    virtual bool enable_start_privileges() = 0;
    // This process's session (ProcessIdToSessionId): the broker's own is 0.
    virtual bool own_session(std::uint32_t& session_id) = 0;
};

// SendSAS as loaded from sas.dll, held loaded until destroyed.
class SasEntry {
public:
    virtual ~SasEntry() = default;
    // SendSAS(FALSE), called on a thread impersonating the customer; Windows
    // reports nothing back. Only the loaded entry is called: nothing is
    // loaded or resolved under the customer's identity.
    virtual void send() = 0;
};

class SasSender {
public:
    virtual ~SasSender() = default;
    // sas.dll from System32 and its SendSAS, loaded in the broker's own
    // security context (never while impersonating: a library loaded under
    // the customer's token would be looked up through the customer's drive
    // letters). Null when the library or its SendSAS is missing.
    virtual std::unique_ptr<SasEntry> load() = 0;
};

class DesktopProbe {
public:
    virtual ~DesktopProbe() = default;
    // The system's consent.exe runs in the session.
    virtual bool consent_prompt_running(std::uint32_t session_id) = 0;
    // The foreground window belongs to that consent.exe.
    virtual bool consent_window_in_foreground(std::uint32_t session_id) = 0;
};

struct BrokerSeams {
    TrustFacts& trust;
    PrivilegedStart& start;
    SasSender& sas;
    DesktopProbe& desktop;
};

// The real answers.
BrokerSeams& system_broker_seams();

}  // namespace qor::uac
