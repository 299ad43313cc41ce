// Starting the placed VLN-Host from the run folder and watching it to its end
// while the launcher's window messages keep flowing: the exit section through
// which the host asks to be ended, the ui-ready event, the observation pipe,
// exactly those handles inherited, and a job that ends the host with the
// launcher.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "foundation/unique_handle.h"
#include "update/update_status.h"

namespace qor::portable::observation231 {
class Client;
}

using ReadinessCallback = std::function<bool()>;
using StatusCallback = std::function<std::optional<qor::update231::Status>()>;
using TickCallback = std::function<void()>;

// The launcher's side of the 32-byte exit section.
struct SectionView {
    qor::UniqueKernelHandle section;
    std::uint32_t* words = nullptr;  // eight u32 words
    bool attached = false;

    SectionView() = default;
    SectionView(const SectionView&) = delete;
    SectionView& operator=(const SectionView&) = delete;
    ~SectionView();

    // A fresh section with magic and size, reason and state 0. False leaves
    // the Windows error.
    bool create();
};

// Inheritable duplicates of the section and of the event, and the start-up
// information whose handle list names exactly them.
struct InheritedHandles {
    qor::UniqueKernelHandle section;
    qor::UniqueKernelHandle event;
    std::unique_ptr<std::uint8_t[]> list_buffer;
    bool list_ready = false;
    HANDLE handles[2]{};
    STARTUPINFOEXW startup{};

    InheritedHandles() = default;
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;
    ~InheritedHandles();
    void release() noexcept;
};

bool inherit_handle_list(InheritedHandles& inherited, const SectionView& section, HANDLE event);

struct WaitResult {
    bool ok = false;
    bool terminated = false;
    std::uint32_t exit_code = 13;
    std::uint32_t error = 0;
};

// Waits in 250 ms ticks that serve at most 64 window messages and then run
// `tick`. A host that keeps asking to be ended (state 1) for 10 s is ended
// with 1067 and must be gone 5 s later; a finite timeout ends the wait
// with 1460.
WaitResult wait_process(HANDLE process, SectionView* section, DWORD timeout_ms, const TickCallback& tick);
// wait_process that throws Failure when the result is not ok.
std::uint32_t wait_host_exit(HANDLE process, SectionView* section, DWORD timeout_ms, const TickCallback& tick);

void pump_messages(const TickCallback& tick);

// Starts run_folder\VLN-Host.exe: with `portable`, the hand-over (section,
// the ready event when `readiness` is set, the observation pipe when
// `status` is set); otherwise a window-less child limited to 30 s. Returns
// the host's exit code; throws Failure.
std::uint32_t run_host(const std::filesystem::path& run_folder, const std::wstring& extra, bool portable,
                       const ReadinessCallback& readiness, qor::portable::observation231::Client* client,
                       const StatusCallback& status);

// Decimal text of a handle value, no leading zeros.
std::wstring handle_decimal_text(HANDLE handle);
