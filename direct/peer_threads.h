// The direct peer's own threads: detached, so no caller ever waits for one,
// and counted, so a test can wait until the last of them has ended.
#pragma once

#include <cstddef>
#include <functional>

namespace qor::direct {

// Runs body on a new detached thread; false when no thread could be made.
// An exception that leaves body ends only that thread's work.
bool start_peer_thread(std::function<void()> body) noexcept;

// Threads started that have not ended yet.
std::size_t running_peer_threads() noexcept;

}  // namespace qor::direct
