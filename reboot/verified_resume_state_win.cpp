#include "reboot/verified_resume_state.h"

#include <mutex>

namespace qor::host::reboot::root229 {
namespace {

std::mutex& state_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Guarded by state_mutex(); readers work on their own copy of the pointer.
std::shared_ptr<Verified::State>& published() {
    static std::shared_ptr<Verified::State> state;
    return state;
}

}  // namespace

std::uint64_t process_creation_time(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

bool Verified::install(State&& state) {
    auto candidate = std::make_shared<State>(std::move(state));
    state = State{};
    std::unique_lock lock(state_mutex());
    if (published()) {
        lock.unlock();
        candidate.reset();
        return false;
    }
    published() = std::move(candidate);
    return true;
}

void Verified::reset() {
    std::shared_ptr<State> taken;
    {
        std::lock_guard lock(state_mutex());
        taken = std::move(published());
        published().reset();
    }
}

std::optional<std::wstring> Verified::program_files() {
    try {
        std::shared_ptr<State> state;
        {
            std::lock_guard lock(state_mutex());
            state = published();
        }
        if (!state || !state->valid) return std::nullopt;
        if (GetCurrentProcessId() != state->processId) return std::nullopt;
        const std::uint64_t own = process_creation_time(GetCurrentProcess());
        if (own == 0 || own != state->creationTime) return std::nullopt;
        if (!state->serviceProcess || GetProcessId(state->serviceProcess) == 0) return std::nullopt;
        if (WaitForSingleObject(state->serviceProcess, 0) != WAIT_TIMEOUT) return std::nullopt;
        const std::uint64_t service = process_creation_time(state->serviceProcess);
        if (service == 0 || service != state->serviceCreationTime) return std::nullopt;
        return state->programFiles;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace qor::host::reboot::root229
