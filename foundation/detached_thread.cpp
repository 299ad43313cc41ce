#include "foundation/detached_thread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qor {
namespace {

std::atomic<std::size_t> not_joined{0};

// The threads started here and not joined yet. Each one names itself ended as
// its last step; one joiner thread, started with the first of them and
// running as long as the program, joins those that have ended.
class Joiner {
public:
    // Throws std::system_error when the joiner thread cannot be made.
    Joiner() {
        // It never ends, so detaching it cannot race with its exit.
        std::thread([this] { join_ended(); }).detach();
    }

    void start(std::function<void()> work) {
        std::thread thread([this, work = std::move(work)] {
            work();
            std::lock_guard lock(mutex_);
            ended_.push_back(std::this_thread::get_id());
            changed_.notify_one();
        });
        std::lock_guard lock(mutex_);
        const std::thread::id id = thread.get_id();
        running_.emplace(id, std::move(thread));
        not_joined.fetch_add(1);
        changed_.notify_one();
    }

private:
    // Ended threads whose owner is in the table (a thread may end before its
    // starter has put it there).
    std::vector<std::thread> take_joinable_locked() {
        std::vector<std::thread> joinable;
        auto still_unknown = std::remove_if(ended_.begin(), ended_.end(), [&](const std::thread::id id) {
            auto found = running_.find(id);
            if (found == running_.end()) return false;
            joinable.push_back(std::move(found->second));
            running_.erase(found);
            return true;
        });
        ended_.erase(still_unknown, ended_.end());
        return joinable;
    }

    void join_ended() {
        std::unique_lock lock(mutex_);
        for (;;) {
            std::vector<std::thread> joinable;
            changed_.wait(lock, [&] {
                joinable = take_joinable_locked();
                return !joinable.empty();
            });
            lock.unlock();
            for (std::thread& thread : joinable) {
                thread.join();
                not_joined.fetch_sub(1);
            }
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::unordered_map<std::thread::id, std::thread> running_;
    std::vector<std::thread::id> ended_;
};

Joiner& joiner() {
    // Made with the first thread (a failed start is tried again by the next
    // one) and never destroyed: its threads may still run while the program ends.
    static Joiner* const instance = new Joiner;
    return *instance;
}

}  // namespace

void start_detached_thread(std::function<void()> work) { joiner().start(std::move(work)); }

std::size_t detached_threads_not_joined() noexcept { return not_joined.load(); }

}  // namespace qor
