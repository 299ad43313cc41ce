// host_fixture MODE ARGS...: the other process of the host's cross-process
// tests (observation client, same-PC viewer, ready event). Modes:
//   observe TOKEN TIMEOUT_MS        open the parent's observation pipe and poll
//                                   it; the exit code packs what was seen
//   serve-observation NAME KIND     serve NAME as an observation pipe, write
//                                   one record of KIND (phase 1) and end once
//                                   the client has read it or left
//   samepc-viewer TOKEN LINGER_MS   serve the viewer's pipe for the host side,
//                                   write "hello", stay LINGER_MS, exit
//   sleep MS
//   ready-host EVENT                run the host window with the inherited
//                                   ready event as its UI-ready callback
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/unique_handle.h"
#include "host/exit_handover.h"
#include "host/host_app.h"
#include "host/observation_client.h"
#include "host/samepc_names.h"

namespace {

std::uint32_t observe(const std::wstring& token, std::uint32_t timeout_ms) {
    qor::portable::observation231::Client client;
    if (!open_parent_observation(client, token)) return 0x40000000u;
    const std::uint64_t end = GetTickCount64() + timeout_ms;
    while (!client.is_done() && GetTickCount64() < end) {
        client.poll();
        Sleep(50);
    }
    const StatusRecordReader& r = client.reader;
    return 1u | (client.is_done() ? 2u : 0u) | (r.has_status ? 4u : 0u) | (r.records << 3) |
           (r.has_status ? (r.last_status.kind << 8) | (r.last_status.phase << 16) : 0u);
}

bool write_all(HANDLE pipe, const void* data, DWORD size) {
    DWORD written = 0;
    return WriteFile(pipe, data, size, &written, nullptr) && written == size;
}

std::uint32_t serve_observation(const std::wstring& name, std::uint32_t kind) {
    qor::UniqueKernelHandle pipe(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND,
                                                  PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
    if (!pipe) return 1;
    if (!ConnectNamedPipe(pipe.get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 2;
    const std::uint32_t words[7] = {0x31535556, 1, kind, 1, 0, 0, 0};
    write_all(pipe.get(), words, sizeof words);
    // The pipe stays served until the client has read the record or left.
    FlushFileBuffers(pipe.get());
    return 0;
}

std::uint32_t samepc_viewer(const std::wstring& token, std::uint32_t linger_ms) {
    const SamePc214Pair pair{GetCurrentProcessId(), token};
    qor::UniqueKernelHandle pipe(CreateNamedPipeW(samepc214_pipe_name(pair, false).c_str(), PIPE_ACCESS_DUPLEX,
                                                  PIPE_TYPE_BYTE | PIPE_WAIT, 1, 8192, 8192, 0, nullptr));
    if (!pipe) return 1;
    if (!ConnectNamedPipe(pipe.get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 2;
    const unsigned char message[9] = {5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'};
    write_all(pipe.get(), message, sizeof message);
    Sleep(linger_ms);
    return 0;
}

std::uint32_t ready_host(const std::wstring& event_text) {
    ReadyEventSlot slot;
    HANDLE event = nullptr;
    if (!parse_decimal_handle(event_text, event) || !adopt_inherited_event(slot, event)) return 5;
    HostApp app(nullptr, std::nullopt, nullptr);
    app.ui_ready_callback = [&slot] { return signal_ui_ready_lambda(slot); };
    return app.run(GetModuleHandleW(nullptr), false, L"", UiTestSelectors{});
}

std::uint32_t number(const wchar_t* text) { return static_cast<std::uint32_t>(std::wcstoul(text, nullptr, 10)); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 87;
    const std::wstring mode = argv[1];
    if (mode == L"observe" && argc == 4) return static_cast<int>(observe(argv[2], number(argv[3])));
    if (mode == L"serve-observation" && argc == 4) return static_cast<int>(serve_observation(argv[2], number(argv[3])));
    if (mode == L"samepc-viewer" && argc == 4) return static_cast<int>(samepc_viewer(argv[2], number(argv[3])));
    if (mode == L"sleep") {
        Sleep(number(argv[2]));
        return 0;
    }
    if (mode == L"ready-host") return static_cast<int>(ready_host(argv[2]));
    return 87;
}
