#include "portable/observation_server_win.h"

#include <sddl.h>

#include "host/process_identity.h"

namespace {

// Two records fit in the pipe's buffer, so a write never waits for the
// reader.
constexpr DWORD out_buffer_size = 2 * status_record_size;

void put_u32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void serialise(const qor::update231::Status& status, std::array<std::uint8_t, status_record_size>& out) {
    const std::uint32_t words[7] = {status_record_magic, status_record_version, status.kind, status.phase,
                                    status.outcome, status.code, status.http_status};
    for (int i = 0; i < 7; ++i) put_u32(out.data() + 4 * i, words[i]);
}

}  // namespace

bool ObservationServer::create(std::wstring_view expected_client_image, std::wstring_view token) noexcept {
    try {
        if (pipe_ || token.empty()) return false;
        const std::wstring name = observation_pipe_name(GetCurrentProcessId(), token);
        const std::wstring sid = current_user_sid_string();
        if (name.empty() || sid.empty()) return false;
        // SYSTEM and Administrators fully, the launcher's own user read and
        // write; nobody else may even open it.
        const std::wstring sddl = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;" + sid + L")";
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                  nullptr)) {
            return false;
        }
        SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
        pipe_.reset(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_NOWAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                     out_buffer_size, 0, 0, &attributes));
        LocalFree(descriptor);
        if (!pipe_) return false;
        expected_image_.assign(expected_client_image);
        return true;
    } catch (...) {
        reset();
        return false;
    }
}

void ObservationServer::reset() noexcept {
    if (pipe_) {
        CancelIoEx(pipe_.get(), nullptr);
        DisconnectNamedPipe(pipe_.get());
    }
    pipe_.reset();
    pending_.reset();
    out_written_ = 0;
}

void ObservationServer::send(HANDLE client_process, const std::optional<qor::update231::Status>& status) noexcept {
    if (!pipe_) return;
    try {
        step(client_process, status);
    } catch (...) {
        reset();
    }
}

void ObservationServer::step(HANDLE client_process, const std::optional<qor::update231::Status>& status) {
    const PollSchedule::Step pace = pacing_.step(GetTickCount64());
    if (pace == PollSchedule::give_up) return reset();
    if (pace == PollSchedule::not_yet) return;

    const std::uint32_t pid = GetProcessId(client_process);
    const std::uint64_t creation = process_creation_time(client_process);
    if (!identity_known_) {
        if (pid == 0) return reset();
        identity_known_ = true;
        client_pid_ = pid;
        client_creation_ = creation;
    }
    if (client_creation_ == 0 || pid != client_pid_ || creation != client_creation_) return reset();
    if (!is_expected_process(client_process, client_pid_, client_creation_, expected_image_)) return reset();

    if (!connected_) {
        if (ConnectNamedPipe(pipe_.get(), nullptr)) return;
        const DWORD error = GetLastError();
        if (error == ERROR_PIPE_LISTENING) return;
        if (error != ERROR_PIPE_CONNECTED) return reset();
        connected_ = true;
    }
    ULONG connected_pid = 0;
    if (!GetNamedPipeClientProcessId(pipe_.get(), &connected_pid)) {
        const DWORD error = GetLastError();
        if (error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_PIPE_LISTENING) return;
        return reset();
    }
    if (connected_pid != client_pid_) return reset();

    if (!pending_) {
        if (records_sent_ >= status_record_limit || !status || !qor::update231::is_valid_status(*status)) return;
        if (last_sent_ && *last_sent_ == *status) return;
        serialise(*status, out_);
        pending_ = status;
        out_written_ = 0;
    }
    const DWORD remaining = static_cast<DWORD>(status_record_size - out_written_);
    DWORD written = 0;
    if (!WriteFile(pipe_.get(), out_.data() + out_written_, remaining, &written, nullptr) || written > remaining) {
        return reset();
    }
    out_written_ += written;
    if (out_written_ == status_record_size) {
        last_sent_ = pending_;
        pending_.reset();
        out_written_ = 0;
        ++records_sent_;
    }
}
