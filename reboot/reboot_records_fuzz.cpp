// The records arrive from disk and over the resume pipe: every validator
// must judge any bytes of the record's size without reading past them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "reboot/reboot_records.h"

namespace {
template <typename Record>
bool judge(const std::uint8_t* data, std::size_t size, Record& record) {
    if (size < sizeof(Record)) return false;
    std::memcpy(&record, data, sizeof record);
    return record.valid(u"0123456789abcdef0123456789abcdef");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qor::host::reboot::OriginRecord origin;
    qor::host::reboot::HoldRecord hold;
    qor::host::reboot::LeaseRecord lease;
    (void)judge(data, size, origin);
    (void)judge(data, size, hold);
    if (judge(data, size, lease)) {
        qor::host::reboot::Grant grant;
        lease.to_grant(grant);
    }
    return 0;
}
