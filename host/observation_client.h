// The client end of the launcher's update observation pipe. It reads only
// from a pipe that the host's own parent process serves, at most two status
// records in the first 30 seconds, and is polled from the UI thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/unique_handle.h"
#include "host/status_record.h"

namespace qor::portable::observation231 {

class Client {
public:
    Client() = default;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client();

    bool open(std::uint32_t parent_pid, std::uint64_t parent_creation_time, std::wstring_view token,
              std::wstring_view parent_image_path);
    void poll();
    void close(bool forget);
    void finish() { close(true); }

    bool is_opened() const noexcept { return opened; }
    bool is_done() const noexcept { return done; }

    qor::UniqueKernelHandle parent_process;
    qor::UniqueKernelHandle pipe;
    std::wstring parent_image;
    std::wstring pipe_name;
    std::uint32_t parent_pid = 0;
    std::uint64_t parent_creation = 0;
    bool started = false;
    std::uint64_t first_poll_tick = 0;
    std::uint64_t next_poll_tick = 0;
    std::uint32_t polls = 0;
    StatusRecordReader reader;
    bool opened = false;
    bool done = true;

private:
    void poll_once();
    bool parent_still_expected();
    bool pipe_served_by_parent();
    void end(bool keep_status);
};

}  // namespace qor::portable::observation231

// Opens the client on this process's parent when the parent runs as this
// user. Called once for a portable start with an observation token.
bool open_parent_observation(qor::portable::observation231::Client& client, std::wstring_view token);
