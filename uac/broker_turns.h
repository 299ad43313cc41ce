// Fair turns on the one broker pipe: requests of several host threads take
// turns in arrival order, and a waiting capture is overtaken by at most four
// normal turns (input, shortcuts, connects), so a stream of input never
// starves the picture of the secure desktop.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>

namespace qor::uac {

class BrokerTurns {
public:
    enum class Kind { normal, capture };

    // A held turn; destroying it gives the turn back.
    class Turn {
    public:
        Turn(Turn&& other) noexcept : turns_(other.turns_) { other.turns_ = nullptr; }
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        ~Turn() {
            if (turns_) turns_->release();
        }

    private:
        friend class BrokerTurns;
        explicit Turn(BrokerTurns* turns) : turns_(turns) {}
        BrokerTurns* turns_;
    };

    // Normal turns granted in a row while a capture waits, before it goes.
    static constexpr std::uint64_t kNormalTurnsBeforeCapture = 4;

    Turn acquire(Kind kind);
    // Threads waiting for a turn of this kind (for tests that line them up).
    std::size_t waiting(Kind kind);

private:
    void release();

    // Guards the queues, the counter and busy; never held during pipe I/O.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::list<int> normal_queue_;
    std::list<int> capture_queue_;
    std::uint64_t consecutive_normal_ = 0;
    bool busy_ = false;
};

}  // namespace qor::uac
