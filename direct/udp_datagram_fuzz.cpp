// Received UDP relay datagrams: classification, the fragment record (read as
// if the sealed part were plaintext) and reassembly of a stream of them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "direct/udp_datagram.h"
#include "direct/udp_frame_assembler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qor::udp::Token token{};
    if (size >= 20) std::copy(data + 4, data + 20, token.begin());
    qor::udp::FrameAssembler assembler;
    std::span<const std::uint8_t> rest(data, size);
    std::int64_t now = 0;
    // The input is a run of records, each preceded by its length byte.
    while (!rest.empty()) {
        const std::size_t n = std::min<std::size_t>(rest[0], rest.size() - 1);
        const std::span<const std::uint8_t> piece = rest.subspan(1, n);
        rest = rest.subspan(1 + n);
        const qor::udp::Classified c = qor::udp::classify_datagram(piece, token, 2);
        if (c.kind == qor::udp::DatagramKind::media && c.sealed.size() < qor::udp::kTagSize) __builtin_trap();
        if (const auto fragment = qor::udp::parse_fragment_record(piece)) {
            if (auto frame = assembler.add(*fragment, now)) {
                if (frame->bytes.empty()) __builtin_trap();
            }
        }
        now += 100'000'000;
    }
    return 0;
}
