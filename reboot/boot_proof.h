// Whether Windows has started again since a recorded moment, proved by the
// boot event Windows writes to the System log at every start
// (Kernel-General, event 12). The comparison rules are here; the queries
// are in boot_proof_win.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qor::host::reboot {

struct BootIdentity {
    std::uint64_t recordId = 0;     // EventRecordID in the System log
    std::uint64_t timeCreated = 0;  // TimeCreated as a FILETIME value

    friend bool operator==(const BootIdentity&, const BootIdentity&) = default;
};

enum class BootProofStatus : std::uint32_t { found = 0, unchanged = 1, query_failed = 2, not_proven = 3 };

struct BootProof {
    BootProofStatus status = BootProofStatus::not_proven;
    std::uint64_t recordId = 0;
    std::uint64_t timeCreated = 0;
    std::uint32_t win32Error = 13;

    BootIdentity identity() const { return {recordId, timeCreated}; }
    static BootProof found(BootIdentity id) { return {BootProofStatus::found, id.recordId, id.timeCreated, 0}; }
    static BootProof unchanged(BootIdentity id) {
        return {BootProofStatus::unchanged, id.recordId, id.timeCreated, 0};
    }
    static BootProof query_failed(std::uint32_t error) {
        return {BootProofStatus::query_failed, 0, 0, error ? error : 13u};
    }
    static BootProof not_proven() { return {}; }
};

inline constexpr std::wstring_view kBootProviderName = L"Microsoft-Windows-Kernel-General";
inline constexpr std::wstring_view kBootProviderGuid = L"{a68ca8b7-004f-d7b6-a698-07e2de0f1f5d}";
inline constexpr std::uint16_t kBootEventId = 12;

std::wstring newest_boot_event_xpath();
std::wstring boot_event_xpath(std::uint64_t record_id);

// The six values of one rendered event as the render step found them; a
// value of the wrong type is absent.
struct RenderedBootEvent {
    std::uint32_t propertyCount = 0;
    std::uint32_t bufferUsed = 0;
    bool recordIdPresent = false;
    std::uint64_t recordId = 0;
    bool timePresent = false;
    std::uint64_t timeCreated = 0;
    bool guidPresent = false;
    std::wstring guid;  // braced lower-case text
    bool eventIdPresent = false;
    std::uint16_t eventId = 0;
    bool channelPresent = false;
    std::wstring channel;
    bool providerPresent = false;
    std::wstring provider;
};

// found with the event's identity, or not_proven.
BootProof judge_rendered_boot_event(const RenderedBootEvent& event);

// The relation of a recorded boot to the newest one, given the two queries
// (made in this order, the second only when the first found the recorded
// event unchanged).
BootProof relate_boot_events(const BootIdentity& recorded, const std::function<BootProof()>& query_recorded,
                             const std::function<BootProof()>& query_newest);

}  // namespace qor::host::reboot
