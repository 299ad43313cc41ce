#include "uac/secure_attention.h"

#include <memory>
#include <vector>

#include "uac/installation.h"

namespace qor::uac {
namespace {

constexpr std::uint64_t kSendSpacingMs = 1000;
constexpr wchar_t kPolicyKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

bool process_running(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

bool context_usable(HANDLE host_process, std::uint32_t host_session, BrokerSeams& seams) {
    std::uint32_t own = 1;
    DWORD host_process_session = 0;
    return seams.start.own_session(own) && own == 0 && is_local_system_process(GetCurrentProcess(), seams.trust) &&
           host_session != 0 && process_running(host_process) &&
           ProcessIdToSessionId(GetProcessId(host_process), &host_process_session) &&
           host_process_session == host_session && session_usable(host_session, nullptr, seams.trust);
}

Json policy_reply(bool ok, const SasPolicy& policy) {
    return secure_attention_reply(ok, ok && policy.ready, policy.status, policy.win32Error);
}

}  // namespace

SasLibrary load_sas_library() {
    SasLibrary library;
    std::vector<wchar_t> folder(32768, L'\0');
    const UINT length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0 || length >= folder.size()) return library;
    const std::wstring path = std::wstring(folder.data(), length) + L"\\sas.dll";
    library.module.reset(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (library.module) {
        library.send_sas = reinterpret_cast<SendSasFunction>(
            reinterpret_cast<void*>(GetProcAddress(library.module.get(), "SendSAS")));
    }
    return library;
}

SasPolicy read_sas_policy(bool send_sas_present) {
    if (!send_sas_present) return sas_policy_from(false, 0, 0, 0, 0, 0);
    UniqueKey key;
    const LSTATUS opened =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put());
    if (opened != ERROR_SUCCESS) return sas_policy_from(true, static_cast<std::uint32_t>(opened), 0, 0, 0, 0);
    DWORD type = 0;
    DWORD value = 0;
    DWORD bytes = sizeof value;
    const LSTATUS queried =
        RegQueryValueExW(key.get(), L"SoftwareSASGeneration", nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes);
    key.reset();
    return sas_policy_from(true, 0, static_cast<std::uint32_t>(queried), type, bytes, value);
}

SasPolicy SasLibrary::policy_state() const { return read_sas_policy(send_sas != nullptr); }

Json handle_secure_attention(const Json& request, HANDLE host_process, std::uint32_t host_session,
                             WorkerProcess& worker, SecureAttentionLog& log, HANDLE stop_event, BrokerSeams& seams) {
    if (!context_usable(host_process, host_session, seams)) {
        return secure_attention_reply(false, false, "session_unavailable", 5);
    }
    // Loaded here, in the broker's own context, and only called while
    // impersonating; freed when the request is done.
    const std::unique_ptr<SasEntry> sas = seams.sas.load();
    const SasPolicy policy = read_sas_policy(sas != nullptr);
    const std::string operation = request.get("operation").string_or("");
    if (operation == "status") return policy_reply(true, policy);
    if (!policy.ready) return policy_reply(false, policy);

    const std::string id = request.get("id").string_or("");
    for (std::uint64_t i = 0; i < log.count; ++i) {
        if (log.ids[i] == id) return secure_attention_reply(false, true, "duplicate", 13);
    }
    if (log.count >= log.ids.size()) return secure_attention_reply(false, true, "limit_reached", 13);
    log.ids[log.count++] = id;
    if (log.submitted && GetTickCount64() - log.last_submit < kSendSpacingMs) {
        return secure_attention_reply(false, true, "busy", 170);
    }

    std::string prepared_text;
    if (!worker.request(request.dump(), prepared_text, stop_event, host_process, false)) {
        return secure_attention_reply(false, true, "preparation_failed", 21);
    }
    try {
        const Json prepared = Json::parse(prepared_text);
        if (!prepared.get("ok").bool_or(false) || prepared.get("desktop").string_or("") != "normal" ||
            !prepared.get("prepared230").bool_or(false)) {
            return secure_attention_reply(false, true, "preparation_denied", 5);
        }
    } catch (const std::exception&) {
        return secure_attention_reply(false, true, "preparation_failed", 13);
    }

    if ((stop_event && WaitForSingleObject(stop_event, 0) == WAIT_OBJECT_0) || !process_running(host_process) ||
        !session_usable(host_session, nullptr, seams.trust)) {
        return secure_attention_reply(false, false, "session_unavailable", 5);
    }
    if (const SasPolicy again = read_sas_policy(sas != nullptr); !again.ready) return policy_reply(false, again);

    UniqueKernelHandle token;
    if (!OpenProcessToken(host_process, TOKEN_QUERY | TOKEN_DUPLICATE, token.put())) {
        return secure_attention_reply(false, false, "token_unavailable", GetLastError());
    }
    DWORD token_session = 0;
    DWORD bytes = 0;
    if (!GetTokenInformation(token.get(), TokenSessionId, &token_session, sizeof token_session, &bytes) ||
        token_session != host_session) {
        return secure_attention_reply(false, false, "session_unavailable", 5);
    }
    UniqueKernelHandle impersonation;
    if (!DuplicateTokenEx(token.get(), TOKEN_QUERY | TOKEN_IMPERSONATE, nullptr, SecurityImpersonation,
                          TokenImpersonation, impersonation.put())) {
        return secure_attention_reply(false, false, "token_unavailable", GetLastError());
    }
    if (!ImpersonateLoggedOnUser(impersonation.get())) {
        return secure_attention_reply(false, false, "impersonation_denied", GetLastError());
    }
    sas->send();
    if (!RevertToSelf()) {
        const DWORD error = GetLastError();
        log.context_lost = true;
        if (stop_event) SetEvent(stop_event);
        return secure_attention_reply(false, false, "service_context_unavailable", error);
    }
    log.last_submit = GetTickCount64();
    log.submitted = true;
    return secure_attention_reply(true, true, "submitted", 0);
}

}  // namespace qor::uac
