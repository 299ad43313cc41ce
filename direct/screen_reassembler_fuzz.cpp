// Fragments from the other side through the reassembler and the p2p.wan
// reader, as the peer's message thread sees them. The input is a script:
// each step either hands raw bytes over or builds a well-formed fragment
// (so reassembly, eviction and expiry are reached) and may flip one byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "direct/screen_reassembler.h"
#include "direct/vlw2_fragment.h"
#include "direct/wan_message.h"

namespace {

struct Script {
    std::string_view rest;
    std::uint8_t byte() {
        if (rest.empty()) return 0;
        const auto b = static_cast<std::uint8_t>(rest[0]);
        rest.remove_prefix(1);
        return b;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qor::direct;
    Script script{std::string_view(reinterpret_cast<const char*>(data), size)};
    (void)parse_wan_message(script.rest);
    ScreenReassembler reassembler;
    std::uint64_t now = 0;
    while (!script.rest.empty()) {
        const std::uint8_t op = script.byte();
        now += (op & 0x0f) * 100;
        std::string fragment;
        if (op & 0x80) {
            const std::size_t n = std::min<std::size_t>(script.byte() * 64, script.rest.size());
            fragment.assign(script.rest.substr(0, n));
            script.rest.remove_prefix(n);
        } else {
            const std::uint64_t id = 1 + script.byte() % 8;
            const std::size_t length = 1 + (std::size_t{script.byte()} * 256 + script.byte()) % (4 * vlw2_fragment_payload);
            const std::uint64_t index = script.byte() % 4;
            const std::string message(length, static_cast<char>(op & 0x30 ? id : 0));
            const char* nonce = op & 0x40 ? "ffffffffffffffffffffffffffffffff" : "0123456789abcdef0123456789abcdef";
            fragment = encode_fragment(nonce, id, message, index * vlw2_fragment_payload);
            const std::uint8_t flip = script.byte();
            if (!fragment.empty() && flip & 1) fragment[flip % fragment.size()] ^= 0x5a;
        }
        const ReassemblyResult result = reassembler.reassemble(fragment, now);
        if (result.message && result.message->payload.empty()) __builtin_trap();
        if (result.error) reassembler.reset();
        reassembler.expire(now);
    }
    return 0;
}
