// Test implementations of the trust seams (test programs only): a security
// reader/writer that hands back what was assigned to an object (by file
// identity), with Windows' generic mapping applied as Windows would store
// it; process facts and pipe-peer facts set per process id; sessions set per
// session id; the broker service's installation as a flag. Anything not set
// is refused, like an unreadable object on Windows.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "uac/trust_facts.h"

namespace qor::uac::testing {

class RecordingSecurity final : public SecurityReader {
public:
    bool read(HANDLE object, sd::SecurityDescriptor& out, std::uint32_t& error) override;
    std::uint32_t assign(HANDLE object, std::wstring_view sddl) override;
    // Opens the path (a folder or a file) and assigns to it.
    std::uint32_t assign_path(const std::wstring& path, std::wstring_view sddl);

private:
    using Identity = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;
    std::mutex mutex_;
    std::map<Identity, sd::SecurityDescriptor> assigned_;
};

class ScriptedProcesses final : public ProcessFacts {
public:
    bool token(HANDLE process, TokenFacts& out, std::uint32_t& error) override;
    bool pipe_server(HANDLE pipe, std::uint32_t& process_id, std::uint32_t& session_id, std::uint32_t& error) override;
    // The session set for the process id; a process without one is refused.
    bool process_session(std::uint32_t process_id, std::uint32_t& session_id, std::uint32_t& error) override;

    void set_token(std::uint32_t process_id, TokenFacts token);
    // The token of every process without one of its own.
    void set_other_processes_token(TokenFacts token);
    // The server's session as the pipe would report it; its process id is
    // the real one.
    void set_server_session(std::uint32_t session_id);
    // The session a process id is said to run in (session 0 for a service,
    // which Wine does not have).
    void set_process_session(std::uint32_t process_id, std::uint32_t session_id);

private:
    std::mutex mutex_;
    std::map<std::uint32_t, TokenFacts> tokens_;
    std::optional<TokenFacts> others_;
    std::optional<std::uint32_t> server_session_;
    std::map<std::uint32_t, std::uint32_t> process_sessions_;
};

class ScriptedSessions final : public SessionFacts {
public:
    bool query(std::uint32_t session_id, SessionInfo& out, std::uint32_t& error) override;
    void set(std::uint32_t session_id, SessionInfo info);

private:
    std::mutex mutex_;
    std::map<std::uint32_t, SessionInfo> sessions_;
};

class ScriptedServices final : public ServiceFacts {
public:
    bool broker_service_installed() override { return installed; }
    bool installed = false;
};

// One bundle of the four, for the checks' TrustFacts parameter.
struct TestTrustFacts {
    RecordingSecurity security;
    ScriptedProcesses processes;
    ScriptedSessions sessions;
    ScriptedServices services;
    TrustFacts facts{security, processes, sessions, services};
};

// Tokens as the tests need them.
TokenFacts elevated_administrator_token();
TokenFacts local_system_token();

// What the portable launcher's installation gives the run: Program Files and
// the "VLN Remote Support Portable" folder owned by TrustedInstaller or
// Administrators, the run folder and the image protected.
std::uint32_t protect_portable_installation(RecordingSecurity& security, const std::wstring& program_files,
                                            const std::wstring& run_folder);

}  // namespace qor::uac::testing
