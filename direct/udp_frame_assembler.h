// Reassembly of screen frames from UDP fragments on the receiving side:
// fragments of one frame id are gathered until all have arrived; a frame
// older than the last one delivered is ignored, completing a frame drops
// every older incomplete one, and a frame still incomplete 2 s after its
// first fragment is dropped. Pure; one thread (the receive loop) owns it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "direct/udp_datagram.h"

namespace qor::udp {

struct AssembledFrame {
    std::vector<std::uint8_t> bytes;
    std::uint32_t frame_id = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

class FrameAssembler {
public:
    static constexpr std::int64_t kExpiryNs = 2'000'000'000;

    // Takes one fragment received at now_ns (a steady clock); a frame it
    // completes is returned.
    std::optional<AssembledFrame> add(const Fragment& fragment, std::int64_t now_ns);
    std::size_t pending_frames() const noexcept { return assemblies_.size(); }

private:
    struct Assembly {
        std::int64_t created_ns = 0;
        std::uint16_t count = 0;
        std::uint16_t width = 0;
        std::uint16_t height = 0;
        std::map<std::uint16_t, std::vector<std::uint8_t>> fragments;
    };

    void expire(std::int64_t now_ns);

    std::unordered_map<std::uint32_t, Assembly> assemblies_;
    std::uint32_t last_delivered_ = 0;
    bool delivered_any_ = false;
};

}  // namespace qor::udp
