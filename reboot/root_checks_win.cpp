#include "reboot/root_checks.h"

#include <sddl.h>
#include <shellapi.h>

#include <cwctype>

#include "foundation/utilities.h"
#include "reboot/boot_log.h"
#include "reboot/protected_handle.h"
#include "reboot/record_files.h"
#include "reboot/runtime_checks.h"
#include "reboot/trust_failure.h"
#include "reboot/trust_probes.h"
#include "uac/installation.h"
#include "uac/installation_paths.h"

namespace qor::host::reboot::root229 {
namespace {

constexpr std::uint64_t kMaxImageBytes = 32u * 1024 * 1024;
constexpr DWORD kMaxServiceConfigBytes = 65536;

std::u16string_view u16(const std::wstring& text) {
    return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}

std::wstring parent_of(const std::wstring& path) {
    const std::size_t at = path.find_last_of(L'\\');
    return at == std::wstring::npos ? std::wstring() : path.substr(0, at);
}

std::wstring name_of(const std::wstring& path) {
    const std::size_t at = path.find_last_of(L'\\');
    return at == std::wstring::npos ? path : path.substr(at + 1);
}

bool lower_hex_text(const std::wstring& text, std::size_t length) {
    return record_text::lower_hex(u16(text), length);
}

std::uint64_t unix_now() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return ticks / 10000000ull - 11644473600ull;
}

std::wstring wide_field(const char16_t* field, std::size_t width) {
    const std::u16string_view text = record_text::text(field, width);
    return std::wstring(text.begin(), text.end());
}

// A SID text that converts, is valid and is not LocalSystem's.
bool customer_sid_text(const std::wstring& text) {
    PSID sid = nullptr;
    if (text.empty() || !ConvertStringSidToSidW(text.c_str(), &sid)) return false;
    const bool ok = IsValidSid(sid) && !IsWellKnownSid(sid, WinLocalSystemSid);
    LocalFree(sid);
    return ok;
}

// One held folder against the three the candidate must meet.
bool check_held_folder(const Candidate& c, HANDLE folder, const std::wstring& path, bool& met_program_files,
                       bool& met_portable_root, bool& met_run_folder, FileIdentity* program_files_identity) {
    if (same_path_ignoring_case(path, c.programFiles)) {
        if (!check_object_security(folder, c.facts->trust)) return false;
        FileIdentity identity;
        if (!file_identity(folder, true, identity)) return false;
        if (program_files_identity) {
            *program_files_identity = identity;
        } else if (!(identity == c.programFilesIdentity)) {
            return fail_policy(Reason::root_binding);
        }
        met_program_files = true;
    } else if (same_path_ignoring_case(path, c.portableRoot)) {
        if (!check_object_security(folder, c.facts->trust)) return false;
        met_portable_root = true;
    } else if (same_path_ignoring_case(path, c.runFolder)) {
        FileCheckFailure check;
        if (!is_protected_handle(folder, true, &check, c.facts->trust)) {
            return fail_from_file_check(check, Reason::image_protection);
        }
        met_run_folder = true;
    }
    return true;
}

// The Windows session of a process, 0 for LocalSystem's services.
bool process_session(CheckFacts& facts, std::uint32_t process_id, std::uint32_t& session) {
    std::uint32_t error = 0;
    if (facts.trust.processes.process_session(process_id, session, error)) return true;
    SetLastError(error);
    return fail(Reason::process_session);
}

// The pipe's server runs in session 0.
bool pipe_server_session(CheckFacts& facts, HANDLE pipe) {
    std::uint32_t server_pid = 0, session = 0, error = 0;
    if (!facts.trust.processes.pipe_server(pipe, server_pid, session, error)) {
        SetLastError(error);
        return fail(Reason::pipe_server_session);
    }
    return session == 0 || fail_policy(Reason::pipe_server_session);
}

bool own_token_local_system() {
    HANDLE raw_token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token)) return fail(Reason::token_open);
    const UniqueKernelHandle token(raw_token);
    const std::vector<std::uint8_t> user = token_information(token.get(), TokenUser, Reason::token_user_query);
    if (user.empty()) return false;
    if (!IsWellKnownSid(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid, WinLocalSystemSid)) {
        return fail_policy(Reason::token_policy);
    }
    return true;
}

}  // namespace

CheckFacts& system_check_facts() {
    static CheckFacts facts{uac::system_trust_facts(), system_boot_log(), &token_binding,
                            [](HANDLE token, std::wstring& user_sid, std::uint64_t& logon_id, bool& not_elevated) {
                                logon_id = token_logon_id(token);
                                user_sid = uac::token_user_sid_string(token);
                                not_elevated = token_not_elevated(token);
                            },
                            &own_token_local_system};
    return facts;
}

std::optional<std::string> command_line_mode(bool service) {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments) return fail(Reason::candidate_mode), std::nullopt;
    std::optional<std::string> token;
    if (service && count == 2 && std::wstring_view(arguments[1]) == L"--reboot-service") {
        token = std::string();
    } else if (!service && count == 3 && std::wstring_view(arguments[1]) == L"--reboot-resume" &&
               lower_hex_text(arguments[2], 32)) {
        const std::wstring_view id = arguments[2];
        token = std::string(id.begin(), id.end());
    }
    LocalFree(arguments);
    if (!token) fail_policy(Reason::candidate_mode);
    return token;
}

bool candidate_layout(Candidate& c) {
    c.runFolder = parent_of(c.imagePath);
    c.runId = name_of(c.runFolder);
    c.portableRoot = parent_of(c.runFolder);
    c.programFiles = parent_of(c.portableRoot);
    return lower_hex_text(c.runId, 32) &&
           same_path_ignoring_case(name_of(c.portableRoot), std::wstring(uac::kPortableFolderName)) &&
           is_plain_absolute_path(u16(c.programFiles)) &&
           uac::run_id_from_image_path(c.imagePath, c.programFiles) == c.runId;
}

std::unique_ptr<Candidate> check_candidate(bool service, CheckFacts& facts) {
    std::optional<std::string> token = command_line_mode(service);
    if (!token) return nullptr;
    auto c = std::make_unique<Candidate>();
    c->facts = &facts;
    c->imagePath = image_path(GetCurrentProcess());
    if (c->imagePath.size() < 4 || c->imagePath[1] != L':' || c->imagePath[2] != L'\\' ||
        !same_path_ignoring_case(name_of(c->imagePath), L"VLN-Host.exe")) {
        return fail_policy(Reason::candidate_image), nullptr;
    }
    c->token = std::move(*token);
    if (!candidate_layout(*c)) return fail_policy(Reason::candidate_shape), nullptr;
    bool met_program_files = false, met_portable_root = false, met_run_folder = false;
    std::wstring current = c->runFolder.substr(0, 3);
    std::size_t next = 3;
    for (;;) {
        UniqueKernelHandle folder = open_directory(current);
        if (!folder) return nullptr;
        if (!check_held_folder(*c, folder.get(), current, met_program_files, met_portable_root, met_run_folder,
                               &c->programFilesIdentity)) {
            return nullptr;
        }
        c->folders.push_back(std::move(folder));
        if (next >= c->runFolder.size()) break;
        const std::size_t end = c->runFolder.find(L'\\', next);
        const std::size_t stop = end == std::wstring::npos ? c->runFolder.size() : end;
        if (current.back() != L'\\') current += L'\\';
        current += c->runFolder.substr(next, stop - next);
        next = stop + 1;
    }
    if (!met_program_files || !met_portable_root || !met_run_folder)
        return fail_policy(Reason::candidate_shape), nullptr;
    c->image = open_image(c->imagePath, facts.trust);
    if (!c->image || !file_identity(c->image.get(), false, c->imageIdentity)) return nullptr;
    c->processId = GetCurrentProcessId();
    c->creationTime = creation_time(GetCurrentProcess());
    if (c->creationTime == 0) return nullptr;
    return c;
}

std::optional<std::unique_ptr<Candidate>> prepare_candidate(CheckFacts& facts) {
    std::unique_ptr<Candidate> candidate;
    if (!run_check(CheckMode::candidate, [&] {
            candidate = check_candidate(false, facts);
            return candidate != nullptr;
        })) {
        return std::nullopt;
    }
    return candidate;
}

const std::wstring& candidate_run_id(const std::unique_ptr<Candidate>& candidate) {
    static const std::wstring empty;
    return candidate ? candidate->runId : empty;
}

bool Candidate::recheck() const {
    if (processId != GetCurrentProcessId() || creationTime == 0 || creationTime != creation_time(GetCurrentProcess()) ||
        image_path(GetCurrentProcess()) != imagePath) {
        return fail_policy(Reason::candidate_image);
    }
    if (!image) return fail_policy(Reason::image_open);
    FileIdentity identity;
    if (!file_identity(image.get(), false, identity)) return false;
    if (!(identity == imageIdentity)) return fail_policy(Reason::candidate_image);
    FileCheckFailure check;
    if (!is_protected_handle(image.get(), false, &check, facts->trust)) {
        return fail_from_file_check(check, Reason::image_protection);
    }
    const std::wstring image_final = final_path(image.get());
    if (image_final.empty()) return false;
    if (!same_path_ignoring_case(image_final, imagePath)) return fail_policy(Reason::final_path_policy);
    if (folders.empty()) return fail_policy(Reason::candidate_shape);
    bool met_program_files = false, met_portable_root = false, met_run_folder = false;
    for (const UniqueKernelHandle& folder : folders) {
        if (!folder) return fail_policy(Reason::directory_open);
        FileIdentity folder_identity;
        if (!file_identity(folder.get(), true, folder_identity)) return false;
        const std::wstring path = final_path(folder.get());
        if (path.empty()) return false;
        if (!check_held_folder(*this, folder.get(), path, met_program_files, met_portable_root, met_run_folder,
                               nullptr)) {
            return false;
        }
    }
    return (met_program_files && met_portable_root && met_run_folder) || fail_policy(Reason::candidate_shape);
}

bool check_origin_record(const Candidate& candidate, const LeaseRecord& lease) {
    const std::u16string_view run_id = u16(candidate.runId);
    if (!lease.valid(run_id)) return fail_policy(Reason::origin_record);
    OriginRecord origin{};
    FileCheckFailure check;
    if (!read_origin_record(candidate.runFolder + L"\\reboot-origin.bin", origin, &check, candidate.facts->trust)) {
        return fail_from_file_check(check, Reason::origin_read);
    }
    const OriginRecord& copy = lease.origin;
    const bool same =
        record_text::terminated(origin.userSid, kSidChars) && record_text::terminated(origin.runId, kRunIdChars) &&
        customer_sid_text(wide_field(origin.userSid, kSidChars)) &&
        std::memcmp(origin.magic, OriginRecord::kMagic.data(), 8) == 0 && origin.version == OriginRecord::kVersion &&
        origin.size == OriginRecord::kSize && record_text::text(origin.runId, kRunIdChars) == run_id &&
        record_text::lower_hex(record_text::text(origin.runId, kRunIdChars), 32) && origin.windowsSessionId != 0 &&
        origin.processId != 0 && origin.creationTime != 0 && origin.logonId != 0 &&
        std::memcmp(origin.magic, copy.magic, 8) == 0 && origin.version == copy.version && origin.size == copy.size &&
        std::memcmp(origin.runId, copy.runId, sizeof origin.runId) == 0 &&
        std::memcmp(origin.userSid, copy.userSid, sizeof origin.userSid) == 0 &&
        origin.windowsSessionId == copy.windowsSessionId && origin.processId == copy.processId &&
        origin.creationTime == copy.creationTime && origin.logonId == copy.logonId;
    return same || fail_policy(Reason::origin_record);
}

bool token_binding(HANDLE process, std::wstring& user_sid, std::uint64_t& logon_id, std::uint32_t& session_id) {
    if (!process_alive(process)) return false;
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return fail(Reason::token_open);
    const UniqueKernelHandle token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD length = 0;
    if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &length)) {
        return fail(Reason::token_elevation_query);
    }
    if (length != sizeof elevation || elevation.TokenIsElevated != 0) return fail_policy(Reason::token_policy);
    TOKEN_STATISTICS statistics{};
    if (!GetTokenInformation(token.get(), TokenStatistics, &statistics, sizeof statistics, &length)) {
        return fail(Reason::token_statistics_query);
    }
    if (length != sizeof statistics || statistics.TokenType != TokenPrimary) return fail_policy(Reason::token_policy);
    const std::uint32_t pid = process_id(process);
    DWORD session = 0;
    if (pid == 0 || !ProcessIdToSessionId(pid, &session)) return fail(Reason::process_session);
    if (session == 0) return fail_policy(Reason::process_session);
    user_sid = token_user_sid_text(token.get());
    const std::vector<std::uint8_t> stats =
        token_information(token.get(), TokenStatistics, Reason::token_statistics_query);
    if (stats.size() < sizeof(TOKEN_STATISTICS)) return fail_policy(Reason::token_policy);
    const LUID luid = reinterpret_cast<const TOKEN_STATISTICS*>(stats.data())->AuthenticationId;
    logon_id = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(luid.HighPart)) << 32) | luid.LowPart;
    session_id = session;
    if (user_sid.empty() || logon_id == 0) return fail_policy(Reason::token_policy);
    return interactive_session(session);
}

bool check_child_binding(const Candidate& candidate, const LeaseRecord& lease, HANDLE process,
                         std::uint32_t process_id_value, std::uint64_t creation) {
    const HoldRecord& hold = lease.hold;
    if (hold.state != static_cast<std::uint32_t>(HoldState::host_started) || process_id_value != hold.hostProcessId ||
        creation != hold.hostCreationTime || creation == 0) {
        return fail_policy(Reason::child_binding);
    }
    if (!process_alive(process)) return false;
    if (creation_time(process) != creation || !same_path_ignoring_case(image_path(process), candidate.imagePath)) {
        return fail_policy(Reason::child_binding);
    }
    std::wstring sid;
    std::uint64_t logon = 0;
    std::uint32_t session = 0;
    if (!candidate.facts->user_token(process, sid, logon, session)) return false;
    const std::wstring origin_sid = wide_field(lease.origin.userSid, kSidChars);
    if (sid != origin_sid || sid != wide_field(hold.userSid, kSidChars) || logon != lease.resumeLogonId ||
        session != hold.hostSessionId) {
        return fail_policy(Reason::child_binding);
    }
    const BootProof proof = candidate.facts->boot.boot_event_by_record_id({lease.bootRecordId, lease.bootTime});
    if (proof.status != BootProofStatus::found) {
        return fail_with(Reason::boot_proof,
                         proof.status == BootProofStatus::query_failed ? proof.win32Error : kPolicyRefusal);
    }
    if (proof.recordId != lease.resumeBootRecordId || proof.timeCreated != lease.resumeBootTime) {
        return fail_policy(Reason::boot_proof);
    }
    const bool interactive = interactive_session(session, candidate.facts->trust);
    const std::uint64_t now = unix_now();
    const bool accepted = interactive && !sid.empty() && sid == origin_sid && logon != 0 && lease.bootRecordId != 0 &&
                          lease.bootTime != 0 && lease.resumeBootRecordId != 0 && lease.resumeBootTime != 0 &&
                          lease.bootRecordId < lease.resumeBootRecordId && lease.bootTime < lease.resumeBootTime &&
                          hold.notBefore <= now && now < hold.notAfter &&
                          hold.notAfter - hold.notBefore <= HoldRecord::kMaxWindowSeconds;
    return accepted || fail_policy(Reason::child_binding);
}

std::string hash_image(HANDLE image, uac::TrustFacts& facts) {
    FileCheckFailure check;
    if (!is_protected_handle(image, false, &check, facts)) {
        return fail_from_file_check(check, Reason::image_protection), "";
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(image, &size)) return fail(Reason::hash_size), "";
    if (size.QuadPart < 1 || static_cast<std::uint64_t>(size.QuadPart) > kMaxImageBytes) {
        return fail_policy(Reason::hash_policy), "";
    }
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(image, start, nullptr, FILE_BEGIN)) return fail(Reason::hash_seek), "";
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size.QuadPart), 0);
    DWORD read = 0;
    if (!ReadFile(image, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) {
        return fail(Reason::hash_read), "";
    }
    if (read != bytes.size()) return fail_policy(Reason::hash_policy), "";
    return qor::sha256_hex(bytes.data(), bytes.size());
}

bool check_service_config(SC_HANDLE service, const std::wstring& expected_binary_path,
                          std::uint32_t expected_process_id) {
    DWORD needed = 0;
    const BOOL sized = QueryServiceConfigW(service, nullptr, 0, &needed);
    const DWORD size_error = sized ? 0 : GetLastError();
    if (needed == 0) return fail_with(Reason::service_config_size, sized ? kPolicyRefusal : size_error);
    if (needed > kMaxServiceConfigBytes) return fail_policy(Reason::service_config_size);
    std::vector<std::uint8_t> buffer(needed, 0);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service, config, needed, &needed)) return fail(Reason::service_config_read);
    if (!config->lpBinaryPathName || !config->lpServiceStartName ||
        !same_path_ignoring_case(config->lpBinaryPathName, expected_binary_path) ||
        !(same_path_ignoring_case(config->lpServiceStartName, L"LocalSystem") ||
          same_path_ignoring_case(config->lpServiceStartName, L".\\LocalSystem")) ||
        config->dwServiceType != SERVICE_WIN32_OWN_PROCESS || config->dwStartType != SERVICE_DEMAND_START) {
        return fail_policy(Reason::service_config_fields);
    }
    SERVICE_STATUS_PROCESS status{};
    DWORD status_size = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                              &status_size)) {
        return fail(Reason::service_status_read);
    }
    if (status.dwCurrentState != SERVICE_RUNNING || status.dwProcessId != expected_process_id) {
        return fail_policy(Reason::service_status_fields);
    }
    return true;
}

bool Candidate::check_peer(ServicePeer& peer, bool check_pipe) const {
    if (!peer.process) return fail_policy(Reason::peer_binding);
    if (!process_alive(peer.process.get())) return false;
    if (process_id(peer.process.get()) != peer.processId || peer.creationTime == 0 ||
        peer.creationTime != creation_time(peer.process.get()) || peer.runId != runId ||
        !same_path_ignoring_case(image_path(peer.process.get()), imagePath)) {
        return fail_policy(Reason::peer_binding);
    }
    std::uint32_t session = 0;
    if (!process_session(*facts, peer.processId, session)) return false;
    if (session != 0) return fail_policy(Reason::process_session);
    if (check_pipe) {
        if (!peer.pipe) return fail_policy(Reason::duplicate_pipe);
        ULONG server_pid = 0;
        if (!GetNamedPipeServerProcessId(peer.pipe.get(), &server_pid)) return fail(Reason::pipe_server_pid);
        if (server_pid != peer.processId) return fail_policy(Reason::pipe_server_pid);
        if (!pipe_server_session(*facts, peer.pipe.get())) return false;
    }
    if (!peer.image) return fail_policy(Reason::image_open);
    FileIdentity identity;
    if (!file_identity(peer.image.get(), false, identity)) return false;
    if (!(identity == imageIdentity)) return fail_policy(Reason::peer_binding);
    FileCheckFailure check;
    if (!is_protected_handle(peer.image.get(), false, &check, facts->trust)) {
        return fail_from_file_check(check, Reason::image_protection);
    }
    const std::wstring image_final = final_path(peer.image.get());
    if (image_final.empty()) return false;
    if (!same_path_ignoring_case(image_final, imagePath)) return fail_policy(Reason::final_path_policy);
    if (!check_service_config(peer.service.get(), peer.binaryPath, peer.processId)) return false;
    if (!process_alive(peer.process.get())) return false;
    if (creation_time(peer.process.get()) != peer.creationTime) return fail_policy(Reason::peer_binding);
    return check_service_config(peer.service.get(), peer.binaryPath, peer.processId);
}

std::optional<std::unique_ptr<ServicePeer>> verify_service_peer(const std::unique_ptr<Candidate>& candidate,
                                                                HANDLE pipe) {
    std::unique_ptr<ServicePeer> peer;
    const bool ok = run_check(CheckMode::service_peer, [&] {
        if (!candidate) return fail_policy(Reason::candidate_shape);
        peer = std::make_unique<ServicePeer>();
        HANDLE duplicate = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), pipe, GetCurrentProcess(), &duplicate, 0, FALSE,
                             DUPLICATE_SAME_ACCESS)) {
            return fail(Reason::duplicate_pipe);
        }
        peer->pipe.reset(duplicate);
        ULONG server_pid = 0;
        if (!GetNamedPipeServerProcessId(peer->pipe.get(), &server_pid)) return fail(Reason::pipe_server_pid);
        if (server_pid == 0) return fail_policy(Reason::pipe_server_pid);
        if (!pipe_server_session(*candidate->facts, peer->pipe.get())) return false;
        peer->processId = server_pid;
        peer->process.reset(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server_pid));
        if (!peer->process) return fail(Reason::process_open);
        if (!process_alive(peer->process.get())) return false;
        peer->creationTime = creation_time(peer->process.get());
        peer->runId = candidate->runId;
        peer->serviceName = resume_service_name(peer->runId);
        peer->binaryPath = L"\"" + candidate->imagePath + L"\" --reboot-service";
        peer->scm.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        if (!peer->scm) return fail(Reason::scm_open);
        peer->service.reset(
            OpenServiceW(peer->scm.get(), peer->serviceName.c_str(), SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG));
        if (!peer->service) return fail(Reason::service_open);
        peer->image = open_image(candidate->imagePath, candidate->facts->trust);
        if (!peer->image) return false;
        return candidate->check_peer(*peer, true);
    });
    if (!ok) return std::nullopt;
    return peer;
}

std::uint32_t peer_process_id(const std::unique_ptr<ServicePeer>& peer) {
    return peer ? peer->processId : 0;
}
HANDLE peer_process_handle(const std::unique_ptr<ServicePeer>& peer) {
    return peer ? peer->process.get() : nullptr;
}

ExpectedBinding expected_binding(const Candidate& candidate, const ServicePeer& peer, const LeaseRecord& lease) {
    ExpectedBinding e;
    e.programFiles = u16(candidate.programFiles);
    e.runId = u16(candidate.runId);
    e.rebootId = candidate.token;
    e.programFilesIdentity = candidate.programFilesIdentity;
    e.imageIdentity = candidate.imageIdentity;
    e.serviceProcessId = peer.processId;
    e.hostProcessId = GetCurrentProcessId();
    e.hostSessionId = lease.hold.hostSessionId;
    e.serviceCreationTime = peer.creationTime;
    e.hostCreationTime = candidate.creationTime;
    e.notBefore = lease.hold.notBefore;
    e.notAfter = lease.hold.notAfter;
    e.now = unix_now();
    return e;
}

bool build_root_binding(const LeaseRecord& lease, RootBinding& out, CheckFacts& facts) {
    return run_check(CheckMode::root_binding, [&] {
        out = RootBinding{};
        if (!facts.local_system()) return false;
        std::uint32_t session = 0;
        if (!process_session(facts, GetCurrentProcessId(), session)) return false;
        if (session != 0) return fail_policy(Reason::process_session);
        std::unique_ptr<Candidate> candidate = check_candidate(true, facts);
        if (!candidate || !candidate->recheck() || !check_origin_record(*candidate, lease)) return false;
        const HoldRecord& hold = lease.hold;
        if (hold.state != static_cast<std::uint32_t>(HoldState::host_started))
            return fail_policy(Reason::child_binding);
        candidate->token = std::string(record_text::text(hold.rebootId, sizeof hold.rebootId));
        const UniqueKernelHandle host(
            OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, hold.hostProcessId));
        if (!host) return fail(Reason::process_open);
        if (!check_child_binding(*candidate, lease, host.get(), hold.hostProcessId, hold.hostCreationTime))
            return false;
        const UniqueKernelHandle host_image = open_image(image_path(host.get()), facts.trust);
        FileIdentity host_identity;
        if (!host_image) return false;
        if (!file_identity(host_image.get(), false, host_identity)) return false;
        if (!(host_identity == candidate->imageIdentity)) return fail_policy(Reason::child_binding);
        const std::wstring binary_path = L"\"" + candidate->imagePath + L"\" --reboot-service";
        const auto service_matches = [&] {
            const UniqueServiceHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
            if (!scm) return fail(Reason::scm_open);
            const UniqueServiceHandle service(OpenServiceW(scm.get(), resume_service_name(candidate->runId).c_str(),
                                                           SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG));
            if (!service) return fail(Reason::service_open);
            return check_service_config(service.get(), binary_path, GetCurrentProcessId());
        };
        if (!service_matches()) return false;
        uac::ProgramFilesDetail detail;
        const std::wstring program_files = uac::program_files_folder(&detail);
        if (program_files.empty()) {
            const std::uint32_t error = detail.stage == 1 || detail.stage == 2 ? detail.win32Error
                                        : detail.stage == 3                    ? kPolicyRefusal
                                        : detail.win32Error != 0               ? detail.win32Error
                                                                               : kPolicyRefusal;
            return fail_with(Reason::native_program_files, error);
        }
        if (!is_plain_absolute_path(u16(program_files)) ||
            !same_path_ignoring_case(program_files, candidate->programFiles)) {
            return fail_policy(Reason::root_binding);
        }
        const UniqueKernelHandle folder = open_directory(program_files);
        if (!folder || !check_object_security(folder.get(), facts.trust)) return false;
        FileIdentity folder_identity;
        if (!file_identity(folder.get(), true, folder_identity)) return false;
        if (!(folder_identity == candidate->programFilesIdentity)) return fail_policy(Reason::root_binding);
        const std::string digest = hash_image(candidate->image.get(), facts.trust);
        if (digest.size() != 64 || digest != record_text::text(hold.runtimeDigest, sizeof hold.runtimeDigest)) {
            return fail_policy(Reason::hash_policy);
        }
        if (!candidate->recheck() || !service_matches()) return false;
        if (program_files.size() >= kProgramFilesChars) return fail_policy(Reason::packet_binding);
        ExpectedBinding values;
        values.programFiles = u16(program_files);
        values.runId = u16(candidate->runId);
        values.rebootId = candidate->token;
        values.programFilesIdentity = folder_identity;
        values.imageIdentity = candidate->imageIdentity;
        values.serviceProcessId = GetCurrentProcessId();
        values.hostProcessId = hold.hostProcessId;
        values.hostSessionId = hold.hostSessionId;
        values.serviceCreationTime = candidate->creationTime;
        values.hostCreationTime = hold.hostCreationTime;
        values.notBefore = hold.notBefore;
        values.notAfter = hold.notAfter;
        fill_root_binding(out, values);
        values.now = unix_now();
        return check_root_binding(out, values) || fail_policy(Reason::packet_binding);
    });
}

namespace {

// What the verified state keeps open for the rest of the process.
struct HeldProof : Verified::Proof {
    std::unique_ptr<Candidate> candidate;
    std::unique_ptr<ServicePeer> peer;
};

}  // namespace

std::optional<std::unique_ptr<Verified::State>> verify_root(std::unique_ptr<Candidate>& candidate,
                                                            std::unique_ptr<ServicePeer>& peer,
                                                            const RootBinding& record, const LeaseRecord& lease) {
    const bool ok = run_check(CheckMode::root, [&] {
        if (!candidate || !peer) return fail_policy(Reason::context_state);
        if (!candidate->recheck() || !candidate->check_peer(*peer, true) || !check_origin_record(*candidate, lease)) {
            return false;
        }
        if (record_text::text(lease.hold.rebootId, sizeof lease.hold.rebootId) != candidate->token) {
            return fail_policy(Reason::child_binding);
        }
        if (!check_child_binding(*candidate, lease, GetCurrentProcess(), candidate->processId,
                                 candidate->creationTime)) {
            return false;
        }
        if (!check_root_binding(record, expected_binding(*candidate, *peer, lease))) {
            return fail_policy(Reason::packet_binding);
        }
        const std::string digest = hash_image(candidate->image.get(), candidate->facts->trust);
        if (digest.size() != 64 ||
            digest != record_text::text(lease.hold.runtimeDigest, sizeof lease.hold.runtimeDigest)) {
            return fail_policy(Reason::hash_policy);
        }
        return candidate->recheck() && candidate->check_peer(*peer, true);
    });
    if (!ok) return std::nullopt;
    auto state = std::make_unique<Verified::State>();
    state->programFiles = candidate->programFiles;
    state->processId = candidate->processId;
    state->creationTime = candidate->creationTime;
    state->serviceProcess = peer->process.get();
    state->serviceCreationTime = peer->creationTime;
    state->valid = true;
    auto proof = std::make_unique<HeldProof>();
    proof->candidate = std::move(candidate);
    proof->peer = std::move(peer);
    state->proof = std::move(proof);
    return state;
}

bool Verified::publish(std::unique_ptr<State>& state) {
    return run_check(CheckMode::publish, [&] {
        if (!state || !state->valid) return fail_policy(Reason::context_state);
        State taken = std::move(*state);
        state.reset();
        if (!install(std::move(taken))) return fail_policy(Reason::context_exists);
        return true;
    });
}

}  // namespace qor::host::reboot::root229
