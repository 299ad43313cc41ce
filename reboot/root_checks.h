// The proofs by which the one-use reboot-resume service and the resumed
// host trust each other after the restart: each proves it is VLN-Host.exe
// of the protected run folder (the Candidate, with its folders and image
// held open), the host proves its pipe's server is the run's genuine
// service (the ServicePeer), and both tie the lease, the started process
// and the root binding together. Every check answers true or false and
// leaves its first reason in the thread's failure record.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/unique_handle.h"
#include "reboot/boot_log.h"
#include "reboot/reboot_records.h"
#include "reboot/root_binding.h"
#include "reboot/verified_resume_state.h"
#include "uac/trust_facts.h"

namespace qor::host::reboot::root229 {

struct ServicePeer;

// What the checks learn from Windows besides files and the service manager:
// the trust facts (stored descriptors, session states, the pipe's server, a
// process's session), the System log's boot events and the tokens of the
// host and the service. The programs use system_check_facts(), which asks
// Windows; tests hand in their own, since Wine stores no descriptors and has
// no event log, no session 0, no logon ids and no normal-rights token.
struct CheckFacts {
    uac::TrustFacts& trust;
    BootLog& boot;
    // The user SID, logon id and session of the process's primary token,
    // which must not be elevated and must be in an interactive session.
    std::function<bool(HANDLE process, std::wstring& user_sid, std::uint64_t& logon_id, std::uint32_t& session_id)>
        user_token;
    // The user SID, logon id and normal rights of an opened token.
    std::function<void(HANDLE token, std::wstring& user_sid, std::uint64_t& logon_id, bool& not_elevated)>
        token_user;
    // This process runs as LocalSystem.
    std::function<bool()> local_system;
};
CheckFacts& system_check_facts();

struct Candidate {
    std::wstring imagePath;
    std::wstring runFolder;
    std::wstring portableRoot;
    std::wstring programFiles;
    std::wstring runId;
    std::string token;  // the reboot id of "--reboot-resume"; the service sets it from the hold
    std::vector<UniqueKernelHandle> folders;  // drive root .. run folder, held open
    UniqueKernelHandle image;
    FileIdentity programFilesIdentity;
    FileIdentity imageIdentity;
    std::uint32_t processId = 0;
    std::uint64_t creationTime = 0;
    CheckFacts* facts = &system_check_facts();  // what every later check of it asks

    // The candidate still describes this process, its image and folders.
    bool recheck() const;
    // The peer is still the run's running service of this very image.
    bool check_peer(ServicePeer& peer, bool check_pipe) const;
};

// Splits the candidate's image path into its run folder, run id, portable
// root and Program Files folder, and tells whether they have the run's
// layout: a lower-case hex run id inside the portable root (its name compared
// ignoring case, as paths are), under a plain Program Files path.
bool candidate_layout(Candidate& candidate);

struct ScHandleCloser {
    void operator()(SC_HANDLE handle) const {
        if (handle) CloseServiceHandle(handle);
    }
};
using UniqueServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ScHandleCloser>;

struct ServicePeer {
    UniqueKernelHandle process;
    UniqueKernelHandle pipe;
    UniqueKernelHandle image;
    UniqueServiceHandle scm;
    UniqueServiceHandle service;
    std::wstring serviceName;
    std::wstring binaryPath;
    std::wstring runId;
    std::uint32_t processId = 0;
    std::uint64_t creationTime = 0;
};

// The token of the expected command line: the reboot id in the resumed
// host, empty for the service; nothing when the line has another shape.
std::optional<std::string> command_line_mode(bool service);
std::unique_ptr<Candidate> check_candidate(bool service, CheckFacts& facts = system_check_facts());
// The resumed host's first step, in a check scope of its own.
std::optional<std::unique_ptr<Candidate>> prepare_candidate(CheckFacts& facts = system_check_facts());
const std::wstring& candidate_run_id(const std::unique_ptr<Candidate>& candidate);

bool check_origin_record(const Candidate& candidate, const LeaseRecord& lease);
bool token_binding(HANDLE process, std::wstring& user_sid, std::uint64_t& logon_id, std::uint32_t& session_id);
// The process is the very host the service started for this lease.
bool check_child_binding(const Candidate& candidate, const LeaseRecord& lease, HANDLE process,
                         std::uint32_t process_id, std::uint64_t creation_time);
// SHA-256 of the whole held image, 64 lower-case hex; empty on refusal.
std::string hash_image(HANDLE image, uac::TrustFacts& facts = uac::system_trust_facts());

bool check_service_config(SC_HANDLE service, const std::wstring& expected_binary_path,
                          std::uint32_t expected_process_id);
std::optional<std::unique_ptr<ServicePeer>> verify_service_peer(const std::unique_ptr<Candidate>& candidate,
                                                                HANDLE pipe);
std::uint32_t peer_process_id(const std::unique_ptr<ServicePeer>& peer);
HANDLE peer_process_handle(const std::unique_ptr<ServicePeer>& peer);

ExpectedBinding expected_binding(const Candidate& candidate, const ServicePeer& peer, const LeaseRecord& lease);
// The service's record for the host it started, checked before it is sent.
bool build_root_binding(const LeaseRecord& lease, RootBinding& out, CheckFacts& facts = system_check_facts());
// The resumed host's verdict; takes both over on success.
std::optional<std::unique_ptr<Verified::State>> verify_root(std::unique_ptr<Candidate>& candidate,
                                                            std::unique_ptr<ServicePeer>& peer,
                                                            const RootBinding& record, const LeaseRecord& lease);

}  // namespace qor::host::reboot::root229
