#include "host/observation_client.h"

#include "host/process_identity.h"
#include "reboot/process_checks.h"

namespace qor::portable::observation231 {

namespace {

// The pipe's whole life is the launcher's first 30 seconds, tried at most
// every 500 ms and at most 64 times.
constexpr std::uint64_t kObservationWindowMs = 29999;
constexpr std::uint64_t kPollIntervalMs = 500;
constexpr std::uint32_t kMaxPolls = 64;

constexpr DWORD kParentAccess = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;

}  // namespace

Client::~Client() { finish(); }

bool Client::open(std::uint32_t pid, std::uint64_t creation_time, std::wstring_view token,
                  std::wstring_view image_path) {
    if (opened || pid == 0 || creation_time == 0 || pid != parent_process_id() || image_path.empty()) return false;
    qor::UniqueKernelHandle checked(OpenProcess(kParentAccess, FALSE, pid));
    if (!checked || !is_expected_process(checked.get(), pid, creation_time, image_path)) return false;
    const std::uint64_t own_creation = process_creation_time(GetCurrentProcess());
    if (own_creation == 0 || own_creation < creation_time) return false;
    std::wstring name = observation_pipe_name(pid, token);
    if (name.empty()) return false;
    qor::UniqueKernelHandle fresh(OpenProcess(kParentAccess, FALSE, pid));
    if (!fresh) return false;
    parent_process = std::move(fresh);
    parent_pid = pid;
    parent_creation = creation_time;
    parent_image.assign(image_path);
    pipe_name = std::move(name);
    opened = true;
    done = false;
    return true;
}

void Client::close(bool forget) {
    if (forget || reader.accumulated != 0) reader.discard();
    if (pipe) CancelIoEx(pipe.get(), nullptr);
    pipe.reset();
    parent_process.reset();
    done = true;
}

void Client::end(bool keep_status) {
    if (!keep_status) reader.discard();
    if (pipe) CancelIoEx(pipe.get(), nullptr);
    pipe.reset();
    parent_process.reset();
    done = true;
}

bool Client::parent_still_expected() {
    return parent_process && is_expected_process(parent_process.get(), parent_pid, parent_creation, parent_image);
}

bool Client::pipe_served_by_parent() {
    ULONG server = 0;
    return parent_still_expected() && GetNamedPipeServerProcessId(pipe.get(), &server) && server == parent_pid;
}

void Client::poll() {
    if (!opened || done) return;
    try {
        poll_once();
    } catch (...) {
        end(false);
    }
}

void Client::poll_once() {
    const std::uint64_t now = GetTickCount64();
    if (!started) {
        started = true;
        first_poll_tick = next_poll_tick = now;
    }
    if (now < first_poll_tick || now - first_poll_tick > kObservationWindowMs || polls >= kMaxPolls) {
        close(false);
        return;
    }
    if (now < next_poll_tick) return;
    next_poll_tick = now + kPollIntervalMs;
    ++polls;

    if (!parent_still_expected()) return end(false);
    if (!pipe) {
        pipe.reset(CreateFileW(pipe_name.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                               SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (!pipe) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PIPE_BUSY || error == ERROR_PIPE_NOT_CONNECTED) return;
            return end(false);
        }
        DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
        if (!pipe_served_by_parent() || !SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr)) {
            return end(false);
        }
    }

    if (!pipe_served_by_parent()) return end(false);
    std::uint8_t bytes[status_record_size];
    const auto wanted = static_cast<DWORD>(status_record_size - reader.accumulated);
    DWORD got = 0;
    if (!ReadFile(pipe.get(), bytes, wanted, &got, nullptr)) {
        if (GetLastError() == ERROR_NO_DATA) return;
        // The server closed its end (its 30 seconds are over, or its owner
        // ended): what arrived complete stays the last status.
        return close(false);
    }
    if (!pipe_served_by_parent()) return end(false);
    if (got == 0) return;
    if (!read_status_record(reader, std::span<const std::uint8_t>(bytes, got))) return end(false);

    if (reader.records < status_record_limit) {
        if (!reader.has_status) return;
        if (reader.last_status.kind == 2 || reader.last_status.kind == 8) return;  // more is expected
    }
    // Everything needed has arrived; a partial record still pending is
    // dropped but the last status is kept.
    if (reader.accumulated != 0) reader.accumulated = 0;
    end(true);
}

}  // namespace qor::portable::observation231

bool open_parent_observation(qor::portable::observation231::Client& client, std::wstring_view token) {
    try {
        const std::uint32_t pid = parent_process_id();
        qor::UniqueKernelHandle parent(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
        if (!parent || !process_runs_as_current_user(parent.get())) return false;
        const std::wstring image = process_image_path(parent.get());
        const std::uint64_t created = process_creation_time(parent.get());
        return client.open(pid, created, token, image);
    } catch (...) {
        client.finish();
        return false;
    }
}
