// The steps of a reboot reservation that touch the machine, on the elevated
// portable host's UI thread: prepare the protected records and the one-use
// reboot-resume service, arm it, ask Windows to restart, or undo it all.
// Each returns false with a snake_case reason and the thread's last error.
//
// The operations run against a RebootSite: the run folder, the trust facts,
// the System log's boot events, the restart request, the clock and the run's
// origin. The programs use system_reboot_site(); tests hand their own, so
// no test ever reaches a real restart.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "reboot/boot_log.h"
#include "reboot/grant.h"
#include "reboot/record_files.h"
#include "uac/trust_facts.h"

namespace qor::host::reboot {

class SystemRestart {
public:
    virtual ~SystemRestart() = default;
    // InitiateSystemShutdownExW for a restart; false with the Windows error.
    virtual bool request_restart(const wchar_t* message) = 0;
};
SystemRestart& system_restart();

struct RebootSite {
    RunLocation run;
    uac::TrustFacts& facts;
    BootLog& boot;
    SystemRestart& restart;
    std::function<bool()> elevated;
    std::function<bool(OriginRecord&)> load_origin;
    std::function<std::uint64_t()> now;  // Unix seconds
    std::function<void(std::uint32_t stage, std::uint32_t result, std::uint32_t error, std::uint32_t detail)>
        record;  // the diagnostics record
};
// This process's site, built anew on each call: the run folder is looked up
// every time, so a lookup that failed once is not kept for the process.
RebootSite system_reboot_site();

inline constexpr const wchar_t* kResumeServiceDisplayName = L"벨노르 일회성 재부팅 복귀";

bool prepare(Grant& grant, std::string& reason, RebootSite& site);
bool arm_resume_service(std::string_view reboot_id, std::string& reason, RebootSite& site);
bool restart_windows(std::string& reason, RebootSite& site);
bool cancel_reservation(std::string_view reboot_id, std::string& reason, RebootSite& site);
bool remove_resume_service(bool stop_first, RebootSite& site);
bool protect_runtime_files(const std::wstring& user_sid, RebootSite& site);
// The same against system_reboot_site().
bool prepare(Grant& grant, std::string& reason);
bool arm_resume_service(std::string_view reboot_id, std::string& reason);
bool restart_windows(std::string& reason);
bool cancel_reservation(std::string_view reboot_id, std::string& reason);
bool remove_resume_service(bool stop_first);
bool protect_runtime_files(const std::wstring& user_sid);
bool resume_supported();

}  // namespace qor::host::reboot
