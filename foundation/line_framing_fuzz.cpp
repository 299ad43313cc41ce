// Feeds arbitrary bytes in arbitrary pieces and checks the framing invariants:
// every returned line is within the limit and holds no line feed, and the
// lines plus the rest reproduce the input apart from the dropped terminators.
#include "foundation/line_framing.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the piece size, so splits vary with the input.
    const std::size_t piece = 1 + data[0] % 17;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const std::size_t n = size - 1;
    qor::LineBuffer buffer;
    std::string line;
    std::size_t consumed = 0;
    for (std::size_t at = 0; at < n; at += piece) {
        const std::size_t take = at + piece <= n ? piece : n - at;
        buffer.append(bytes + at, take);
        for (;;) {
            const auto next = buffer.next_line(line);
            if (next != qor::LineBuffer::Next::line) break;
            if (line.size() > qor::max_line_bytes || line.find('\n') != std::string::npos) std::abort();
            // The line must be what the input holds at this position.
            if (std::string(bytes + consumed, line.size()) != line) std::abort();
            consumed += line.size();
            if (bytes[consumed] == '\r') ++consumed;
            if (bytes[consumed] != '\n') std::abort();
            ++consumed;
        }
    }
    if (consumed + buffer.buffered() != n) std::abort();
    return 0;
}
