#include "uac/broker_entries.h"

#include <windows.h>

// The broker service, its worker and its installation are not part of this
// build yet: every entry answers ERROR_NOT_SUPPORTED.
namespace qor::uac {

std::uint32_t run_broker_service_dispatcher() { return ERROR_NOT_SUPPORTED; }
std::uint32_t run_reboot_service() { return ERROR_NOT_SUPPORTED; }
std::uint32_t run_worker(std::wstring_view) { return ERROR_NOT_SUPPORTED; }
std::uint32_t install_broker_service() { return ERROR_NOT_SUPPORTED; }
std::uint32_t remove_broker_service() { return ERROR_NOT_SUPPORTED; }
std::uint32_t start_broker_service() { return ERROR_NOT_SUPPORTED; }
std::uint32_t stop_broker_service() { return 0; }

bool consent_prompt_in_current_session() { return false; }

}  // namespace qor::uac
