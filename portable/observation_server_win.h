// The writer end of the update observation pipe: at most two distinct valid
// update Statuses, one 28-byte StatusRecord each, to the one process the
// launcher started, in the first 30 seconds. Any fault closes it for good;
// the client then simply has no (further) Status.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/unique_handle.h"
#include "host/status_record.h"
#include "portable/poll_schedule.h"
#include "update/update_status.h"

class ObservationServer {
public:
    ObservationServer() = default;
    ObservationServer(const ObservationServer&) = delete;
    ObservationServer& operator=(const ObservationServer&) = delete;
    ~ObservationServer() { reset(); }

    // Listens on "\\.\pipe\VLNUpdateObservation231-<own pid>-<token>" for a
    // client whose image is `expected_client_image`.
    bool create(std::wstring_view expected_client_image, std::wstring_view token) noexcept;
    // One paced step: accept the client, then write `status` when it is a new
    // valid one. Never throws.
    void send(HANDLE client_process, const std::optional<qor::update231::Status>& status) noexcept;
    void reset() noexcept;

    bool is_open() const noexcept { return pipe_.valid(); }
    std::uint32_t records_sent() const noexcept { return records_sent_; }

private:
    void step(HANDLE client_process, const std::optional<qor::update231::Status>& status);

    qor::UniqueKernelHandle pipe_;
    std::wstring expected_image_;
    PollSchedule pacing_;
    bool identity_known_ = false;
    std::uint32_t client_pid_ = 0;
    std::uint64_t client_creation_ = 0;
    std::uint32_t records_sent_ = 0;
    bool connected_ = false;
    std::optional<qor::update231::Status> last_sent_;
    std::optional<qor::update231::Status> pending_;
    std::array<std::uint8_t, status_record_size> out_{};
    std::uint32_t out_written_ = 0;
};
