#include "host/host_testing.h"

#include <cstdio>
#include <random>

namespace host_testing {

namespace {

std::wstring quote(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

}  // namespace

std::wstring test_folder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L'\\'));
}

std::wstring host_program() {
    const std::wstring folder = test_folder();
    return folder.substr(0, folder.find_last_of(L'\\')) + L"\\bin\\VLN-Host.exe";
}

std::wstring fixture_program() { return test_folder() + L"\\host_fixture.exe"; }

Child start(const std::wstring& program, const std::vector<std::wstring>& args, std::initializer_list<HANDLE> inherit) {
    std::wstring line = quote(program);
    for (const std::wstring& a : args) line += L" " + quote(a);
    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof info;
    std::vector<HANDLE> handles(inherit);
    std::vector<unsigned char> attributes;
    if (!handles.empty()) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attributes.resize(size);
        info.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
        InitializeProcThreadAttributeList(info.lpAttributeList, 1, 0, &size);
        UpdateProcThreadAttribute(info.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                  handles.size() * sizeof(HANDLE), nullptr, nullptr);
    }
    PROCESS_INFORMATION pi{};
    const BOOL ok = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, handles.empty() ? FALSE : TRUE,
                                   handles.empty() ? 0 : EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                   &info.StartupInfo, &pi);
    const DWORD start_error = ok ? 0 : GetLastError();
    if (info.lpAttributeList) DeleteProcThreadAttributeList(info.lpAttributeList);
    Child child;
    if (!ok) {
        // The caller only sees "no child"; the reason goes to the test's log.
        std::fprintf(stderr, "CreateProcessW(%ls) failed: error %lu\n", program.c_str(), start_error);
        return child;
    }
    CloseHandle(pi.hThread);
    child.process.reset(pi.hProcess);
    child.pid = pi.dwProcessId;
    return child;
}

std::uint32_t wait_exit(Child& child, DWORD timeout_ms) {
    if (!child || WaitForSingleObject(child.process.get(), timeout_ms) != WAIT_OBJECT_0) return 0xFFFFFFFFu;
    DWORD code = 0;
    GetExitCodeProcess(child.process.get(), &code);
    return code;
}

std::uint32_t run(const std::wstring& program, const std::vector<std::wstring>& args,
                  std::initializer_list<HANDLE> inherit, DWORD timeout_ms) {
    Child child = start(program, args, inherit);
    if (!child) return 0xFFFFFFFEu;
    const std::uint32_t code = wait_exit(child, timeout_ms);
    if (code == 0xFFFFFFFFu) TerminateProcess(child.process.get(), 1);
    return code;
}

std::wstring decimal(HANDLE handle) { return std::to_wstring(reinterpret_cast<std::uintptr_t>(handle)); }

std::wstring random_token() {
    std::random_device device;
    std::wstring token;
    for (int i = 0; i < 32; ++i) token.push_back(L"0123456789abcdef"[device() % 16]);
    return token;
}

}  // namespace host_testing
