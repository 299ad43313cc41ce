// The broker service's entries that the host program dispatches to from its
// command line.
#pragma once

#include <cstdint>
#include <string_view>

#include "uac/installation.h"  // is_expected_host_image, is_portable_instance

namespace qor::uac {

std::uint32_t run_broker_service_dispatcher();
std::uint32_t run_reboot_service();
std::uint32_t run_worker(std::wstring_view worker_pipe_name);
std::uint32_t install_broker_service();
std::uint32_t remove_broker_service();
std::uint32_t start_broker_service();
std::uint32_t stop_broker_service();

bool consent_prompt_in_current_session();

}  // namespace qor::uac
