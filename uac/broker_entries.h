// The broker service's entries that the host program dispatches to from its
// command line, and the installation checks other parts of the host use.
#pragma once

#include <cstdint>
#include <string_view>

namespace qor::uac {

std::uint32_t run_broker_service_dispatcher();
std::uint32_t run_reboot_service();
std::uint32_t run_worker(std::wstring_view worker_pipe_name);
std::uint32_t install_broker_service();
std::uint32_t remove_broker_service();
std::uint32_t start_broker_service();
std::uint32_t stop_broker_service();

// The running program is the installation root's "VLN-Host.exe" and that
// installation passes its protection check.
bool is_expected_host_image();
// This process's image lies in a portable run folder.
bool is_portable_instance();
bool consent_prompt_in_current_session();

}  // namespace qor::uac
