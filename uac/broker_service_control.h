// The broker service's name, the configuration this host installs and
// accepts as genuine, and its installation and control. Every operation
// first requires the expected image and an elevated administrator and
// answers 5 otherwise, before the service manager is opened; a service of
// the right name whose configuration is not the genuine one is never
// started, stopped, deleted or changed (5). Results are Windows errors: 0,
// 5, 1062 (stopped during start-up with exit code 0), 1460 (time-out) or the
// failing service-control call's error. The forms taking TrustFacts let
// tests supply what Wine cannot answer (protected folders, elevation); the
// service manager is always the real one.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "foundation/unique_handle.h"
#include "uac/trust_facts.h"

namespace qor::uac {

inline constexpr std::wstring_view kInstalledBrokerServiceName = L"VLNDesktopBroker";
inline constexpr std::wstring_view kPortableBrokerServicePrefix = L"VLNDesktopBrokerPortable";
inline constexpr std::uint32_t kServiceStartWaitMs = 10000;
inline constexpr std::uint32_t kServiceStopWaitMs = 15000;

// This process's edition: the installed name, or the portable prefix
// followed by the run id.
std::wstring broker_service_name();
std::wstring broker_service_name_for(std::wstring_view portable_run_id);
// A double quote, the expected image, a double quote, " --uac-service".
std::wstring broker_service_command_line();

// The service's configuration (QueryServiceConfigW) is the genuine one.
bool broker_service_config_ok(SC_HANDLE service);
bool broker_service_installed();

std::uint32_t install_broker_service(TrustFacts& facts);
std::uint32_t remove_broker_service(TrustFacts& facts);
std::uint32_t start_broker_service(TrustFacts& facts);
std::uint32_t stop_broker_service(TrustFacts& facts);
// 0 once the service reports STOPPED, else a Windows error.
std::uint32_t stop_service_and_wait(SC_HANDLE service);

}  // namespace qor::uac
