#include "portable/run_origin_win.h"

#include <sddl.h>
#include <tlhelp32.h>

#include <cstring>
#include <vector>

#include "foundation/unique_handle.h"
#include "host/process_identity.h"
#include "portable/launcher_command_line.h"
#include "portable/launcher_failure.h"
#include "reboot/protected_handle.h"
#include "reboot/record_files.h"
#include "uac/installation.h"
#include "uac/system_wts.h"
#include "foundation/utilities.h"

namespace fs = std::filesystem;
namespace rr = qor::host::reboot;

namespace {

constexpr int wts_session_info_ex = 25;  // WTSSessionInfoEx
constexpr DWORD session_info_ex_bytes = 232;
constexpr std::size_t max_sid_text = 183;
constexpr DWORD max_sid_bytes = 68;
constexpr DWORD max_domain_chars = 1024;

// One WTS answer, freed by the owner.
struct WtsAnswer {
    wchar_t* data = nullptr;
    DWORD bytes = 0;
    ~WtsAnswer() {
        if (data) qor::uac::system_wts()->free(data);
    }
    bool query(std::uint32_t session, int information) {
        const qor::uac::SystemWts* wts = qor::uac::system_wts();
        return wts && wts->query(WTS_CURRENT_SERVER_HANDLE, session, static_cast<WTS_INFO_CLASS>(information), &data,
                                 &bytes);
    }
    std::wstring text() const { return data && bytes >= sizeof(wchar_t) ? std::wstring(data) : std::wstring(); }
};

bool session_active_and_unlocked(std::uint32_t session) {
    WtsAnswer answer;
    if (!answer.query(session, wts_session_info_ex) || answer.bytes < session_info_ex_bytes) return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(answer.data);
    std::uint32_t level = 0, state = 0;
    std::int32_t flags = 0;
    std::memcpy(&level, bytes, 4);
    std::memcpy(&state, bytes + 12, 4);
    std::memcpy(&flags, bytes + 16, 4);
    return level == 1 && state == 0 && flags == 1;
}

bool parent_of_self_is(std::uint32_t parent_pid) {
    const qor::UniqueKernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == self) return entry.th32ParentProcessID == parent_pid && parent_pid != self;
    }
    return false;
}

template <std::size_t N>
void put_text(char16_t (&field)[N], const std::wstring& text) {
    for (std::size_t i = 0; i < text.size() && i + 1 < N; ++i) field[i] = static_cast<char16_t>(text[i]);
}

}  // namespace

bool session_user_matches(std::uint32_t session, const std::wstring& sid_text) {
    WtsAnswer user, domain;
    if (!user.query(session, WTSUserName) || user.text().empty()) return false;
    std::wstring account = user.text();
    if (domain.query(session, WTSDomainName) && !domain.text().empty()) account = domain.text() + L"\\" + account;
    DWORD sid_size = 0, domain_chars = 0;
    SID_NAME_USE use{};
    LookupAccountNameW(nullptr, account.c_str(), nullptr, &sid_size, nullptr, &domain_chars, &use);
    if (sid_size < 1 || sid_size > max_sid_bytes || domain_chars > max_domain_chars) return false;
    std::vector<std::uint8_t> sid(sid_size, 0);
    std::wstring found_domain(domain_chars + 1, L'\0');
    if (!LookupAccountNameW(nullptr, account.c_str(), sid.data(), &sid_size, found_domain.data(), &domain_chars,
                            &use)) {
        return false;
    }
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid.data(), &text)) return false;
    const bool same = sid_text == text;
    LocalFree(text);
    return same;
}

bool fill_origin_record(std::uint32_t pid, std::uint64_t creation, const fs::path& expected_image,
                        const std::wstring& run_id, rr::OriginRecord& record, bool allow_elevated) {
    if (!is_run_token(run_id) || pid == 0) return false;
    const qor::UniqueKernelHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process || WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) return false;
    DWORD session = 0;
    if (!ProcessIdToSessionId(pid, &session) || session == 0) return false;
    if (!session_active_and_unlocked(session)) return false;
    if (!qor::same_windows_name(qor::uac::process_image_path(process.get()), expected_image.wstring())) {
        return false;
    }
    const std::uint64_t created = process_creation_time(process.get());
    if (created == 0 || (creation != 0 && created != creation)) return false;
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process.get(), TOKEN_QUERY, &raw)) return false;
    const qor::UniqueKernelHandle token(raw);
    const std::wstring sid = qor::uac::token_user_sid_string(token.get());
    const std::vector<std::uint8_t> statistics = qor::uac::query_token_information(token.get(), TokenStatistics);
    if (sid.empty() || sid.size() > max_sid_text || statistics.size() < 56) return false;
    const LUID logon = reinterpret_cast<const TOKEN_STATISTICS*>(statistics.data())->AuthenticationId;
    const std::uint64_t logon_id = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(logon.HighPart)) << 32) |
                                   logon.LowPart;
    if (logon_id == 0) return false;
    if (!allow_elevated) {
        TOKEN_ELEVATION elevation{};
        DWORD size = 0;
        if (GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
            elevation.TokenIsElevated) {
            return false;
        }
    }
    if (!session_user_matches(session, sid)) return false;
    rr::OriginRecord filled{};
    std::memcpy(filled.magic, rr::OriginRecord::kMagic.data(), sizeof filled.magic);
    filled.version = rr::OriginRecord::kVersion;
    filled.size = rr::OriginRecord::kSize;
    put_text(filled.runId, run_id);
    put_text(filled.userSid, sid);
    filled.windowsSessionId = session;
    filled.processId = pid;
    filled.creationTime = created;
    filled.logonId = logon_id;
    record = filled;
    return true;
}

bool prepare_origin_record(const fs::path& launcher_path, const std::wstring& run_id, std::uint32_t parent_pid,
                           std::uint64_t parent_creation, rr::OriginRecord& record, qor::UniqueKernelHandle& parent) {
    DWORD own_session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &own_session) || own_session == 0) return false;
    if (parent_pid == 0) {
        return fill_origin_record(GetCurrentProcessId(), process_creation_time(GetCurrentProcess()), launcher_path,
                                  run_id, record, true);
    }
    if (parent_creation == 0 || !parent_of_self_is(parent_pid)) return false;
    parent.reset(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent_pid));
    if (!parent || WaitForSingleObject(parent.get(), 0) != WAIT_TIMEOUT) return false;
    DWORD parent_session = 0;
    if (!ProcessIdToSessionId(parent_pid, &parent_session) || parent_session != own_session) return false;
    if (process_creation_time(parent.get()) != parent_creation) return false;
    if (!qor::same_windows_name(qor::uac::process_image_path(parent.get()), launcher_path.wstring())) {
        return false;
    }
    return fill_origin_record(parent_pid, parent_creation, launcher_path, run_id, record, false) &&
           record.windowsSessionId == own_session;
}

void write_reboot_origin(const fs::path& run_folder, const rr::OriginRecord& record, LauncherFacts& facts) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(rr::kRecordFileSddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        throw_failure(L"임시 보호 폴더 권한을 준비하지 못했습니다.", GetLastError());
    }
    const qor::UniqueLocal descriptor_owner(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const fs::path path = run_folder / rr::kOriginFileName;
    const qor::UniqueKernelHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL,
                                                   0, &attributes, CREATE_NEW,
                                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) throw_failure(L"재접속용 원래 Windows 사용자 증명을 새로 보관하지 못했습니다.", GetLastError());
    facts.folders.created_with(file.get(), rr::kRecordFileSddl);
    try {
        check_pinned_path(file.get(), path, false);
        if (!rr::is_protected_handle(file.get(), false, nullptr, facts.trust)) {
            throw_failure(L"재접속 사용자 증명 권한이 안전하지 않습니다.", 5);
        }
        DWORD written = 0;
        if (!WriteFile(file.get(), &record, sizeof record, &written, nullptr) || written != sizeof record ||
            !FlushFileBuffers(file.get())) {
            const DWORD error = GetLastError();
            throw_failure(L"재접속 사용자 증명을 저장하지 못했습니다.", error ? error : ERROR_WRITE_FAULT);
        }
    } catch (...) {
        FILE_DISPOSITION_INFO gone{TRUE};
        SetFileInformationByHandle(file.get(), FileDispositionInfo, &gone, sizeof gone);
        throw;
    }
}
