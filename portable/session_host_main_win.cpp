// The VLN-Host that the portable session road's test launcher carries
// (test-only, never shipped): the local build of the host itself, talking to
// the development server, with the answers Wine cannot give where the
// launcher's run meets it. Wine stores no security descriptors, so the host's
// proof that it is the protected image of a portable run (the hand-over) and
// the broker install ("--uac-install") read the run's folders with the
// descriptors the launcher gave them, as the portable road's host does; the
// broker is installed through Wine's real service manager. Everything else is
// the shipped host's entry: its windows, its session, its end.
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <string>

#include "host/exit_handover.h"
#include "host/host_entry.h"
#include "host/process_identity.h"
#include "uac/broker_service_control.h"
#include "uac/installation.h"
#include "uac/trust_facts_testing.h"

namespace {

using namespace qor::uac;

// Like Windows would answer for the run's protected folders and image.
testing::TestTrustFacts& run_trust() {
    static testing::TestTrustFacts facts;
    static const bool prepared = [] {
        testing::protect_portable_installation(facts.security, program_files_folder(), installation_root());
        facts.sessions.set(1, SessionInfo{kSessionInfoBytes, 1, 0, 1});
        facts.processes.set_token(GetCurrentProcessId(), testing::elevated_administrator_token());
        facts.processes.set_other_processes_token(testing::local_system_token());
        facts.processes.set_server_session(0);
        return true;
    }();
    (void)prepared;
    return facts;
}

class RunHandoverTrust final : public HandoverTrust {
public:
    bool is_portable_instance() override { return qor::uac::is_portable_instance(); }
    bool is_expected_host_image() override { return qor::uac::is_expected_host_image(run_trust().facts); }
    bool is_elevated() override { return process_is_elevated(); }
};

bool is_broker_install() {
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    const bool install = args && count == 2 && std::wstring(args[1]) == L"--uac-install";
    if (args) LocalFree(args);
    return install;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    try {
        if (is_broker_install()) return static_cast<int>(install_broker_service(run_trust().facts));
        RunHandoverTrust handover;
        return static_cast<int>(run_host_entry(instance, handover));
    } catch (...) {
        return ERROR_INTERNAL_ERROR;
    }
}
