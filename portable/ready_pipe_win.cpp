#include "portable/ready_pipe_win.h"

#include <sddl.h>

#include "host/process_identity.h"
#include "portable/launcher_command_line.h"

std::wstring ready_pipe_name(std::uint32_t pid, std::wstring_view token) {
    if (pid == 0 || !is_run_token(token)) return {};
    return L"\\\\.\\pipe\\VLNPortableReady220-" + std::to_wstring(pid) + L"-" + std::wstring(token);
}

ReadyServer::~ReadyServer() { cancel_pending(); }

void ReadyServer::cancel_pending() noexcept {
    if (!pipe_) return;
    DWORD ignored = 0;
    if (connect_pending_ && CancelIoEx(pipe_.get(), &connect_)) GetOverlappedResult(pipe_.get(), &connect_, &ignored, TRUE);
    if (read_pending_ && CancelIoEx(pipe_.get(), &read_)) GetOverlappedResult(pipe_.get(), &read_, &ignored, TRUE);
    connect_pending_ = read_pending_ = false;
}

void ReadyServer::fail() noexcept {
    failed_ = true;
    cancel_pending();
}

bool ReadyServer::create(std::wstring_view token, std::wstring_view expected_image) {
    if (pipe_) return false;
    const std::wstring name = ready_pipe_name(GetCurrentProcessId(), token);
    const std::wstring sid = current_user_sid_string();
    if (name.empty() || sid.empty()) return false;
    const std::wstring sddl = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;" + sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    pipe_.reset(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_REJECT_REMOTE_CLIENTS, 1, 1, 1, 0,
                                 &attributes));
    const DWORD error = GetLastError();
    LocalFree(descriptor);
    if (!pipe_) {
        SetLastError(error);
        return false;
    }
    expected_image_ = expected_image;
    connect_event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    read_event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!connect_event_ || !read_event_) {
        failed_ = true;
        return false;
    }
    connect_.hEvent = connect_event_.get();
    read_.hEvent = read_event_.get();
    if (ConnectNamedPipe(pipe_.get(), &connect_)) {
        connected_ = true;
        return true;
    }
    const DWORD connect_error = GetLastError();
    if (connect_error == ERROR_PIPE_CONNECTED) {
        connected_ = true;
    } else if (connect_error == ERROR_IO_PENDING) {
        connect_pending_ = true;
    } else {
        fail();
        SetLastError(connect_error);
        return false;
    }
    return true;
}

bool ReadyServer::poll(HANDLE copy) {
    if (done_ || failed_ || !pipe_) return false;
    const DWORD pid = GetProcessId(copy);
    if (!is_expected_process(copy, pid, 0, expected_image_)) {
        fail();
        return false;
    }
    DWORD transferred = 0;
    if (connect_pending_) {
        if (!GetOverlappedResult(pipe_.get(), &connect_, &transferred, FALSE)) {
            if (GetLastError() == ERROR_IO_INCOMPLETE) return false;
            fail();
            return false;
        }
        connect_pending_ = false;
        connected_ = true;
    }
    if (!connected_) return false;
    ULONG client = 0;
    if (!GetNamedPipeClientProcessId(pipe_.get(), &client) || client != pid) {
        fail();
        return false;
    }
    if (read_pending_) {
        if (!GetOverlappedResult(pipe_.get(), &read_, &transferred, FALSE)) {
            if (GetLastError() == ERROR_IO_INCOMPLETE) return false;
            fail();
            return false;
        }
        read_pending_ = false;
    } else if (!ReadFile(pipe_.get(), &byte_, 1, &transferred, &read_)) {
        if (GetLastError() == ERROR_IO_PENDING) {
            read_pending_ = true;
            return false;
        }
        fail();
        return false;
    } else if (!GetOverlappedResult(pipe_.get(), &read_, &transferred, FALSE)) {
        fail();
        return false;
    }
    if (transferred != 1 || byte_ != ready_byte || !is_expected_process(copy, pid, 0, expected_image_)) {
        fail();
        return false;
    }
    done_ = true;
    pipe_.reset();
    return true;
}

ReadyClient::~ReadyClient() {
    if (write_pending_ && pipe_ && CancelIoEx(pipe_.get(), &write_)) {
        DWORD ignored = 0;
        GetOverlappedResult(pipe_.get(), &write_, &ignored, TRUE);
    }
}

bool ReadyClient::connect(std::wstring_view image, std::uint32_t parent_pid, std::uint64_t parent_creation,
                          std::wstring_view token) {
    if (pipe_ || parent_pid == 0 || parent_pid == GetCurrentProcessId() || parent_creation == 0) return false;
    const std::wstring name = ready_pipe_name(parent_pid, token);
    if (name.empty()) return false;
    parent_.reset(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent_pid));
    if (!parent_ || !is_expected_process(parent_.get(), parent_pid, parent_creation, image)) return false;
    qor::UniqueKernelHandle pipe(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                             nullptr));
    if (!pipe) return false;
    ULONG server = 0;
    if (!GetNamedPipeServerProcessId(pipe.get(), &server)) return false;
    if (server != parent_pid) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    write_event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!write_event_) return false;
    write_.hEvent = write_event_.get();
    pipe_ = std::move(pipe);
    parent_pid_ = parent_pid;
    parent_creation_ = parent_creation;
    image_ = image;
    return true;
}

bool ReadyClient::send_step() {
    if (sent_) return true;
    if (failed_ || !pipe_) return false;
    if (!is_expected_process(parent_.get(), parent_pid_, parent_creation_, image_)) return false;
    DWORD written = 0;
    if (write_pending_) {
        if (!GetOverlappedResult(pipe_.get(), &write_, &written, FALSE)) {
            if (GetLastError() == ERROR_IO_INCOMPLETE) return false;
            failed_ = true;
            return false;
        }
        write_pending_ = false;
    } else if (!WriteFile(pipe_.get(), &byte_, 1, &written, &write_)) {
        if (GetLastError() == ERROR_IO_PENDING) {
            write_pending_ = true;
            return false;
        }
        failed_ = true;
        return false;
    } else if (!GetOverlappedResult(pipe_.get(), &write_, &written, FALSE)) {
        failed_ = true;
        return false;
    }
    if (written != 1) {
        failed_ = true;
        return false;
    }
    sent_ = true;
    return true;
}
