// The host's side of the launcher's hand-over: the inherited section in
// which the host says how it ends, and the ready event it sets once its
// window is visible. Both are taken only when they really were inherited.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A decimal handle value as written on the command line; out is null unless
// the text is well-formed (see parse_decimal_handle_value).
bool parse_decimal_handle(std::wstring_view text, HANDLE& out);

// Held by wWinMain; HostApp::exit216_section points to it.
class Exit216Mapping {
public:
    Exit216Mapping() = default;
    Exit216Mapping(const Exit216Mapping&) = delete;
    Exit216Mapping& operator=(const Exit216Mapping&) = delete;
    ~Exit216Mapping();

    // Takes an inherited section: clears its inherit flag so that processes
    // the host starts do not get it, maps it and checks the header. True
    // only when attached (state 0); a section in another state is held but
    // never written.
    bool adopt(HANDLE inherited);
    // A fresh section for in-process self-tests.
    bool create();

    HANDLE section = nullptr;
    std::uint32_t* view = nullptr;  // eight u32 words
    bool attached = false;
};

// Held by wWinMain; the UI-ready callback holds its address.
struct ReadyEventSlot {
    HANDLE event = nullptr;
    bool signalled = false;

    ReadyEventSlot() = default;
    ReadyEventSlot(const ReadyEventSlot&) = delete;
    ReadyEventSlot& operator=(const ReadyEventSlot&) = delete;
    ~ReadyEventSlot();
};

// The same inheritance check for the ready event, which is then reset.
bool adopt_inherited_event(ReadyEventSlot& slot, HANDLE inherited);

// The UI-ready callback's body: sets the event once and closes it.
bool signal_ui_ready_lambda(ReadyEventSlot& slot);

// What the hand-over must be able to prove about this process before it
// trusts the launcher's objects.
class HandoverTrust {
public:
    virtual ~HandoverTrust() = default;
    virtual bool is_portable_instance() = 0;
    virtual bool is_expected_host_image() = 0;
    virtual bool is_elevated() = 0;
};

// The production answers (the broker's installation checks and the token).
HandoverTrust& system_handover_trust();

// The hand-over checks of the entry point for a parsed portable command
// line: 0 when the section (and the ready event, when named) were adopted,
// else the exit code (5).
std::uint32_t adopt_portable_handover(std::uint64_t section_value, const std::optional<std::wstring>& ready_text,
                                      HandoverTrust& trust, Exit216Mapping& mapping, ReadyEventSlot& ready);
