// The broker service ("--uac-service"): LocalSystem, one host connection at a
// time on the broker pipe, each with its own desktop worker; Ctrl+Alt+Del it
// answers itself. A portable run's broker serves only the host that started
// it (its pid is the one start argument) and stops when that host ends.
// STOPPED carries 5 when a start check fails, the Windows error when the
// pipe's descriptor or an instance cannot be made, else 0.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string_view>

#include "uac/broker_seams.h"

namespace qor::uac {

// The process exit code: 5 when this is not the expected image, else 0 or
// the dispatcher's error.
std::uint32_t run_broker_service_dispatcher(BrokerSeams& seams);

// Serves one connected host on the broker pipe: checks it, starts its
// worker, greets it, relays its requests, releases keys, ends the worker.
void serve_broker_client(HANDLE pipe, HANDLE stop_event, BrokerSeams& seams);
// The same inside the reboot-resume service, for the host it started.
void serve_resume_broker_client(HANDLE pipe, std::uint32_t host_pid, std::uint32_t host_session,
                                std::wstring_view user_sid, HANDLE stop_event, BrokerSeams& seams);

}  // namespace qor::uac
