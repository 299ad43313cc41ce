// What a resumed host is allowed to continue: the reserved support, the PC's
// credentials and the return window. Filled before the restart by the
// reservation and the preparation, after it from the received lease.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/secret_bytes.h"
#include "reboot/reservation.h"

namespace qor::host::reboot {

struct Grant {
    std::string rebootId;
    std::string sessionId;
    std::string operatorId;
    std::string supportId;
    std::string operatorName;
    std::string resumeToken;
    std::string deviceId;
    std::string deviceSecret;
    std::uint64_t notBefore = 0;
    std::uint64_t notAfter = 0;
    std::wstring runId;
    std::wstring userSid;
    std::uint64_t logonId = 0;
    std::uint32_t windowsSessionId = 0;

    RebootIds ids() const { return {rebootId, sessionId, operatorId, supportId}; }

    Grant() = default;
    Grant(const Grant&) = default;
    Grant& operator=(const Grant&) = default;
    ~Grant() {
        qor::wipe_string(deviceSecret);
        qor::wipe_string(resumeToken);
    }
};

}  // namespace qor::host::reboot
