// Ctrl+Alt+Del for the operator: the broker answers "secure.attention230"
// itself, checking its own context and the customer's session, the policy
// that lets services generate the sequence, the request id and the pacing,
// having the worker confirm the normal desktop with the expected monitor, and
// then calling SendSAS while impersonating the customer.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>

#include "foundation/json.h"
#include "uac/broker_seams.h"
#include "uac/sas_policy.h"
#include "uac/worker_process.h"

namespace qor::uac {

using SendSasFunction = void(WINAPI*)(BOOL as_user);

// sas.dll from the system folder by full path, and its SendSAS.
struct SasLibrary {
    UniqueModule module;
    SendSasFunction send_sas = nullptr;
    // The policy as the registry says now (read again for every send).
    SasPolicy policy_state() const;
};
SasLibrary load_sas_library();
SasPolicy read_sas_policy(bool send_sas_present);

// One per host connection.
struct SecureAttentionLog {
    std::array<std::string, 256> ids;
    std::uint64_t count = 0;
    std::uint64_t last_submit = 0;
    bool submitted = false;
    // The thread could not return to the broker's own identity after
    // SendSAS: the connection must end without another word.
    bool context_lost = false;
};

Json handle_secure_attention(const Json& request, HANDLE host_process, std::uint32_t host_session,
                             WorkerProcess& worker, SecureAttentionLog& log, HANDLE stop_event, BrokerSeams& seams);

}  // namespace qor::uac
