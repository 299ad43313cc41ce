#include "uac/broker_pipe.h"

#include <sddl.h>

#include <array>

#include "uac/broker_protocol.h"
#include "uac/installation.h"

namespace qor::uac {
namespace {

bool fail(std::uint32_t* error, std::uint32_t value) {
    if (error) *error = value;
    return false;
}

bool signalled(HANDLE object) { return object && WaitForSingleObject(object, 0) == WAIT_OBJECT_0; }

}  // namespace

std::wstring broker_pipe_name() { return broker_pipe_name_for(portable_run_id()); }

bool transfer_exact(HANDLE pipe, void* buffer, std::uint32_t count, TransferDirection direction, HANDLE stop_event,
                    HANDLE peer_process, std::uint32_t timeout_ms, std::uint32_t* error) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::uint32_t remaining = count;
    bool unbounded = timeout_ms == INFINITE;
    std::uint64_t deadline = GetTickCount64() + timeout_ms;
    while (remaining > 0) {
        if (signalled(stop_event)) return fail(error, kErrorOperationAborted);
        if (signalled(peer_process)) return fail(error, kErrorBrokenPipe);
        if (!unbounded && GetTickCount64() >= deadline) return fail(error, kErrorTimeout);

        const UniqueKernelHandle io_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!io_event) return fail(error, GetLastError());
        OVERLAPPED overlapped{};
        overlapped.hEvent = io_event.get();
        const BOOL started = direction == TransferDirection::read
                                 ? ReadFile(pipe, bytes, remaining, nullptr, &overlapped)
                                 : WriteFile(pipe, bytes, remaining, nullptr, &overlapped);
        if (!started) {
            const DWORD start_error = GetLastError();
            if (start_error != ERROR_IO_PENDING) return fail(error, start_error);
            HANDLE waits[3] = {io_event.get()};
            DWORD count_waits = 1;
            if (stop_event) waits[count_waits++] = stop_event;
            if (peer_process) waits[count_waits++] = peer_process;
            const std::uint64_t now = GetTickCount64();
            const DWORD wait_ms = unbounded ? INFINITE : (now >= deadline ? 0 : static_cast<DWORD>(deadline - now));
            const DWORD waited = WaitForMultipleObjects(count_waits, waits, FALSE, wait_ms);
            if (waited != WAIT_OBJECT_0) {
                std::uint32_t why = kErrorTimeout;
                if (waited == WAIT_FAILED) {
                    why = GetLastError();
                } else if (waited != WAIT_TIMEOUT) {
                    why = waits[waited - WAIT_OBJECT_0] == stop_event ? kErrorOperationAborted : kErrorBrokenPipe;
                }
                // The I/O owns the buffer and the event until it has ended.
                CancelIoEx(pipe, &overlapped);
                DWORD ignored = 0;
                GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
                return fail(error, why);
            }
        }
        DWORD moved = 0;
        if (!GetOverlappedResult(pipe, &overlapped, &moved, FALSE)) return fail(error, GetLastError());
        if (signalled(stop_event)) return fail(error, kErrorOperationAborted);
        if (moved == 0) return fail(error, kErrorBrokenPipe);
        if (moved > remaining) return fail(error, kErrorInvalidData);
        bytes += moved;
        remaining -= moved;
        if (unbounded && remaining > 0) {
            unbounded = false;
            deadline = GetTickCount64() + kFrameTimeoutMs;
        }
    }
    return true;
}

bool write_frame(HANDLE pipe, std::string_view text, HANDLE stop_event, HANDLE peer_process, std::uint32_t timeout_ms,
                 std::uint32_t* error) {
    if (text.empty() || text.size() > kMaxFrameBytes) return fail(error, kErrorInvalidData);
    std::array<std::uint8_t, 4> length = encode_frame_length(static_cast<std::uint32_t>(text.size()));
    if (!transfer_exact(pipe, length.data(), 4, TransferDirection::write, stop_event, peer_process, timeout_ms, error)) {
        return false;
    }
    return transfer_exact(pipe, const_cast<char*>(text.data()), static_cast<std::uint32_t>(text.size()),
                          TransferDirection::write, stop_event, peer_process, timeout_ms, error);
}

bool read_frame(HANDLE pipe, std::uint32_t bound, HANDLE stop_event, HANDLE peer_process,
                std::uint32_t length_timeout_ms, std::uint32_t text_timeout_ms, std::string& text,
                std::uint32_t* error) {
    std::array<std::uint8_t, 4> header{};
    if (!transfer_exact(pipe, header.data(), 4, TransferDirection::read, stop_event, peer_process, length_timeout_ms,
                        error)) {
        return false;
    }
    const std::uint32_t length = decode_frame_length(header);
    if (!frame_length_ok(length, bound)) return fail(error, kErrorInvalidData);
    text.assign(length, '\0');
    return transfer_exact(pipe, text.data(), length, TransferDirection::read, stop_event, peer_process,
                          text_timeout_ms, error);
}

bool connect_pipe_client(HANDLE server_pipe, HANDLE stop_event, HANDLE peer_process, std::uint32_t timeout_ms) {
    const UniqueKernelHandle io_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!io_event) return false;
    OVERLAPPED overlapped{};
    overlapped.hEvent = io_event.get();
    if (ConnectNamedPipe(server_pipe, &overlapped)) return true;
    const DWORD start_error = GetLastError();
    if (start_error == ERROR_PIPE_CONNECTED) return true;
    if (start_error != ERROR_IO_PENDING) return false;
    HANDLE waits[3] = {io_event.get()};
    DWORD count = 1;
    if (stop_event) waits[count++] = stop_event;
    if (peer_process) waits[count++] = peer_process;
    DWORD ignored = 0;
    if (WaitForMultipleObjects(count, waits, FALSE, timeout_ms) == WAIT_OBJECT_0) {
        return GetOverlappedResult(server_pipe, &overlapped, &ignored, FALSE) != FALSE;
    }
    CancelIoEx(server_pipe, &overlapped);
    GetOverlappedResult(server_pipe, &overlapped, &ignored, TRUE);
    return false;
}

UniqueKernelHandle create_pipe_server(std::wstring_view name, std::wstring_view sddl, std::uint32_t* error) {
    const std::wstring descriptor_text(sddl);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor_text.c_str(), SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        fail(error, GetLastError());
        return {};
    }
    const UniqueLocal descriptor_owner(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const std::wstring pipe_name(name);
    UniqueKernelHandle pipe(CreateNamedPipeW(
        pipe_name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kPipeBufferBytes,
        kPipeBufferBytes, 0, &attributes));
    if (!pipe) fail(error, GetLastError());
    return pipe;
}

UniqueKernelHandle open_pipe_client(std::wstring_view name, std::uint32_t* error) {
    const std::wstring pipe_name(name);
    UniqueKernelHandle pipe(CreateFileW(pipe_name.c_str(), SYNCHRONIZE | FILE_READ_DATA | FILE_WRITE_DATA, 0, nullptr,
                                        OPEN_EXISTING,
                                        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!pipe) fail(error, GetLastError());
    return pipe;
}

}  // namespace qor::uac
