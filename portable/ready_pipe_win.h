// The ready pipe between the user-level launcher and its elevated copy: the
// copy writes the one byte 0xA5 once the host's window is up, so that the
// user-level launcher, which holds the armed update hand-shake, can confirm
// the update. Both ends check their peer (process id, creation time, image,
// session) before they trust a byte; both poll overlapped I/O without
// waiting, on the thread that pumps the window messages.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/unique_handle.h"

inline constexpr std::uint8_t ready_byte = 0xA5;

// "\\.\pipe\VLNPortableReady220-<pid>-<token>"; empty for pid 0 or a token
// that is not 32 characters of "0"-"9" and "a"-"f".
std::wstring ready_pipe_name(std::uint32_t pid, std::wstring_view token);

// The user-level launcher's end.
class ReadyServer {
public:
    ReadyServer() = default;
    ReadyServer(const ReadyServer&) = delete;
    ReadyServer& operator=(const ReadyServer&) = delete;
    ~ReadyServer();

    bool create(std::wstring_view token, std::wstring_view expected_image);
    // True exactly once: the ready byte arrived from `copy`. Any fault fails
    // the server for good.
    bool poll(HANDLE copy);
    bool failed() const noexcept { return failed_; }

private:
    void fail() noexcept;
    void cancel_pending() noexcept;

    qor::UniqueKernelHandle pipe_;
    qor::UniqueKernelHandle connect_event_;
    qor::UniqueKernelHandle read_event_;
    OVERLAPPED connect_{};
    OVERLAPPED read_{};
    std::wstring expected_image_;
    std::uint8_t byte_ = 0;
    bool connect_pending_ = false;
    bool connected_ = false;
    bool read_pending_ = false;
    bool done_ = false;
    bool failed_ = false;
};

// The elevated copy's end.
class ReadyClient {
public:
    ReadyClient() = default;
    ReadyClient(const ReadyClient&) = delete;
    ReadyClient& operator=(const ReadyClient&) = delete;
    ~ReadyClient();

    // False with the reason as the last error.
    bool connect(std::wstring_view image, std::uint32_t parent_pid, std::uint64_t parent_creation,
                 std::wstring_view token);
    // One step of the write; true once the byte was written.
    bool send_step();
    bool sent() const noexcept { return sent_; }

private:
    qor::UniqueKernelHandle parent_;
    qor::UniqueKernelHandle pipe_;
    qor::UniqueKernelHandle write_event_;
    OVERLAPPED write_{};
    std::uint32_t parent_pid_ = 0;
    std::uint64_t parent_creation_ = 0;
    std::wstring image_;
    std::uint8_t byte_ = ready_byte;
    bool write_pending_ = false;
    bool sent_ = false;
    bool failed_ = false;
};
