#include "direct/udp_frame_assembler.h"

namespace qor::udp {

std::optional<AssembledFrame> FrameAssembler::add(const Fragment& fragment, std::int64_t now_ns) {
    const FragmentHeader& h = fragment.header;
    if (delivered_any_ && h.frame_id <= last_delivered_) return std::nullopt;
    if (h.count == 0 || h.index >= h.count) return std::nullopt;

    auto [it, created] = assemblies_.try_emplace(h.frame_id);
    Assembly& a = it->second;
    if (created) {
        a.created_ns = now_ns;
        a.count = h.count;
        a.width = h.width;
        a.height = h.height;
    } else if (a.count != h.count) {
        // Fragments that disagree about the frame's size: none of it is kept.
        assemblies_.erase(it);
        return std::nullopt;
    }
    a.fragments[h.index].assign(fragment.chunk.begin(), fragment.chunk.end());

    std::optional<AssembledFrame> done;
    if (a.fragments.size() == a.count) {
        AssembledFrame frame;
        frame.frame_id = h.frame_id;
        frame.width = a.width;
        frame.height = a.height;
        for (const auto& [index, chunk] : a.fragments) frame.bytes.insert(frame.bytes.end(), chunk.begin(), chunk.end());
        for (auto i = assemblies_.begin(); i != assemblies_.end();) {
            i = i->first <= h.frame_id ? assemblies_.erase(i) : std::next(i);
        }
        if (!frame.bytes.empty()) {
            last_delivered_ = frame.frame_id;
            delivered_any_ = true;
            done = std::move(frame);
        }
    }
    expire(now_ns);
    return done;
}

void FrameAssembler::expire(std::int64_t now_ns) {
    for (auto i = assemblies_.begin(); i != assemblies_.end();) {
        i = now_ns - i->second.created_ns > kExpiryNs ? assemblies_.erase(i) : std::next(i);
    }
}

}  // namespace qor::udp
