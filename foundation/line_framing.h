// Framing of the server link: one JSON text per line, each line ended by a
// line feed, at most 5 MiB per line in either direction.
#pragma once

#include <cstddef>
#include <string>

namespace qor {

// The largest line of the server link: incoming, the bytes before the line
// feed; outgoing, the text including its line feed. The server applies the
// same bound, so a larger message could never be delivered anyway.
inline constexpr std::size_t max_line_bytes = 5242880;

// True when a text of this many bytes plus its line feed may be sent.
constexpr bool fits_outgoing_line(std::size_t text_bytes) noexcept {
    return text_bytes < max_line_bytes;
}

// Bytes received and not yet returned as lines. Owned by the one receiving
// thread. The content is wiped when it is released, since server lines carry
// session keys and tokens.
class LineBuffer {
public:
    enum class Next { line, need_more, too_large };

    LineBuffer() = default;
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    ~LineBuffer();

    void append(const char* data, std::size_t size);

    // The next complete line, without its line feed and without one carriage
    // return before it. too_large when the line, or the data still without a
    // line feed, is longer than max_line_bytes.
    Next next_line(std::string& line);

    // Bytes held and not yet returned.
    std::size_t buffered() const noexcept { return data_.size() - start_; }
    // True when next_line would return a line without more data.
    bool holds_line() const noexcept;

    void wipe() noexcept;

private:
    void compact();

    std::string data_;
    // Bytes before start_ were already returned.
    std::size_t start_ = 0;
    // Bytes between start_ and scanned_ hold no line feed, so a long line
    // arriving in many reads is searched only once.
    std::size_t scanned_ = 0;
};

}  // namespace qor
