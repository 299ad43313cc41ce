// The test-only stand-in for VLN-Host in a portable run folder (never
// shipped): the tests copy it to
// "C:\Program Files\VLN Remote Support Portable\<run id>\VLN-Host.exe" so that
// the installation checks and the broker link run in a process whose image
// really lies there, with the test bundle of trust facts wired in (Wine
// stores no security descriptors and has no LocalSystem or session 0).
//   --report FILE   run id, installation root and the image check (test and real facts)
//   --serve         a scripted broker on this run's broker pipe (greeting, capture replies), two clients
//   --connect FILE  the host's broker client against that broker (test facts, then real facts)
#include <windows.h>

#include <cstdio>
#include <string>

#include "foundation/json.h"
#include "uac/broker_client.h"
#include "uac/broker_pipe.h"
#include "uac/broker_protocol.h"
#include "uac/installation.h"
#include "uac/trust_facts_testing.h"

namespace {

using namespace qor;
using namespace qor::uac;

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

bool write_file(const wchar_t* path, const std::string& text) {
    FILE* file = _wfopen(path, L"wb");
    if (!file) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && ok;
}

void wire_installation(testing::TestTrustFacts& facts) {
    testing::protect_portable_installation(facts.security, program_files_folder(), installation_root());
}

int report(const wchar_t* out) {
    testing::TestTrustFacts facts;
    wire_installation(facts);
    const bool real = is_expected_host_image();
    const bool expected = is_expected_host_image(facts.facts);
    ProgramFilesDetail status;
    const bool portable = check_portable_instance(status);
    // No broker serves this run: the open is retried for 2500 ms, then refused.
    facts.processes.set_token(GetCurrentProcessId(), testing::elevated_administrator_token());
    BrokerClient client(facts.facts);
    const ULONGLONG started = GetTickCount64();
    const bool connected = client.connect();
    const ULONGLONG waited = GetTickCount64() - started;
    const std::string text = "runId=" + utf8(portable_run_id()) + "\nroot=" + utf8(installation_root()) +
                             "\nexpectedImage=" + utf8(expected_host_image_path()) + "\nexpected=" +
                             (expected ? "1" : "0") + "\nreal=" + (real ? "1" : "0") + "\nportable=" +
                             (portable ? "1" : "0") + "\nstage=" + std::to_string(status.stage) +
                             "\nnoBroker=" + (connected ? "connected" : std::to_string(waited)) + "\n";
    return write_file(out, text) ? 0 : 1;
}

// Serves two clients in turn (the client that refuses this broker, then the
// one that accepts it), each until its end of the pipe closes.
int serve() {
    const std::wstring run_id = portable_run_id();
    UniqueKernelHandle pipe = create_pipe_server(broker_pipe_name_for(run_id), kBrokerPipeSddl, nullptr);
    if (!pipe) return 2;
    const UniqueKernelHandle ready(OpenEventW(EVENT_MODIFY_STATE, FALSE, (L"Local\\VLNUacFixtureReady-" + run_id).c_str()));
    if (ready) SetEvent(ready.get());
    for (int client = 0; client < 2; ++client) {
        if (!connect_pipe_client(pipe.get(), nullptr, nullptr, 20000)) return 3;
        write_frame(pipe.get(), broker_greeting().dump(), nullptr, nullptr, kFrameTimeoutMs, nullptr);
        std::string text;
        while (read_frame(pipe.get(), kMaxRequestBytes, nullptr, nullptr, 20000, kFrameTimeoutMs, text, nullptr)) {
            const Json request = Json::parse(text);
            const Json reply = validate_request(request)
                                   ? Json{{"ok", true}, {"desktop", "uac"}, {"jpegBase64", "AAAA"}, {"monitorIndex", 0}}
                                   : make_failure_response("지원하지 않는 요청", "invalid_request", kErrorInvalidData);
            if (!write_frame(pipe.get(), reply.dump(), nullptr, nullptr, kFrameTimeoutMs, nullptr)) return 5;
        }
        DisconnectNamedPipe(pipe.get());
    }
    return 0;
}

int connect(const wchar_t* out) {
    testing::TestTrustFacts facts;
    wire_installation(facts);
    facts.processes.set_token(GetCurrentProcessId(), testing::elevated_administrator_token());
    facts.processes.set_other_processes_token(testing::local_system_token());
    facts.processes.set_server_session(0);
    facts.services.installed = true;
    // A server in a user session is no broker, whatever it says.
    facts.processes.set_server_session(1);
    const bool user_session_connected = BrokerClient(facts.facts).connect();
    facts.processes.set_server_session(0);
    BrokerClient client(facts.facts);
    const bool connected = client.connect();
    const Json reply = client.request(
        Json{{"type", "capture"}, {"monitorIndex", 0}, {"width", 1280}, {"height", 720}, {"quality", 0.8}});
    client.close();
    // The real facts refuse before any pipe is opened (the scripted broker
    // has ended by now anyway).
    BrokerClient real;
    const bool real_connected = real.connect();
    const std::string text = std::string("real=") + (real_connected ? "1" : "0") + "\nuserSession=" +
                             (user_session_connected ? "1" : "0") + "\nconnected=" +
                             (connected ? "1" : "0") + "\nreply=" + reply.dump() + "\n";
    return write_file(out, text) ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"--report" && argc > 2) return report(argv[2]);
    if (mode == L"--serve") return serve();
    if (mode == L"--connect" && argc > 2) return connect(argv[2]);
    return 64;
}
