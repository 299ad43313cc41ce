// A resumed host's link to the one-use reboot-resume service of its run,
// left behind by a successful grant, and the test that a process is that
// genuine service. One channel per process behind one mutex, held only while
// fields are copied in or out.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "uac/trust_facts.h"

namespace qor::host::reboot {

struct ResumeChannelState {
    bool resumed = false;
    std::uint32_t servicePid = 0;
    std::uint64_t serviceCreationTime = 0;
    std::wstring runtimeDigest;
    HANDLE servicePin = nullptr;  // owned by the channel for the rest of the process
    std::wstring brokerPipeName;
    std::string rebootId;
};

class ResumeChannel {
public:
    // Written once, by the grant; a previous pin is closed.
    static void publish(ResumeChannelState state);
    static ResumeChannelState snapshot();
};

std::wstring resume_broker_pipe_name_for(const std::wstring& run_id);  // "\\.\pipe\VLNRebootBrokerV1-<run id>"
std::wstring resume_broker_pipe_name();
bool resume_broker_available();

// GetFinalPathNameByHandleW without flags, "\\?\" removed; empty on failure.
std::wstring handle_final_path(HANDLE file);

// The process is this run's reboot-resume service: VLN-Host.exe of this run
// folder (the very same file as this process's image, with the digest the
// reservation was made for), LocalSystem's service of the run's name in
// session 0, running, back on demand start, and - in a resumed host - the
// process the grant pinned.
bool verify_resume_service_process(HANDLE process, std::uint32_t process_id,
                                   uac::TrustFacts& facts = uac::system_trust_facts());

}  // namespace qor::host::reboot
