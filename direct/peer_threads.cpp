#include "direct/peer_threads.h"

#include <atomic>

#include "foundation/detached_thread.h"

namespace qor::direct {
namespace {

std::atomic<std::size_t> running{0};

}  // namespace

bool start_peer_thread(std::function<void()> body) noexcept {
    running.fetch_add(1);
    try {
        qor::start_detached_thread([body = std::move(body)] {
            try {
                body();
            } catch (...) {
                // the peer turns its own failures into reasons; nothing is left to report here
            }
            running.fetch_sub(1);
        });
        return true;
    } catch (...) {
        running.fetch_sub(1);
        return false;
    }
}

std::size_t running_peer_threads() noexcept { return running.load(); }

}  // namespace qor::direct
