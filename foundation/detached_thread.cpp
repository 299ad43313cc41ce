#include "foundation/detached_thread.h"

#include <atomic>
#include <condition_variable>
#include <iterator>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

namespace qor {
namespace {

std::atomic<std::size_t> not_joined{0};

// The threads started here and not joined yet. Each one marks its entry ended
// as its last step; one joiner thread, started with the first of them and
// running as long as the program, joins those that have ended.
class Joiner {
public:
    // Throws std::system_error when the joiner thread cannot be made.
    Joiner() {
        // It never ends, so detaching it cannot race with its exit.
        std::thread([this] { join_ended(); }).detach();
    }

    void start(std::function<void()> work) {
        // The entry is made before its thread: once the thread runs, nothing
        // that can fail is left, so no joinable thread is ever destroyed.
        std::list<Entry> entry(1);
        Entry& self = entry.front();
        self.thread = std::thread([this, &self, work = std::move(work)] {
            work();
            std::lock_guard lock(mutex_);
            self.ended = true;
            changed_.notify_one();
        });
        std::lock_guard lock(mutex_);
        // The thread may have ended already: the joiner looks again.
        running_.splice(running_.end(), entry);
        not_joined.fetch_add(1);
        changed_.notify_one();
    }

private:
    struct Entry {
        std::thread thread;
        bool ended = false;  // guarded by mutex_
    };

    // Moves the entries of ended threads from running_ to `ended`; allocates nothing.
    void take_ended_locked(std::list<Entry>& ended) {
        for (auto it = running_.begin(); it != running_.end();) {
            const auto next = std::next(it);
            if (it->ended) ended.splice(ended.end(), running_, it);
            it = next;
        }
    }

    void join_ended() {
        std::unique_lock lock(mutex_);
        for (;;) {
            std::list<Entry> ended;
            changed_.wait(lock, [&] {
                take_ended_locked(ended);
                return !ended.empty();
            });
            lock.unlock();
            for (Entry& e : ended) {
                e.thread.join();
                not_joined.fetch_sub(1);
            }
            ended.clear();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::list<Entry> running_;  // entries keep their place in memory when moved between lists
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
