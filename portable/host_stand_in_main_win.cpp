// The stand-in for VLN-Host that the launcher's Wine tests start from a run
// folder; test-only, never shipped. Its first argument is the behaviour, the
// rest is the launcher's hand-over:
//   ask-end          asks to be ended (state 1) and waits to be ended
//   ask-then-close   asks to be ended, after 1 s closes by itself (state 2),
//                    lives 11 s more and exits 7
//   ready            sets the ui-ready event, lives 3 s, exits 0
//   handles STRAY    exits 0 when the section and the event are usable and
//                    the parent's handle value STRAY is not (bits otherwise)
//   observe-raw      reads the observation pipe for 6 s without the client's
//                    limits; exits with the number of bytes read
//   observe          the host's own observation client; exits with
//                    records | kind << 8 of the last status
//   sleep MS
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/exit_handover.h"
#include "host/exit_section.h"
#include "host/observation_client.h"
#include "host/process_identity.h"
#include "host/status_record.h"
#include "portable/host_stand_in_events.h"

namespace {

struct Handover {
    HANDLE section = nullptr;
    HANDLE event = nullptr;
    std::wstring token;
};

Handover parse_handover(int argc, wchar_t** argv) {
    Handover h;
    for (int i = 2; i + 1 < argc; ++i) {
        const std::wstring option = argv[i];
        if (option == L"--portable-exit216") parse_decimal_handle(argv[i + 1], h.section);
        if (option == L"--ui-ready220") parse_decimal_handle(argv[i + 1], h.event);
        if (option == L"--update-observation231") h.token = argv[i + 1];
    }
    return h;
}

// Sets the test's event of `stage` (host_stand_in_events.h); a test that
// made none is not told.
void tell_test(std::uint32_t stage) {
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, stand_in_read_event_name(parent_process_id(), stage).c_str());
    if (!event) return;
    SetEvent(event);
    CloseHandle(event);
}

bool is_usable(HANDLE handle) {
    DWORD flags = 0;
    return handle && GetHandleInformation(handle, &flags);
}

std::uint32_t observe_raw(const std::wstring& token) {
    const std::wstring name = observation_pipe_name(parent_process_id(), token);
    const std::uint64_t end = GetTickCount64() + 6000;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    std::uint32_t total = 0;
    while (GetTickCount64() < end) {
        if (pipe == INVALID_HANDLE_VALUE) {
            pipe = CreateFileW(name.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0,
                               nullptr);
            if (pipe != INVALID_HANDLE_VALUE) {
                DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
                SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
                tell_test(0);
            }
        } else {
            std::uint8_t bytes[256];
            DWORD got = 0;
            if (ReadFile(pipe, bytes, sizeof bytes, &got, nullptr)) {
                for (std::uint32_t record = total / 28 + 1; record <= (total + got) / 28; ++record) tell_test(record);
                total += got;
            } else if (GetLastError() != ERROR_NO_DATA) {
                break;
            }
        }
        Sleep(50);
    }
    return total;
}

std::uint32_t observe(const std::wstring& token) {
    qor::portable::observation231::Client client;
    if (!open_parent_observation(client, token)) return 0x4000;
    const std::uint64_t end = GetTickCount64() + 20000;
    bool opened = false;
    std::uint32_t told = 0;
    while (!client.is_done() && GetTickCount64() < end) {
        client.poll();
        if (!opened && client.pipe) tell_test(0);
        opened = opened || client.pipe;
        while (told < client.reader.records) tell_test(++told);
        Sleep(50);
    }
    const StatusRecordReader& r = client.reader;
    return r.records | (r.has_status ? r.last_status.kind << 8 : 0u);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 87;
    const std::wstring mode = argv[1];
    const Handover h = parse_handover(argc, argv);
    Exit216Mapping mapping;
    if (h.section && !mapping.adopt(h.section)) return 50;
    if (mode == L"ask-end") {
        request_exit_section_end(mapping.view, exit_reason_support_ended);
        Sleep(INFINITE);
    }
    if (mode == L"ask-then-close") {
        request_exit_section_end(mapping.view, exit_reason_window_closed);
        Sleep(1000);
        mark_exit_section_closing(mapping.view);
        Sleep(11000);
        return 7;
    }
    if (mode == L"ready") {
        if (!h.event || !SetEvent(h.event)) return 51;
        Sleep(3000);
        return 0;
    }
    if (mode == L"handles" && argc > 2) {
        HANDLE stray = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(argv[2], nullptr, 10)));
        return (mapping.attached ? 0 : 1) | (is_usable(h.event) ? 0 : 2) | (is_usable(stray) ? 4 : 0);
    }
    if (mode == L"observe-raw") return static_cast<int>(observe_raw(h.token));
    if (mode == L"observe") return static_cast<int>(observe(h.token));
    if (mode == L"sleep" && argc > 2) {
        Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
        return 0;
    }
    return 87;
}
