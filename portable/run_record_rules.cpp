#include "portable/run_record_rules.h"

#include <array>
#include <cstring>
#include <iterator>

#include "reboot/reboot_records.h"
#include "foundation/ascii_case.h"

bool is_reboot_artifact_name(std::wstring_view name) noexcept {
    static constexpr std::array<std::wstring_view, 4> names{L"reboot-diagnostics.bin", L"reboot-origin.bin",
                                                           L"reboot-hold.bin", L"reboot-lease.bin"};
    for (auto known : names) {
        if (name == known) return true;
    }
    return false;
}

bool keeps_diagnostics_for_result(std::uint32_t result) noexcept {
    return result == 0 || result == 2 || result == 4;
}

bool is_run_service_config(std::wstring_view command_line, std::wstring_view account,
                           std::wstring_view expected_command_line) noexcept {
    if (!qor::equal_ignoring_ascii_case(command_line, expected_command_line)) return false;
    return qor::equal_ignoring_ascii_case(account, L"LocalSystem") || qor::equal_ignoring_ascii_case(account, L".\\LocalSystem");
}

namespace {

namespace rr = qor::host::reboot;
using rr::record_text::text;

template <typename Field>
bool same_text(const Field& a, const Field& b) {
    return text(a, std::size(a)) == text(b, std::size(b));
}

bool same_magic(const char (&a)[8], const char (&b)[8]) { return std::memcmp(a, b, sizeof a) == 0; }

}  // namespace

bool hold_records_equal(const rr::HoldRecord& a, const rr::HoldRecord& b) noexcept {
    return same_magic(a.magic, b.magic) && a.version == b.version && a.size == b.size && a.state == b.state &&
           a.reserved1 == b.reserved1 && same_text(a.runId, b.runId) && same_text(a.userSid, b.userSid) &&
           same_text(a.rebootId, b.rebootId) && same_text(a.runtimeDigest, b.runtimeDigest) &&
           a.notBefore == b.notBefore && a.notAfter == b.notAfter && a.hostCreationTime == b.hostCreationTime &&
           a.hostProcessId == b.hostProcessId && a.hostSessionId == b.hostSessionId;
}

bool origin_records_match(const rr::OriginRecord& a, const rr::OriginRecord& b) noexcept {
    return same_magic(a.magic, b.magic) && a.version == b.version && a.size == b.size && same_text(a.runId, b.runId) &&
           same_text(a.userSid, b.userSid) && a.windowsSessionId == b.windowsSessionId && a.processId == b.processId &&
           a.creationTime == b.creationTime && a.logonId == b.logonId;
}

bool lease_digests_are_built_in(const rr::LeaseRecord& lease, const BuiltInDigest* built_in,
                                std::size_t count) noexcept {
    for (std::size_t i = 0; i < rr::kRuntimeFileCount; ++i) {
        const BuiltInDigest* entry = nullptr;
        for (std::size_t j = 0; j < count && !entry; ++j) {
            if (qor::equal_ignoring_ascii_case(built_in[j].relative_path, rr::runtime_files[i])) entry = &built_in[j];
        }
        if (!entry) return false;
        const auto& field = lease.runtimeDigests[i];
        if (!rr::record_text::terminated(field, std::size(field))) return false;
        if (text(field, std::size(field)) != entry->digest) return false;
    }
    return true;
}
