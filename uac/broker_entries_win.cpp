#include "uac/broker_entries.h"

#include <windows.h>

#include "uac/broker_service.h"
#include "uac/desktop_worker.h"
#include "uac/broker_service_control.h"

namespace qor::uac {

std::uint32_t run_broker_service_dispatcher() { return run_broker_service_dispatcher(system_broker_seams()); }
std::uint32_t run_worker(std::wstring_view worker_pipe_name) {
    return run_worker(worker_pipe_name, system_broker_seams());
}
std::uint32_t install_broker_service() { return install_broker_service(system_trust_facts()); }
std::uint32_t remove_broker_service() { return remove_broker_service(system_trust_facts()); }
std::uint32_t start_broker_service() { return start_broker_service(system_trust_facts()); }
std::uint32_t stop_broker_service() { return stop_broker_service(system_trust_facts()); }

bool consent_prompt_in_current_session() { return consent_prompt_in_current_session(system_broker_seams().desktop); }

}  // namespace qor::uac
