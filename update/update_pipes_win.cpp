#include "update/update_pipes_win.h"

#include <sddl.h>

#include "update/last_error_win.h"
#include "update/update_failure.h"
#include "update/update_roles.h"
#include "update/update_security_win.h"
#include "update/update_text.h"

namespace vlupdate::core220 {

namespace {

using native220::Failure;

constexpr DWORD kConnectBudgetMs = 15000;
constexpr DWORD kConnectRetryMs = 100;
constexpr DWORD kPipeBufferBytes = 64;

// Waits for an overlapped operation on `event`, or the peer's end, for at
// most timeout_ms; cancels and drains the operation when it did not finish.
void finish_overlapped(HANDLE file, OVERLAPPED& overlapped, HANDLE peer_process, DWORD timeout_ms) {
    const HANDLE waits[2] = {overlapped.hEvent, peer_process};
    const DWORD count = peer_process ? 2 : 1;
    const DWORD result = ::WaitForMultipleObjects(count, waits, FALSE, timeout_ms);
    if (result != WAIT_OBJECT_0) {
        ::CancelIoEx(file, &overlapped);
        DWORD ignored = 0;
        ::GetOverlappedResult(file, &overlapped, &ignored, TRUE);
        throw Failure(result == WAIT_TIMEOUT ? 1460 : 109);
    }
}

Handle new_event() {
    Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) fail_last_error();
    return event;
}

}  // namespace

std::wstring state_folder(std::string_view role, HANDLE user_token) {
    require(valid_role(role), 13);
    std::wstring path;
    if (FAILED(security_access().local_app_data(user_token, path)) || path.empty()) throw Failure(3);
    path += L"\\VelnorRemoteSupportUpdates\\";
    path += from_utf8(role);
    path += L"\\windows-x64";
    return path;
}

Handle create_update_pipe(const std::wstring& name, const std::wstring& user_sid) {
    const std::wstring sddl = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;" + user_sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    check_win32(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                        nullptr));
    qor::UniqueLocal descriptor_owner(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    Handle pipe(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                   kPipeBufferBytes, kPipeBufferBytes, 0, &attributes));
    if (!pipe) fail_last_error();
    return pipe;
}

Handle connect_update_pipe(const std::wstring& name, HANDLE server_process, DWORD server_process_id) {
    const ULONGLONG start = ::GetTickCount64();
    Handle pipe;
    for (;;) {
        pipe.reset(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (pipe) break;
        const DWORD error = ::GetLastError();
        if (error != ERROR_PIPE_BUSY && error != ERROR_FILE_NOT_FOUND) throw Failure(static_cast<int>(error));
        const DWORD waited = server_process ? ::WaitForSingleObject(server_process, kConnectRetryMs)
                                            : (::Sleep(kConnectRetryMs), WAIT_TIMEOUT);
        if (waited != WAIT_TIMEOUT || ::GetTickCount64() - start >= kConnectBudgetMs) throw Failure(1460);
    }
    ULONG server = 0;
    check_win32(::GetNamedPipeServerProcessId(pipe.get(), &server));
    require(server == server_process_id, 13);
    DWORD mode = PIPE_READMODE_MESSAGE;
    check_win32(::SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr));
    return pipe;
}

void accept_pipe_client(HANDLE pipe, HANDLE peer_process, DWORD timeout_ms) {
    Handle event = new_event();
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    if (::ConnectNamedPipe(pipe, &overlapped)) return;
    const DWORD error = ::GetLastError();
    if (error == ERROR_PIPE_CONNECTED) return;
    if (error != ERROR_IO_PENDING) throw Failure(static_cast<int>(error));
    finish_overlapped(pipe, overlapped, peer_process, timeout_ms);
    DWORD ignored = 0;
    check_win32(::GetOverlappedResult(pipe, &overlapped, &ignored, FALSE));
}

void check_pipe_client(HANDLE pipe, DWORD expected_process_id) {
    ULONG client = 0;
    check_win32(::GetNamedPipeClientProcessId(pipe, &client));
    require(client == expected_process_id, 13);
}

void pipe_word(HANDLE pipe, HANDLE peer_process, std::uint32_t* word, bool write, DWORD timeout_ms) {
    Handle event = new_event();
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    std::uint8_t bytes[4];
    if (write) {
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(*word >> (8 * i));
    }
    DWORD moved = 0;
    const BOOL done = write ? ::WriteFile(pipe, bytes, 4, &moved, &overlapped)
                            : ::ReadFile(pipe, bytes, 4, &moved, &overlapped);
    if (!done) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING) throw Failure(static_cast<int>(error));
        finish_overlapped(pipe, overlapped, peer_process, timeout_ms);
    }
    check_win32(::GetOverlappedResult(pipe, &overlapped, &moved, FALSE));
    require(moved == 4, 13);
    if (!write) {
        *word = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    }
}

void read_word(HANDLE pipe, HANDLE peer_process, std::uint32_t expected, DWORD timeout_ms) {
    std::uint32_t word = 0;
    pipe_word(pipe, peer_process, &word, false, timeout_ms);
    require(word == expected, 13);
}

void expect_word(HANDLE pipe, HANDLE worker_process, std::uint32_t expected, std::string_view role,
                 std::string_view current_version, std::string_view target_version,
                 std::optional<FailureRecord>& slot) {
    std::uint32_t word = 0;
    pipe_word(pipe, worker_process, &word, false, kWordTimeoutMs);
    if (word == kWordFailure) {
        std::uint32_t phase = 0;
        std::uint32_t error = 0;
        pipe_word(pipe, worker_process, &phase, false, kWordTimeoutMs);
        pipe_word(pipe, worker_process, &error, false, kWordTimeoutMs);
        require(phase >= update_phase::version_check && phase <= update_phase::temporary_cleanup && error != 0, 13);
        FailureRecord record{2, phase, error, recovery_outcome::kept_running, 0, std::string(role),
                             std::string(current_version), std::string(target_version)};
        require(record.valid(), 13);
        slot = std::move(record);
        throw Failure(static_cast<int>(error));
    }
    require(word == expected, 13);
}

}  // namespace vlupdate::core220
