#include "update/status_holder.h"

#include <system_error>

namespace vlupdate::core220 {

void StatusHolder::set(const qor::update231::Status& status) {
    const std::lock_guard lock(mutex_);
    status_ = qor::update231::is_valid_status(status) ? status : qor::update231::Status{};
}

qor::update231::Status StatusHolder::get() const {
    const std::lock_guard lock(mutex_);
    return status_;
}

StatusHolder& status_holder() {
    // Leaked on purpose: wait ticks may still read it while statics go away.
    static StatusHolder* const holder = new StatusHolder;
    return *holder;
}

void publish_status(qor::update231::StatusKind kind, std::uint32_t phase, std::uint32_t outcome, std::uint32_t code,
                    std::uint32_t http_status) {
    status_holder().set(qor::update231::Status{static_cast<std::uint32_t>(kind), phase, outcome, code, http_status});
}

}  // namespace vlupdate::core220

namespace vlupdate::native220 {

qor::update231::Status current_status() noexcept {
    try {
        return core220::status_holder().get();
    } catch (const std::system_error&) {
        return {};
    }
}

}  // namespace vlupdate::native220
