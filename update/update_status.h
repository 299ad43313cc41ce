// The update engine's published status: five little-endian u32 words (20
// bytes), the same layout inside the observation pipe's StatusRecord.
#pragma once

#include <cstdint>

namespace qor::update231 {

struct Status {
    std::uint32_t kind = 0;
    std::uint32_t phase = 0;
    std::uint32_t outcome = 0;
    std::uint32_t code = 0;
    std::uint32_t http_status = 0;

    friend bool operator==(const Status&, const Status&) = default;
};
static_assert(sizeof(Status) == 20);

// The status rules: ranges of every word, then the combination each kind
// allows.
bool is_valid_status(const Status& status) noexcept;

}  // namespace qor::update231
