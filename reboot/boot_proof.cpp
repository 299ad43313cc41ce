#include "reboot/boot_proof.h"

namespace qor::host::reboot {

namespace {
std::wstring provider_filter() {
    return L"*[System[Provider[@Name='" + std::wstring(kBootProviderName) + L"' and @Guid='" +
           std::wstring(kBootProviderGuid) + L"'] and EventID=" + std::to_wstring(kBootEventId);
}
}  // namespace

std::wstring newest_boot_event_xpath() { return provider_filter() + L"]]"; }

std::wstring boot_event_xpath(std::uint64_t record_id) {
    return provider_filter() + L" and EventRecordID=" + std::to_wstring(record_id) + L"]]";
}

BootProof judge_rendered_boot_event(const RenderedBootEvent& e) {
    if (e.propertyCount != 6 || e.bufferUsed < 96 || e.bufferUsed > 16384) return BootProof::not_proven();
    if (!e.recordIdPresent || !e.timePresent || !e.guidPresent || !e.eventIdPresent || !e.channelPresent ||
        !e.providerPresent) {
        return BootProof::not_proven();
    }
    if (e.eventId != kBootEventId || e.guid != kBootProviderGuid || e.channel != L"System" ||
        e.provider != kBootProviderName) {
        return BootProof::not_proven();
    }
    if (e.recordId == 0 || e.timeCreated == 0) return BootProof::not_proven();
    return BootProof::found({e.recordId, e.timeCreated});
}

BootProof relate_boot_events(const BootIdentity& recorded, const std::function<BootProof()>& query_recorded,
                             const std::function<BootProof()>& query_newest) {
    if (recorded.recordId == 0 || recorded.timeCreated == 0) return BootProof::not_proven();
    const BootProof same = query_recorded();
    if (same.status != BootProofStatus::found) return same;
    if (same.identity() != recorded) return BootProof::not_proven();
    const BootProof newest = query_newest();
    if (newest.status != BootProofStatus::found) return newest;
    if (newest.identity() == recorded) return BootProof::unchanged(recorded);
    if (newest.recordId != 0 && newest.timeCreated != 0 && newest.recordId > recorded.recordId &&
        newest.timeCreated > recorded.timeCreated) {
        return BootProof::found(newest.identity());
    }
    return BootProof::not_proven();
}

}  // namespace qor::host::reboot
