#include "files/file_status_reporter.h"

#include <chrono>
#include <thread>
#include <vector>

#include "files/file_cancel.h"
#include "files/file_status.h"
#include "foundation/json_checks.h"

namespace qor::direct::files::status227 {
namespace {

std::uint64_t now_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace

void Reporter::State::clear() {
    if (lease) lease->active = false;
    lease.reset();
    report = {};
    results.clear();
}

Reporter::Reporter() : state_(std::make_shared<State>()) {
    worker_ = qor::WorkerThread([state = state_] { run(state); });
}

Reporter::~Reporter() { stop(); }

bool Reporter::acquire(const std::string& session_id, std::uint64_t generation, Send send) {
    if (!qor::is_lower_hex(session_id, 32) || generation == 0 || !send) return false;
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) return false;
    state_->clear();
    auto lease = std::make_shared<Lease>();
    lease->session_id = session_id;
    lease->generation = generation;
    lease->send = std::move(send);
    state_->lease = std::move(lease);
    state_->wake.notify_all();
    return true;
}

bool Reporter::submit(const qor::Json& file_status) {
    try {
        std::lock_guard lock(state_->mutex);
        if (state_->stopped || !state_->lease || !state_->lease->active) return false;
        std::vector<TransferStatus> entries;
        std::uint32_t sequence = 0;
        if (!validate_file_status(file_status, state_->lease->session_id, entries, sequence)) return false;
        state_->report = {std::make_shared<const qor::Json>(file_status), state_->lease};
        state_->wake.notify_all();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool Reporter::enqueue_result(const qor::Json& file_cancel_result) {
    try {
        std::lock_guard lock(state_->mutex);
        if (state_->stopped || !state_->lease || !state_->lease->active ||
            state_->results.size() >= max_pending_results) {
            return false;
        }
        FileCancelRequest ids;
        std::string result;
        if (!parse_file_cancel_result(file_cancel_result, state_->lease->session_id, ids, result)) return false;
        for (const Item& item : state_->results) {
            if (item.message->get("commandId") == file_cancel_result.get("commandId")) return true;
        }
        state_->results.push_back({std::make_shared<const qor::Json>(file_cancel_result), state_->lease});
        state_->wake.notify_all();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void Reporter::release() {
    std::lock_guard lock(state_->mutex);
    state_->clear();
    state_->wake.notify_all();
}

void Reporter::stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
        state_->clear();
        state_->wake.notify_all();
    }
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void Reporter::run(const std::shared_ptr<State>& state) {
    std::shared_ptr<Lease> sent_lease;
    std::uint64_t sent_tick = 0;
    bool sent_under_lease = false;
    try {
        for (;;) {
            Item item;
            bool is_report = false;
            {
                std::unique_lock lock(state->mutex);
                state->wake.wait(lock, [&] { return state->stopped || state->report.message || !state->results.empty(); });
                if (state->stopped) return;
                if (!state->results.empty()) {
                    item = std::move(state->results.front());
                    state->results.pop_front();
                } else {
                    if (!state->report.lease || !state->report.lease->active) {
                        state->report = {};
                        continue;
                    }
                    if (state->report.lease != sent_lease) {
                        sent_lease = state->report.lease;
                        sent_under_lease = false;
                    }
                    const std::uint64_t now = now_ms();
                    if (sent_under_lease && (now < sent_tick || now - sent_tick < report_spacing_ms)) {
                        const std::uint64_t rest = now < sent_tick ? report_spacing_ms
                                                                   : report_spacing_ms - (now - sent_tick);
                        state->wake.wait_for(lock, std::chrono::milliseconds(rest));
                        continue;
                    }
                    item = std::move(state->report);
                    state->report = {};
                    is_report = true;
                }
            }
            if (!item.lease->active) continue;
            bool sent = false;
            try {
                const std::shared_ptr<Lease> lease = item.lease;
                sent = lease->send(*item.message, [lease] { return lease->active.load(); });
            } catch (const std::exception&) {
                sent = false;
            }
            if (is_report) {
                sent_tick = now_ms();
                sent_under_lease = true;
            }
            if (!sent) {
                std::lock_guard lock(state->mutex);
                if (item.lease->active.exchange(false) && item.lease == state->lease) state->clear();
            }
        }
    } catch (...) {
        std::lock_guard lock(state->mutex);
        state->clear();
        state->stopped = true;
    }
}

}  // namespace qor::direct::files::status227
