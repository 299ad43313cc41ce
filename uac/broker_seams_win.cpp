#include "uac/broker_seams.h"

#include <tlhelp32.h>

#include <utility>

#include "foundation/unique_handle.h"
#include "uac/installation.h"
#include "uac/secure_attention.h"
#include "foundation/utilities.h"

namespace qor::uac {
namespace {

class SystemPrivilegedStart final : public PrivilegedStart {
public:
    bool start_suspended(const std::wstring& image, std::wstring command_line, const std::wstring& folder,
                         std::uint32_t session_id, PROCESS_INFORMATION& out, std::uint32_t& error) override {
        UniqueKernelHandle own;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, own.put())) {
            error = GetLastError();
            return false;
        }
        UniqueKernelHandle primary;
        if (!DuplicateTokenEx(own.get(), TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary,
                              primary.put())) {
            error = GetLastError();
            return false;
        }
        // Moving a token into another session needs SeTcbPrivilege.
        DWORD session = session_id;
        if (!SetTokenInformation(primary.get(), TokenSessionId, &session, sizeof session)) {
            error = GetLastError();
            return false;
        }
        wchar_t desktop[] = L"winsta0\\default";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.lpDesktop = desktop;
        if (!CreateProcessAsUserW(primary.get(), image.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                                  CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, folder.c_str(), &startup, &out)) {
            error = GetLastError();
            return false;
        }
        return true;
    }

    bool enable_start_privileges() override {
        return enable_privilege(L"SeTcbPrivilege") && enable_privilege(L"SeAssignPrimaryTokenPrivilege") &&
               enable_privilege(L"SeIncreaseQuotaPrivilege");
    }

    bool own_session(std::uint32_t& session_id) override {
        DWORD session = 0;
        if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return false;
        session_id = session;
        return true;
    }
};

class LoadedSas final : public SasEntry {
public:
    explicit LoadedSas(SasLibrary library) : library_(std::move(library)) {}
    void send() override { library_.send_sas(FALSE); }

private:
    SasLibrary library_;
};

class SystemSasSender final : public SasSender {
public:
    std::unique_ptr<SasEntry> load() override {
        SasLibrary library = load_sas_library();
        if (!library.send_sas) return nullptr;
        return std::make_unique<LoadedSas>(std::move(library));
    }
};

std::wstring consent_image() {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    return std::wstring(folder, length) + L"\\consent.exe";
}

// The process runs in the session, still runs, and is the system's consent.exe.
bool is_consent_process(DWORD pid, std::uint32_t session_id, const std::wstring& expected) {
    DWORD session = 0;
    if (!ProcessIdToSessionId(pid, &session) || session != session_id) return false;
    const UniqueKernelHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process || WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) return false;
    const std::wstring image = process_image_path(process.get());
    return !image.empty() && qor::same_windows_name(image, expected);
}

class SystemDesktopProbe final : public DesktopProbe {
public:
    bool consent_prompt_running(std::uint32_t session_id) override {
        const std::wstring expected = consent_image();
        if (expected.empty()) return false;
        const UniqueKernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        if (!snapshot) return false;
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
            if (!qor::same_windows_name(entry.szExeFile, L"consent.exe")) continue;
            if (is_consent_process(entry.th32ProcessID, session_id, expected)) return true;
        }
        return false;
    }

    bool consent_window_in_foreground(std::uint32_t session_id) override {
        const HWND window = GetForegroundWindow();
        if (!window || !IsWindowVisible(window)) return false;
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        const std::wstring expected = consent_image();
        return pid != 0 && !expected.empty() && is_consent_process(pid, session_id, expected);
    }
};

}  // namespace

BrokerSeams& system_broker_seams() {
    static SystemPrivilegedStart start;
    static SystemSasSender sas;
    static SystemDesktopProbe desktop;
    static BrokerSeams seams{system_trust_facts(), start, sas, desktop};
    return seams;
}

}  // namespace qor::uac
