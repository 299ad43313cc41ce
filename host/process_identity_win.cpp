#include "host/process_identity.h"

#include <sddl.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "ui/host_window_search.h"

namespace {

using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

SetDefaultDllDirectoriesFn find_set_default_dll_directories() {
    static std::once_flag once;
    static SetDefaultDllDirectoriesFn function = nullptr;
    std::call_once(once, [] {
        if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
            function = reinterpret_cast<SetDefaultDllDirectoriesFn>(
                reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
        }
    });
    return function;
}

bool started_without_arguments() {
    int count = 0;
    qor::UniqueLocal args(reinterpret_cast<HLOCAL>(CommandLineToArgvW(GetCommandLineW(), &count)));
    return args && count == 1;
}

// The token user of this process in a zeroed buffer; empty on failure.
std::vector<unsigned char> current_token_user() {
    qor::UniqueKernelHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return {};
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0 || size > 65536) return {};
    std::vector<unsigned char> buffer(size, 0);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
    return buffer;
}

std::wstring sid_string(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return {};
    qor::UniqueLocal owner(reinterpret_cast<HLOCAL>(text));
    return std::wstring(text);
}

}  // namespace

bool harden_dll_search(bool viewer_caption) {
    DWORD error = 0;
    if (SetDefaultDllDirectoriesFn set_directories = find_set_default_dll_directories()) {
        if (set_directories(LOAD_LIBRARY_SEARCH_SYSTEM32)) return true;
        error = GetLastError();
    } else {
        error = ERROR_OLD_WIN_VERSION;
    }
    if (error == 0) error = ERROR_ACCESS_DENIED;
    if (started_without_arguments()) {
        std::wstring text = L"실패 단계: 실행 전 보안 DLL 검색 정책\nWindows 오류 번호: " + std::to_wstring(error) + L"\n\n";
        text += error == ERROR_OLD_WIN_VERSION
                    ? L"Windows 보안 DLL 로딩 기능이 없습니다. Windows 7 SP1 및 해당 보안 업데이트(KB2533623 또는 이를 "
                      L"포함한 공식 업데이트)가 필요합니다. 보안 검증은 생략하지 않습니다."
                    : L"Windows 보안 DLL 검색 정책을 적용하지 못했습니다. 고객 PC의 보안 정책과 실행 권한을 확인해 "
                      L"주세요. 보안 검증은 생략하지 않습니다.";
        MessageBoxW(nullptr, text.c_str(), viewer_caption ? L"벨노르 Viewer 실행 오류" : L"벨노르 Host 실행 오류",
                    MB_ICONERROR);
    }
    SetLastError(error);
    return false;
}

std::wstring instance_mutex_name() {
    qor::UniqueKernelHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
        throw std::runtime_error("Windows 사용자 확인 실패");
    }
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size, 0);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        throw std::runtime_error("Windows 사용자 확인 실패");
    }
    token.reset();
    const std::wstring sid = sid_string(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
    if (sid.empty()) throw std::runtime_error("Windows 사용자 확인 실패");
    return L"Global\\VLN.Host." + sid;
}

InstanceMutex create_instance_mutex(const std::wstring& name) {
    InstanceMutex out;
    out.handle.reset(CreateMutexW(nullptr, FALSE, name.c_str()));
    const DWORD error = GetLastError();
    if (!out.handle) throw std::runtime_error("중복 실행 확인 실패: 기존 Host를 종료한 뒤 다시 실행하세요.");
    out.created = error != ERROR_ALREADY_EXISTS;
    return out;
}

namespace {

BOOL CALLBACK find_running_host_window_callback(HWND window, LPARAM slot) {
    try {
        if (is_own_host_window(window)) {
            *reinterpret_cast<HWND*>(slot) = window;
            return FALSE;
        }
    } catch (...) {
        // A failing test counts as "not ours"; the search goes on.
    }
    return TRUE;
}

}  // namespace

HWND find_running_host_window() {
    HWND found = nullptr;
    EnumWindows(find_running_host_window_callback, reinterpret_cast<LPARAM>(&found));
    return found;
}

std::uint32_t parent_process_id() {
    qor::UniqueKernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == self) return entry.th32ParentProcessID;
    }
    return 0;
}

std::wstring current_user_sid_string() {
    try {
        std::vector<unsigned char> user = current_token_user();
        if (user.empty()) return {};
        return sid_string(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
    } catch (...) {
        return {};
    }
}

std::uint64_t process_creation_time(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return static_cast<std::uint64_t>(created.dwLowDateTime) | static_cast<std::uint64_t>(created.dwHighDateTime) << 32;
}

bool is_expected_process(HANDLE process, std::uint32_t pid, std::uint64_t creation_time, std::wstring_view image_path) {
    try {
        if (!qor::UniqueKernelHandle::is_valid_value(process) || pid == 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        const DWORD actual_pid = GetProcessId(process);
        if (actual_pid == 0) return false;
        if (actual_pid != pid) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        const DWORD wait = WaitForSingleObject(process, 0);
        if (wait == WAIT_FAILED) return false;
        if (wait != WAIT_TIMEOUT) {  // the process has ended
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        const std::uint64_t created = process_creation_time(process);
        if (created == 0) return false;
        if (creation_time != 0 && created != creation_time) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        DWORD peer_session = 0, own_session = 0;
        if (!ProcessIdToSessionId(pid, &peer_session) || !ProcessIdToSessionId(GetCurrentProcessId(), &own_session)) {
            return false;
        }
        if (peer_session == 0 || peer_session != own_session) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        std::vector<wchar_t> path(32768, L'\0');
        DWORD length = static_cast<DWORD>(path.size());
        if (!QueryFullProcessImageNameW(process, 0, path.data(), &length)) return false;
        const int compared = CompareStringOrdinal(path.data(), static_cast<int>(length), image_path.data(),
                                                  static_cast<int>(image_path.size()), TRUE);
        if (compared == 0) return false;
        if (compared == CSTR_EQUAL) return true;
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
}

bool process_is_elevated() {
    qor::UniqueKernelHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) return false;
    return elevation.TokenIsElevated != 0;
}
