// The narrow seams between the trust checks and what only Windows knows:
// the security descriptors of files and folders, the facts of a process
// token and of a named pipe's server, the state of a Windows session and
// the broker service's installation.
// The shipped programs use system_trust_facts(), which calls the real APIs.
// Wine stores no security descriptors, has no LocalSystem or session 0,
// stubs the WTS queries and runs every process elevated, so tests hand the
// checks a bundle of test implementations instead (trust_facts_testing.h,
// linked only into test programs).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string_view>

#include "uac/process_trust.h"
#include "uac/security_descriptor.h"

namespace qor::uac {

class SecurityReader {
public:
    virtual ~SecurityReader() = default;
    // Owner, DACL and control of an opened file or folder (GetSecurityInfo);
    // false with the Windows error.
    virtual bool read(HANDLE object, sd::SecurityDescriptor& out, std::uint32_t& error) = 0;
    // Gives an opened object the owner and DACL of an SDDL text (a protected
    // DACL when it says "P"); 0 or the Windows error.
    virtual std::uint32_t assign(HANDLE object, std::wstring_view sddl) = 0;
};

class ProcessFacts {
public:
    virtual ~ProcessFacts() = default;
    // The token of a process opened with PROCESS_QUERY_LIMITED_INFORMATION.
    virtual bool token(HANDLE process, TokenFacts& out, std::uint32_t& error) = 0;
    // GetNamedPipeServerProcessId and GetNamedPipeServerSessionId.
    virtual bool pipe_server(HANDLE pipe, std::uint32_t& process_id, std::uint32_t& session_id,
                             std::uint32_t& error) = 0;
    // ProcessIdToSessionId: the Windows session a process runs in.
    virtual bool process_session(std::uint32_t process_id, std::uint32_t& session_id, std::uint32_t& error) = 0;
};

class SessionFacts {
public:
    virtual ~SessionFacts() = default;
    // WTSQuerySessionInformationW with WTSSessionInfoEx.
    virtual bool query(std::uint32_t session_id, SessionInfo& out, std::uint32_t& error) = 0;
};

class ServiceFacts {
public:
    virtual ~ServiceFacts() = default;
    // The broker service exists with the configuration this host installs.
    virtual bool broker_service_installed() = 0;
};

struct TrustFacts {
    SecurityReader& security;
    ProcessFacts& processes;
    SessionFacts& sessions;
    ServiceFacts& services;
};

// The real answers.
TrustFacts& system_trust_facts();
// Its security reader alone, for programs that need nothing else of it.
SecurityReader& system_security_reader();

// The session is active and unlocked; else false with its reason in the slot
// (session_usable_from). The broker, its worker and the secure-attention
// handling ask this before they touch the customer's desktop.
bool session_usable(std::uint32_t session_id, Failure* failure, TrustFacts& facts = system_trust_facts());

}  // namespace qor::uac
