#include "reboot/reboot_machine.h"

#include "reboot/reboot_preparation.h"
#include "reboot/resume_pipes.h"
#include "uac/installation.h"

namespace qor::host::reboot {
namespace {

class SystemRebootMachine final : public RebootMachine {
public:
    bool portable_run() override { return uac::is_portable_instance(); }
    bool prepare(Grant& grant, std::string& reason) override { return reboot::prepare(grant, reason); }
    bool arm_resume_service(std::string_view reboot_id, std::string& reason) override {
        return reboot::arm_resume_service(reboot_id, reason);
    }
    bool restart_windows(std::string& reason) override { return reboot::restart_windows(reason); }
    bool cancel_reservation(std::string_view reboot_id, std::string& reason) override {
        return reboot::cancel_reservation(reboot_id, reason);
    }
    bool notify_claimed() override { return reboot::notify_claimed(); }
};

}  // namespace

RebootMachine& system_reboot_machine() {
    static SystemRebootMachine machine;
    return machine;
}

}  // namespace qor::host::reboot
