#include "host/samepc_channel.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/command_line.h"

namespace {

// An overlapped I/O whose buffer the system may still write into after a
// cancel that did not complete; such a record is deliberately never freed.
struct IoRecord {
    OVERLAPPED overlapped{};
    std::vector<unsigned char> buffer;
};

bool process_alive(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

}  // namespace

SamePc214Channel::~SamePc214Channel() { stop(); }

bool SamePc214Channel::fail_if_viewer_gone() {
    const DWORD error = GetLastError();
    // A pipe the viewer closed never carries anything again.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || !process_alive(peer.get())) stop();
    return false;
}

void SamePc214Channel::stop() {
    stopped.exchange(true);
    if (stop_event) SetEvent(stop_event.get());
    if (pipe) CancelIoEx(pipe.get(), nullptr);
}

bool SamePc214Channel::transfer(bool write, void* data, std::uint32_t count, std::uint64_t deadline) {
    auto* cursor = static_cast<unsigned char*>(data);
    while (count > 0) {
        if (stopped.load() || !stop_event || !process_alive(peer.get()) || GetTickCount64() >= deadline) return false;
        auto record = std::make_unique<IoRecord>();
        record->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!record->overlapped.hEvent) return false;
        qor::UniqueKernelHandle io_event(record->overlapped.hEvent);
        record->buffer.assign(count, 0);
        if (write) std::memcpy(record->buffer.data(), cursor, count);

        DWORD moved = 0;
        const BOOL started = write ? WriteFile(pipe.get(), record->buffer.data(), count, nullptr, &record->overlapped)
                                   : ReadFile(pipe.get(), record->buffer.data(), count, nullptr, &record->overlapped);
        if (!started && GetLastError() != ERROR_IO_PENDING) return fail_if_viewer_gone();
        const std::uint64_t now = GetTickCount64();
        const DWORD wait_ms = static_cast<DWORD>(std::min<std::uint64_t>(deadline > now ? deadline - now : 0, INFINITE - 1));
        HANDLE waits[3] = {io_event.get(), stop_event.get(), peer.get()};
        if (WaitForMultipleObjects(3, waits, FALSE, wait_ms) != WAIT_OBJECT_0) {
            stop();
            CancelIoEx(pipe.get(), &record->overlapped);
            if (WaitForSingleObject(io_event.get(), 1000) != WAIT_OBJECT_0) {
                // Still pending: the system owns the record and its event now.
                io_event.release();
                record.release();
            }
            return false;
        }
        // A viewer that ended breaks the pipe, which may complete the I/O
        // before its process handle is seen.
        if (!GetOverlappedResult(pipe.get(), &record->overlapped, &moved, FALSE)) return fail_if_viewer_gone();
        if (moved == 0 || moved > count) return false;
        if (!write) std::memcpy(cursor, record->buffer.data(), moved);
        cursor += moved;
        count -= moved;
    }
    return true;
}

std::optional<std::string> SamePc214Channel::read_message(std::uint32_t timeout_ms) {
    std::lock_guard lock(read_mutex);
    if (timeout_ms == 0) return std::nullopt;
    const std::uint64_t deadline = GetTickCount64() + std::min<std::uint32_t>(timeout_ms, 5000);
    unsigned char header[4] = {};
    if (!transfer(false, header, 4, deadline)) return std::nullopt;
    const std::uint32_t size = header[0] | header[1] << 8 | header[2] << 16 | static_cast<std::uint32_t>(header[3]) << 24;
    if (size == 0 || size > samepc214_max_message) {
        stop();
        return std::nullopt;
    }
    std::string body(size, '\0');
    if (!transfer(false, body.data(), size, deadline)) return std::nullopt;
    return body;
}

bool SamePc214Channel::write_message(std::string_view bytes, std::uint32_t timeout_ms) {
    if (bytes.empty() || bytes.size() > samepc214_max_message) return false;
    std::lock_guard lock(write_mutex);
    const std::uint64_t deadline = GetTickCount64() + std::min<std::uint32_t>(timeout_ms, 5000);
    const auto size = static_cast<std::uint32_t>(bytes.size());
    unsigned char header[4] = {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                               static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
    std::string body(bytes);
    return transfer(true, header, 4, deadline) && transfer(true, body.data(), size, deadline);
}

std::unique_ptr<SamePc214Channel> connect_samepc214(const SamePc214Pair& pair, bool viewer_side) {
    if (pair.viewer_pid == 0 || !is_lower_hex_text(pair.token, 32)) return nullptr;
    qor::UniqueKernelHandle viewer(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pair.viewer_pid));
    if (!viewer) return nullptr;
    const std::wstring name = samepc214_pipe_name(pair, viewer_side);
    const std::uint64_t start = GetTickCount64();
    qor::UniqueKernelHandle pipe;
    while (GetTickCount64() - start < 5000 && process_alive(viewer.get())) {
        pipe.reset(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (pipe) break;
        const DWORD error = GetLastError();
        if (error == ERROR_PIPE_BUSY) {
            WaitNamedPipeW(name.c_str(), 50);
        } else if (error == ERROR_FILE_NOT_FOUND) {
            Sleep(10);
        } else {
            break;
        }
    }
    if (!pipe) return nullptr;
    ULONG server_pid = 0;
    if (!GetNamedPipeServerProcessId(pipe.get(), &server_pid) || server_pid != pair.viewer_pid ||
        GetProcessId(viewer.get()) != pair.viewer_pid || !process_alive(viewer.get())) {
        return nullptr;
    }
    auto channel = std::make_unique<SamePc214Channel>();
    channel->pipe = std::move(pipe);
    channel->peer = std::move(viewer);
    channel->stop_event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!channel->stop_event) return nullptr;
    return channel;
}
