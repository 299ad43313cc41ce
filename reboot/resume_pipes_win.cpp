#include "reboot/resume_pipes.h"

#include <sddl.h>

#include <vector>

#include "reboot/notice_message.h"
#include "reboot/process_checks.h"
#include "reboot/resume_channel.h"
#include "reboot/runtime_checks.h"
#include "reboot/trust_probes.h"
#include "uac/broker_pipe.h"
#include "uac/installation.h"

namespace qor::host::reboot {
namespace {

constexpr DWORD kPipeBufferBytes = 65536;
// What the service's client may do: read, write and synchronise, but not
// create another instance of the pipe.
constexpr const wchar_t* kUserPipeAccess = L"0x12019B";
constexpr DWORD kNoticeOpenRetryMs = 25;
constexpr ULONGLONG kNoticeOpenWindowMs = 2500;
constexpr DWORD kNoticeIoMs = 1000;

}  // namespace

std::wstring resume_pipe_name_for(const std::wstring& run_id) {
    return L"\\\\.\\pipe\\VLNRebootResumeV1-" + run_id;
}
std::wstring notice_pipe_name_for(const std::wstring& run_id) {
    return L"\\\\.\\pipe\\VLNRebootNoticeV1-" + run_id;
}

UniqueKernelHandle create_user_pipe(const std::wstring& name, const std::wstring& user_sid) {
    const std::wstring sddl = L"D:P(A;;FA;;;SY)(A;;" + std::wstring(kUserPipeAccess) + L";;;" + user_sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return UniqueKernelHandle();
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    UniqueKernelHandle pipe(
        CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                         PIPE_REJECT_REMOTE_CLIENTS | PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                         kPipeBufferBytes, kPipeBufferBytes, 0, &attributes));
    const DWORD error = GetLastError();
    LocalFree(descriptor);
    SetLastError(error);
    return pipe;
}

bool check_pipe_client(HANDLE pipe, std::uint32_t expected_pid, std::uint32_t expected_session,
                       const std::wstring& user_sid) {
    ULONG pid = 0;
    ULONG session = 0;
    if (!GetNamedPipeClientProcessId(pipe, &pid) || pid != expected_pid ||
        !GetNamedPipeClientSessionId(pipe, &session) || session != expected_session) {
        return false;
    }
    UniqueKernelHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process || WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) return false;
    if (!same_path_ignoring_case(process_image_path(process.get()), uac::installation_root() + L"\\VLN-Host.exe"))
        return false;
    HANDLE raw_token = nullptr;
    if (!OpenProcessToken(process.get(), TOKEN_QUERY, &raw_token)) return false;
    const UniqueKernelHandle token(raw_token);
    return uac::token_user_sid_string(token.get()) == user_sid && token_not_elevated(token.get()) &&
           session_active(expected_session);
}

bool transfer_exact(HANDLE pipe, void* buffer, std::uint32_t length, bool write, HANDLE stop_event, HANDLE peer_process,
                    std::uint32_t timeout_ms) {
    return uac::transfer_exact(pipe, buffer, length, write ? uac::TransferDirection::write : uac::TransferDirection::read,
                               stop_event, peer_process, timeout_ms, nullptr);
}

bool send_notice(char command) {
    const ResumeChannelState channel = ResumeChannel::snapshot();
    if (!channel.resumed) return false;
    return send_notice(command, {notice_pipe_name_for(portable_run_id()), channel.rebootId, channel.servicePid,
                                 [](HANDLE server, std::uint32_t server_pid) {
                                     return verify_resume_service_process(server, server_pid);
                                 }});
}

bool send_notice(char command, const NoticeRoute& route) {
    const ULONGLONG start = GetTickCount64();
    UniqueKernelHandle pipe = uac::open_pipe_client(route.pipeName, nullptr);
    while (!pipe && GetTickCount64() - start < kNoticeOpenWindowMs) {
        Sleep(kNoticeOpenRetryMs);
        pipe = uac::open_pipe_client(route.pipeName, nullptr);
    }
    if (!pipe) return false;
    ULONG server_pid = 0;
    if (!GetNamedPipeServerProcessId(pipe.get(), &server_pid)) return false;
    UniqueKernelHandle server(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server_pid));
    if (!server || server_pid != route.servicePid || !route.serverVerified(server.get(), server_pid)) return false;
    NoticeMessage message = build_notice(command, route.rebootId);
    if (!transfer_exact(pipe.get(), message.data(), static_cast<std::uint32_t>(message.size()), true, nullptr,
                        server.get(), kNoticeIoMs)) {
        return false;
    }
    std::uint8_t reply = 0;
    return transfer_exact(pipe.get(), &reply, 1, false, nullptr, server.get(), kNoticeIoMs) && reply == 1;
}

bool notify_claimed() {
    return send_notice(static_cast<char>(NoticeCommand::claimed));
}
bool notify_window_visible() {
    return send_notice(static_cast<char>(NoticeCommand::window_visible));
}

}  // namespace qor::host::reboot
