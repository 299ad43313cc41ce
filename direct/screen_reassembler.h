// The receiving side of VLW2: at most two messages under reassembly, one
// sender nonce per peer, and a high-water mark of finished ids so that late
// fragments of a completed, expired or evicted message are never taken for
// a new one. Guarded by the peer's state mutex.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::direct {

struct ScreenMessage {
    std::uint64_t id = 0;
    std::string sender_nonce;
    std::string payload;
};

struct ReassemblyResult {
    bool error = false;
    std::optional<ScreenMessage> message;
};

class ScreenReassembler {
public:
    // A partial message this old is given up.
    static constexpr std::uint64_t expiry_ms = 1200;
    // Two frames in flight at most: the one being completed and the next.
    static constexpr std::size_t max_partial = 2;

    ReassemblyResult reassemble(std::string_view fragment, std::uint64_t now);
    // Gives up partial messages created expiry_ms or more ago.
    void expire(std::uint64_t now);
    void reset();

    std::size_t partial_count() const { return partial_.size(); }
    std::uint64_t highest_finished() const { return highest_finished_; }

private:
    struct Partial {
        std::uint64_t id = 0;
        std::uint64_t created = 0;
        std::uint32_t fragment_count = 0;
        std::uint32_t received = 0;
        std::string buffer;
        std::vector<bool> have;
    };
    void finish_up_to(std::uint64_t id);
    void prune();

    std::vector<Partial> partial_;
    std::string sender_nonce_;
    std::uint64_t highest_finished_ = 0;
};

}  // namespace qor::direct
