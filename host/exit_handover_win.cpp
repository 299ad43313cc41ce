#include "host/exit_handover.h"

#include "host/command_line.h"
#include "host/exit_section.h"
#include "host/process_identity.h"
#include "uac/broker_entries.h"

namespace {

bool is_handle_value(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// Only a handle that this process really inherited carries the flag; it is
// cleared so that nothing the host starts inherits it again.
bool take_inherited(HANDLE h) {
    DWORD flags = 0;
    if (!GetHandleInformation(h, &flags) || (flags & HANDLE_FLAG_INHERIT) == 0) return false;
    return SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0) != FALSE;
}

class SystemHandoverTrust final : public HandoverTrust {
public:
    bool is_portable_instance() override { return qor::uac::is_portable_instance(); }
    bool is_expected_host_image() override { return qor::uac::is_expected_host_image(); }
    bool is_elevated() override { return process_is_elevated(); }
};

}  // namespace

bool parse_decimal_handle(std::wstring_view text, HANDLE& out) {
    out = nullptr;
    std::uint64_t value = 0;
    if (!parse_decimal_handle_value(text, value)) return false;
    out = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
    return true;
}

Exit216Mapping::~Exit216Mapping() {
    if (view) UnmapViewOfFile(view);
    if (section) CloseHandle(section);
}

bool Exit216Mapping::adopt(HANDLE inherited) {
    if (section || !is_handle_value(inherited)) return false;
    if (!take_inherited(inherited)) return false;
    section = inherited;
    view = static_cast<std::uint32_t*>(MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, exit_section_size));
    if (!view) return false;
    if (!is_exit_section_header_valid(view)) return false;
    attached = load_exit_state(view) == exit_state_open;
    return attached;
}

bool Exit216Mapping::create() {
    if (section) return false;
    section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, exit_section_size, nullptr);
    if (!section) return false;
    view = static_cast<std::uint32_t*>(MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, exit_section_size));
    if (!view) return false;
    initialise_exit_section(view);
    attached = true;
    return true;
}

ReadyEventSlot::~ReadyEventSlot() {
    if (is_handle_value(event)) CloseHandle(event);
}

bool adopt_inherited_event(ReadyEventSlot& slot, HANDLE inherited) {
    if (slot.event || !is_handle_value(inherited)) return false;
    if (!take_inherited(inherited)) return false;
    slot.event = inherited;
    if (!ResetEvent(inherited)) {
        const DWORD error = GetLastError();
        CloseHandle(inherited);
        slot.event = nullptr;
        SetLastError(error);
        return false;
    }
    return true;
}

bool signal_ui_ready_lambda(ReadyEventSlot& slot) {
    if (slot.signalled) return true;
    if (!is_handle_value(slot.event)) return false;
    const BOOL ok = SetEvent(slot.event);
    const DWORD error = ok ? 0 : GetLastError();
    CloseHandle(slot.event);
    slot.event = nullptr;
    slot.signalled = ok != FALSE;
    SetLastError(error);
    return ok != FALSE;
}

HandoverTrust& system_handover_trust() {
    static SystemHandoverTrust trust;
    return trust;
}

std::uint32_t adopt_portable_handover(std::uint64_t section_value, const std::optional<std::wstring>& ready_text,
                                      HandoverTrust& trust, Exit216Mapping& mapping, ReadyEventSlot& ready) {
    if (!trust.is_portable_instance() || !trust.is_expected_host_image() || !trust.is_elevated()) return exit_refused;
    if (!mapping.adopt(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(section_value)))) return exit_refused;
    if (ready_text) {
        HANDLE event = nullptr;
        if (!parse_decimal_handle(*ready_text, event) || !adopt_inherited_event(ready, event)) return exit_refused;
    }
    return 0;
}
