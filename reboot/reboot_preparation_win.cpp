#include "reboot/reboot_preparation.h"

#include <sddl.h>

#include <cstring>

#include "foundation/secret_bytes.h"
#include "foundation/unique_handle.h"
#include "foundation/utilities.h"
#include "host/host_app.h"
#include "reboot/diagnostics_file.h"
#include "reboot/protected_handle.h"
#include "reboot/notice_message.h"
#include "reboot/resume_channel.h"
#include "reboot/resume_pipes.h"
#include "reboot/runtime_checks.h"

namespace qor::host::reboot {

namespace {

constexpr std::uint64_t kWindowSeconds = HoldRecord::kMaxWindowSeconds;

bool refuse(std::string& reason, const char* code, DWORD error) {
    reason = code;
    SetLastError(error);
    return false;
}

// The plain lease of one operation, zeroed whenever it goes out of scope.
struct LeaseBuffer {
    LeaseRecord lease{};
    ~LeaseBuffer() { secure_wipe(&lease, sizeof lease); }
};

bool has_mitigation_policy_query() {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel && GetProcAddress(kernel, "GetProcessMitigationPolicy") != nullptr;
}

template <std::size_t N>
bool copy_text(char (&field)[N], std::string_view text) {
    if (text.size() >= N) return false;
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), text.size());
    return true;
}

template <std::size_t N>
bool copy_wide(char16_t (&field)[N], std::wstring_view text) {
    if (text.size() >= N) return false;
    std::fill(std::begin(field), std::end(field), u'\0');
    std::copy(text.begin(), text.end(), field);
    return true;
}

bool grant_acceptable(const Grant& g, std::uint64_t now) {
    using namespace record_text;
    return lower_hex(g.rebootId, 32) && printable_identifier(g.sessionId) && printable_identifier(g.operatorId) &&
           support_id(g.supportId) && lower_hex(g.resumeToken, 64) && lower_hex(g.deviceId, 64) &&
           lower_hex(g.deviceSecret, 64) && g.notAfter > now && g.notAfter <= now + kWindowSeconds;
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring user_sid_of(const OriginRecord& origin) {
    const std::u16string_view sid = record_text::text(origin.userSid, kSidChars);
    return std::wstring(sid.begin(), sid.end());
}

std::wstring service_sddl(const std::wstring& user_sid) {
    return L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;CCLC;;;" + user_sid + L")";
}

bool set_service_dacl(SC_HANDLE service, const std::wstring& user_sid) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(service_sddl(user_sid).c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        return false;
    }
    const UniqueLocal owner(descriptor);
    return SetServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, descriptor) != FALSE;
}

bool write_hold(const RebootSite& site, const HoldRecord& hold, bool replace) {
    return write_protected_file(site.run.file(kHoldFileName), &hold, sizeof hold, replace, site.facts);
}

// Reads the run's lease for this reboot id; the caller's buffer is zeroed by
// its owner.
bool lease_of(RebootSite& site, std::string_view reboot_id, LeaseRecord& lease) {
    return site.elevated() && read_lease(lease, site.run, site.facts) &&
           record_text::text(lease.hold.rebootId, sizeof lease.hold.rebootId) == reboot_id;
}

class WindowsRestart final : public SystemRestart {
public:
    bool request_restart(const wchar_t* message) override {
        return InitiateSystemShutdownExW(nullptr, const_cast<wchar_t*>(message), 0, FALSE, TRUE,
                                         SHTDN_REASON_FLAG_PLANNED | SHTDN_REASON_MAJOR_APPLICATION |
                                             SHTDN_REASON_MINOR_MAINTENANCE) != FALSE;
    }
};

}  // namespace

SystemRestart& system_restart() {
    static WindowsRestart restart;
    return restart;
}

RebootSite system_reboot_site() {
    return RebootSite{this_run(),
                           uac::system_trust_facts(),
                           system_boot_log(),
                           system_restart(),
                           [] { return process_elevated(); },
                           [](OriginRecord& origin) { return load_origin_record(origin); },
                           [] { return unix_seconds_now(); },
                           [](std::uint32_t stage, std::uint32_t result, std::uint32_t error, std::uint32_t detail) {
                               record_diagnostics(stage, result, error, detail, 0);
                           }};
}

bool protect_runtime_files(const std::wstring& user_sid, RebootSite& site) {
    const std::wstring sddl = L"O:BAG:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;GRGX;;;" + user_sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return false;
    }
    const UniqueLocal descriptor_owner(descriptor);
    struct Target {
        std::wstring path;
        bool folder;
    };
    std::vector<Target> targets{{site.run.root, true},
                                {site.run.file(L"assets"), true},
                                {site.run.file(L"assets\\fonts"), true},
                                {site.run.file(kOriginFileName), false}};
    for (const std::wstring_view file : runtime_files) targets.push_back({site.run.file(file.data()), false});
    for (const Target& target : targets) {
        const UniqueKernelHandle handle(CreateFileW(
            target.path.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES,
            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
            FILE_FLAG_OPEN_REPARSE_POINT | (target.folder ? FILE_FLAG_BACKUP_SEMANTICS : 0), nullptr));
        if (!handle || !is_protected_handle(handle.get(), target.folder, nullptr, site.facts)) return false;
        // Owner and protected DACL; the group stays as it is.
        if (const std::uint32_t error = site.facts.security.assign(handle.get(), sddl)) {
            SetLastError(error);
            return false;
        }
    }
    return true;
}

bool prepare(Grant& grant, std::string& reason, RebootSite& site) {
    if (!has_mitigation_policy_query()) return refuse(reason, "reboot_windows_security_unsupported", 1150);
    OriginRecord origin{};
    if (!site.elevated() || !site.load_origin(origin)) {
        return refuse(reason, "original_interactive_user_unverified", ERROR_ACCESS_DENIED);
    }
    const std::uint64_t now = site.now();
    if (!grant_acceptable(grant, now)) return refuse(reason, "invalid_reboot_lease", ERROR_ACCESS_DENIED);
    if (exists(site.run.file(kHoldFileName)) || exists(site.run.file(kLeaseFileName))) {
        return refuse(reason, "reboot_lease_already_exists", ERROR_ACCESS_DENIED);
    }
    const BootProof boot = site.boot.latest_boot_event();
    if (boot.status != BootProofStatus::found) {
        const DWORD error = boot.win32Error ? boot.win32Error : ERROR_INVALID_DATA;
        site.record(2, kDiagnosticsFailed, error, 0);
        return refuse(reason, "reboot_boot_proof_unavailable", error);
    }

    LeaseBuffer buffer;
    LeaseRecord& lease = buffer.lease;
    std::memcpy(lease.magic, LeaseRecord::kMagic.data(), 8);
    lease.version = LeaseRecord::kVersion;
    lease.size = LeaseRecord::kSize;
    lease.origin = origin;
    HoldRecord& hold = lease.hold;
    std::memcpy(hold.magic, HoldRecord::kMagic.data(), 8);
    hold.version = HoldRecord::kVersion;
    hold.size = HoldRecord::kSize;
    hold.state = static_cast<std::uint32_t>(HoldState::prepared);
    copy_wide(hold.runId, site.run.runId);
    copy_wide(hold.userSid, user_sid_of(origin));
    hold.notBefore = now;
    hold.notAfter = grant.notAfter;
    lease.bootRecordId = boot.recordId;
    lease.bootTime = boot.timeCreated;
    if (!copy_text(hold.rebootId, grant.rebootId) || !copy_text(lease.sessionId, grant.sessionId) ||
        !copy_text(lease.operatorId, grant.operatorId) || !copy_text(lease.supportId, grant.supportId) ||
        !copy_text(lease.operatorName, grant.operatorName) || !copy_text(lease.resumeToken, grant.resumeToken) ||
        !copy_text(lease.deviceId, grant.deviceId) || !copy_text(lease.deviceSecret, grant.deviceSecret)) {
        return refuse(reason, "reboot_field_bounds", ERROR_ACCESS_DENIED);
    }
    for (std::size_t i = 0; i < runtime_files.size(); ++i) {
        const std::string digest = file_sha256_hex(site.run.file(runtime_files[i].data()), site.facts);
        if (!record_text::lower_hex(digest, 64)) return refuse(reason, "protected_runtime_changed", ERROR_ACCESS_DENIED);
        copy_text(lease.runtimeDigests[i], digest);
    }
    std::memcpy(hold.runtimeDigest, lease.runtimeDigests[0], sizeof hold.runtimeDigest);

    const std::wstring user_sid = user_sid_of(origin);
    if (!protect_runtime_files(user_sid, site) || !write_lease(lease, false, site.run, site.facts) ||
        !write_hold(site, hold, false)) {
        delete_protected_file(site.run.file(kLeaseFileName), site.facts);
        delete_protected_file(site.run.file(kHoldFileName), site.facts);
        return refuse(reason, "protected_lease_write_failed", ERROR_ACCESS_DENIED);
    }

    const std::wstring command_line = resume_service_command_line(site.run.root);
    bool service_ready = false;
    {
        const UniqueService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
        UniqueService service;
        if (manager) {
            service.reset(CreateServiceW(manager.get(), resume_service_name(site.run.runId).c_str(),
                                         kResumeServiceDisplayName,
                                         DELETE | WRITE_DAC | SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG |
                                             SERVICE_QUERY_STATUS,
                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                         command_line.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
        }
        service_ready = service && resume_service_config_ok(service.get(), true, command_line) &&
                        set_service_dacl(service.get(), user_sid);
        if (service && !service_ready) DeleteService(service.get());
    }
    if (!service_ready) {
        delete_protected_file(site.run.file(kLeaseFileName), site.facts);
        delete_protected_file(site.run.file(kHoldFileName), site.facts);
        return refuse(reason, "temporary_boot_service_failed", ERROR_ACCESS_DENIED);
    }
    site.record(3, kDiagnosticsCompleted, 0, 5);
    lease.to_grant(grant);
    SetLastError(0);
    return true;
}

bool arm_resume_service(std::string_view reboot_id, std::string& reason, RebootSite& site) {
    LeaseBuffer buffer;
    LeaseRecord& lease = buffer.lease;
    const std::uint64_t now = site.now();
    if (!lease_of(site, reboot_id, lease) || lease.hold.state != static_cast<std::uint32_t>(HoldState::prepared) ||
        now < lease.hold.notBefore || now >= lease.hold.notAfter) {
        return refuse(reason, "reboot_lease_unavailable", ERROR_ACCESS_DENIED);
    }
    const BootProof boot = site.boot.boot_event_by_record_id({lease.bootRecordId, lease.bootTime});
    if (boot.status != BootProofStatus::unchanged) {
        return refuse(reason, "reboot_boot_proof_unavailable", boot.win32Error ? boot.win32Error : ERROR_INVALID_DATA);
    }
    const std::wstring command_line = resume_service_command_line(site.run.root);
    const UniqueService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    const UniqueService service(manager ? OpenServiceW(manager.get(), resume_service_name(site.run.runId).c_str(),
                                                       SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG)
                                        : nullptr);
    if (!service || !resume_service_config_ok(service.get(), true, command_line)) {
        return refuse(reason, "reboot_service_unavailable", ERROR_ACCESS_DENIED);
    }
    lease.hold.state = static_cast<std::uint32_t>(HoldState::armed);
    if (!write_lease(lease, true, site.run, site.facts) || !write_hold(site, lease.hold, true) ||
        !ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
        return refuse(reason, "reboot_arm_failed", ERROR_ACCESS_DENIED);
    }
    SetLastError(0);
    return true;
}

bool restart_windows(std::string& reason, RebootSite& site) {
    UniqueKernelHandle token;
    TOKEN_PRIVILEGES previous{};
    DWORD previous_size = 0;
    bool enabled = false;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put())) {
        TOKEN_PRIVILEGES wanted{1, {{{0, 0}, SE_PRIVILEGE_ENABLED}}};
        if (LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &wanted.Privileges[0].Luid)) {
            SetLastError(0);
            enabled = AdjustTokenPrivileges(token.get(), FALSE, &wanted, sizeof previous, &previous, &previous_size) &&
                      GetLastError() == ERROR_SUCCESS;
        }
    }
    auto restore = [&] {
        if (enabled) AdjustTokenPrivileges(token.get(), FALSE, &previous, 0, nullptr, nullptr);
    };
    if (!site.elevated() || !enabled) {
        restore();
        return refuse(reason, "restart_privilege_unavailable", ERROR_ACCESS_DENIED);
    }
    const bool accepted = site.restart.request_restart(
        L"벨노르 원격지원: 승인한 이번 지원의 상담원 요청으로 즉시 재시작합니다. 15분 안에 같은 Windows 계정으로 "
        L"로그인하면 같은 상담원에게 한 번 연결합니다.");
    restore();
    if (!accepted) return refuse(reason, "windows_restart_not_accepted", ERROR_ACCESS_DENIED);
    SetLastError(0);
    return true;
}

bool remove_resume_service(bool stop_first, RebootSite& site) {
    const UniqueService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return false;
    const UniqueService service(OpenServiceW(manager.get(), resume_service_name(site.run.runId).c_str(),
                                             DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG));
    if (!service) return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
    const std::wstring command_line = resume_service_command_line(site.run.root);
    if (!resume_service_config_ok(service.get(), true, command_line) &&
        !resume_service_config_ok(service.get(), false, command_line)) {
        return false;  // a service of that name that this product did not make
    }
    if (stop_first) {
        SERVICE_STATUS status{};
        if (QueryServiceStatus(service.get(), &status) && status.dwCurrentState != SERVICE_STOPPED &&
            !ControlService(service.get(), SERVICE_CONTROL_STOP, &status) &&
            GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
            return false;
        }
    }
    return DeleteService(service.get()) || GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE;
}

bool cancel_reservation(std::string_view reboot_id, std::string& reason, RebootSite& site) {
    const ResumeChannelState channel = ResumeChannel::snapshot();
    if (channel.resumed) {
        // A resumed host touches no file or service: its reboot-resume
        // service ends itself, and removes both, once told to stop.
        if (channel.rebootId != reboot_id) return refuse(reason, "reboot_lease_unavailable", ERROR_ACCESS_DENIED);
        if (!send_notice(static_cast<char>(NoticeCommand::stop))) {
            return refuse(reason, "reboot_cleanup_pending", ERROR_ACCESS_DENIED);
        }
        reason.clear();
        return true;
    }
    LeaseBuffer buffer;
    if (!lease_of(site, reboot_id, buffer.lease)) return refuse(reason, "reboot_lease_unavailable", ERROR_ACCESS_DENIED);
    if (!remove_resume_service(true, site) || !delete_protected_file(site.run.file(kLeaseFileName), site.facts) ||
        !delete_protected_file(site.run.file(kHoldFileName), site.facts)) {
        return refuse(reason, "reboot_cleanup_pending", ERROR_ACCESS_DENIED);
    }
    site.record(19, kDiagnosticsCancelled, 0, 0);
    SetLastError(0);
    return true;
}

bool prepare(Grant& grant, std::string& reason) {
    RebootSite site = system_reboot_site();
    return prepare(grant, reason, site);
}

bool arm_resume_service(std::string_view reboot_id, std::string& reason) {
    RebootSite site = system_reboot_site();
    return arm_resume_service(reboot_id, reason, site);
}

bool restart_windows(std::string& reason) {
    RebootSite site = system_reboot_site();
    return restart_windows(reason, site);
}

bool cancel_reservation(std::string_view reboot_id, std::string& reason) {
    RebootSite site = system_reboot_site();
    return cancel_reservation(reboot_id, reason, site);
}

bool remove_resume_service(bool stop_first) {
    RebootSite site = system_reboot_site();
    return remove_resume_service(stop_first, site);
}

bool protect_runtime_files(const std::wstring& user_sid) {
    RebootSite site = system_reboot_site();
    return protect_runtime_files(user_sid, site);
}

bool resume_supported() {
    OriginRecord origin{};
    return has_mitigation_policy_query() && process_elevated() && load_origin_record(origin);
}

}  // namespace qor::host::reboot
