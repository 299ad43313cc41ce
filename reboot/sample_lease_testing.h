// A valid plain lease of a run for the record and clean-up tests (test
// programs only): the customer S-1-5-21-1-2-3-1001, a prepared hold (state
// 0) with a 600-second window, and the given runtime digests.
#pragma once

#include <array>
#include <cstring>
#include <string>

#include "reboot/reboot_records.h"

namespace qor::host::reboot::testing {

inline LeaseRecord sample_lease(const std::wstring& run_id, const std::array<std::string, kRuntimeFileCount>& digests) {
    LeaseRecord l{};
    std::memcpy(l.magic, "VGLEASE1", 8);
    l.version = 2;
    l.size = 2880;
    OriginRecord& o = l.origin;
    std::memcpy(o.magic, "VORIGIN1", 8);
    o.version = 1;
    o.size = 480;
    const std::u16string run(run_id.begin(), run_id.end());
    const std::u16string sid = u"S-1-5-21-1-2-3-1001";
    std::copy(run.begin(), run.end(), o.runId);
    std::copy(sid.begin(), sid.end(), o.userSid);
    o.windowsSessionId = 1, o.processId = 10, o.creationTime = 99, o.logonId = 77;
    HoldRecord& h = l.hold;
    std::memcpy(h.magic, "VLNHOLD1", 8);
    h.version = 1;
    h.size = 592;
    std::copy(run.begin(), run.end(), h.runId);
    std::copy(sid.begin(), sid.end(), h.userSid);
    std::memcpy(h.rebootId, "fedcba9876543210fedcba9876543210", 32);
    std::memcpy(h.runtimeDigest, digests[0].data(), 64);
    h.notBefore = 1000, h.notAfter = 1600;
    l.bootRecordId = 5, l.bootTime = 6;
    std::memcpy(l.sessionId, "s1", 2);
    std::memcpy(l.operatorId, "o1", 2);
    std::memcpy(l.supportId, "123-456", 7);
    std::memset(l.resumeToken, 'a', 64);
    std::memset(l.deviceId, 'b', 64);
    std::memset(l.deviceSecret, 'c', 64);
    for (std::size_t i = 0; i < kRuntimeFileCount; ++i) std::memcpy(l.runtimeDigests[i], digests[i].data(), 64);
    return l;
}

}  // namespace qor::host::reboot::testing
