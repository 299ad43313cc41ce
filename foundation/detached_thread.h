// A thread that nobody waits for, and that is still joined once it ends.
//
// std::thread::detach is not used for such threads: with the Windows build's
// thread library, detaching a thread that has just ended races with that
// thread's own exit clean-up, which then works on the record the library has
// already handed to the next new thread. That thread may then run another
// thread's body instead of its own, or a later detach fails and ends the
// program. A joined thread's record is only reused once it has ended for good.
#pragma once

#include <cstddef>
#include <functional>

namespace qor {

// Runs work on a new thread that the caller does not wait for; the thread is
// joined in the background once work has returned. Throws std::system_error,
// as std::thread does, when no thread can be made, and std::bad_alloc when
// there is no memory for it (work is then not run). An exception that leaves
// work ends the program, as with std::thread.
void start_detached_thread(std::function<void()> work);

// How many threads start_detached_thread made that are not joined yet.
std::size_t detached_threads_not_joined() noexcept;

}  // namespace qor
