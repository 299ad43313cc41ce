// The VLN-Host that the portable road's test launcher carries (test-only,
// never shipped). "--uac-install" installs this run's broker service through
// the real service manager, with the test bundle of trust facts (Wine stores
// no descriptors, so the host's own image checks would refuse); a portable
// start takes the launcher's hand-over, reports what it found to the file
// named by VLN_ROAD_REPORT and ends as VLN_ROAD_HOST says:
//   exit0    (default) signals its window up and exits 0
//   stray    leaves a file of no known name in its run folder, exits 0
//   linger   leaves a copy of itself running 8 s from the run folder, exits 0
//   no-ready ends with 0 without signalling its window up
// With VLN_ROAD_EXPECT_STATUS=1 it first reads the observation pipe for up
// to 8 s and reports the kind of the update status that reached it. With
// VLN_ROAD_REPORT_LOG naming a file, it also appends one line per run to it:
// "host first=K last=K section=0|1", the first status kind and the last one,
// read after its window is up until a status that no longer waits for the
// updated program's readiness (kind 8) arrives or 8 s pass.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "foundation/unique_handle.h"
#include "host/exit_handover.h"
#include "host/observation_client.h"
#include "host/process_identity.h"
#include "uac/broker_service_control.h"
#include "uac/installation.h"
#include "uac/trust_facts_testing.h"

namespace {

namespace fs = std::filesystem;
using namespace qor::uac;

std::wstring variable(const wchar_t* name) {
    wchar_t value[1024];
    const DWORD length = GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

int install() {
    testing::TestTrustFacts facts;
    testing::protect_portable_installation(facts.security, program_files_folder(), installation_root());
    facts.sessions.set(1, SessionInfo{kSessionInfoBytes, 1, 0, 1});
    facts.processes.set_token(GetCurrentProcessId(), testing::elevated_administrator_token());
    facts.processes.set_other_processes_token(testing::local_system_token());
    facts.processes.set_server_session(0);
    return static_cast<int>(install_broker_service(facts.facts));
}

std::size_t files_below(const fs::path& folder) {
    std::size_t count = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; it != end; it.increment(error)) {
        if (it->is_regular_file()) ++count;
    }
    return count;
}

// Reads the statuses the launcher relays for up to 8 s, until `enough` says
// so; the kind of the last one read, 0 for none.
template <typename Enough>
std::uint32_t relayed_status_kind(qor::portable::observation231::Client& client, Enough enough) {
    const ULONGLONG until = GetTickCount64() + 8000;
    while (!enough(client) && !client.is_done() && GetTickCount64() < until) {
        client.poll();
        Sleep(50);
    }
    return client.reader.has_status ? client.reader.last_status.kind : 0;
}

constexpr std::uint32_t awaiting_readiness_kind = 8;

void append_run_line(std::uint32_t first, std::uint32_t last, bool attached) {
    const std::wstring path = variable(L"VLN_ROAD_REPORT_LOG");
    if (path.empty()) return;
    FILE* out = _wfopen(path.c_str(), L"ab");
    if (!out) return;
    std::fprintf(out, "host first=%u last=%u section=%d\n", first, last, attached ? 1 : 0);
    std::fclose(out);
}

void report(const fs::path& folder, bool attached, bool observed, std::uint32_t status_kind) {
    const std::wstring path = variable(L"VLN_ROAD_REPORT");
    if (path.empty()) return;
    FILE* out = _wfopen(path.c_str(), L"wb");
    if (!out) return;
    std::fprintf(out, "runId=%ls\nfiles=%zu\nbroker=%d\nsection=%d\nobservation=%d\nstatusKind=%u\n",
                 folder.filename().c_str(), files_below(folder), broker_service_installed() ? 1 : 0, attached ? 1 : 0,
                 observed ? 1 : 0, status_kind);
    std::fclose(out);
}

void leave_copy_running(const fs::path& image) {
    std::wstring command = L"\"" + image.wstring() + L"\" --road-linger";
    STARTUPINFOW startup{sizeof startup};
    PROCESS_INFORMATION process{};
    if (CreateProcessW(image.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring first = argc > 1 ? argv[1] : L"";
    if (first == L"--uac-install") return install();
    if (first == L"--road-linger") {
        Sleep(8000);
        return 0;
    }
    HANDLE section = nullptr;
    HANDLE ready = nullptr;
    std::wstring observation_token;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::wstring option = argv[i];
        if (option == L"--portable-exit216") parse_decimal_handle(argv[i + 1], section);
        if (option == L"--ui-ready220") parse_decimal_handle(argv[i + 1], ready);
        if (option == L"--update-observation231") observation_token = argv[i + 1];
    }
    Exit216Mapping mapping;
    const bool attached = section && mapping.adopt(section);
    const fs::path image = process_image_path(GetCurrentProcess());
    qor::portable::observation231::Client client;
    const bool observed = !observation_token.empty() && variable(L"VLN_ROAD_EXPECT_STATUS") == L"1" &&
                          open_parent_observation(client, observation_token);
    const std::uint32_t status_kind =
        observed ? relayed_status_kind(client, [](const auto& c) { return c.reader.has_status; }) : 0;
    report(image.parent_path(), attached, !observation_token.empty(), status_kind);
    const std::wstring behaviour = variable(L"VLN_ROAD_HOST");
    if (ready && behaviour != L"no-ready") SetEvent(ready);
    const std::uint32_t last_kind =
        observed && behaviour != L"no-ready"
            ? relayed_status_kind(client,
                                  [](const auto& c) {
                                      return c.reader.has_status && c.reader.last_status.kind != awaiting_readiness_kind;
                                  })
            : status_kind;
    append_run_line(status_kind, last_kind, attached);
    if (behaviour == L"stray") {
        if (FILE* stray = _wfopen((image.parent_path() / L"notes.txt").c_str(), L"wb")) std::fclose(stray);
    } else if (behaviour == L"linger") {
        leave_copy_running(image);
    }
    return attached ? 0 : 5;
}
