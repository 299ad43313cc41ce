// What the host's reservation handler asks of the machine it runs on: is
// this a portable run, prepare and arm the one-use service, restart
// Windows, undo the reservation, and tell the service that the resumed
// session was claimed. HostApp holds one; the programs use the system's,
// which calls the real functions with the system's reboot site.
#pragma once

#include <string>
#include <string_view>

#include "reboot/grant.h"

namespace qor::host::reboot {

class RebootMachine {
public:
    virtual ~RebootMachine() = default;
    virtual bool portable_run() = 0;
    virtual bool prepare(Grant& grant, std::string& reason) = 0;
    virtual bool arm_resume_service(std::string_view reboot_id, std::string& reason) = 0;
    virtual bool restart_windows(std::string& reason) = 0;
    virtual bool cancel_reservation(std::string_view reboot_id, std::string& reason) = 0;
    // Notice 'C' to the service that started this resumed host.
    virtual bool notify_claimed() = 0;
};

RebootMachine& system_reboot_machine();

}  // namespace qor::host::reboot
