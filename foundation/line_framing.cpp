/*
 * Cuts a received byte stream into lines. append puts new bytes at the end of data_, next_line
 * returns the text up to the next line feed and merely advances start_, and compact reclaims the
 * returned part at the following append. Between calls start_ <= scanned_ <= data_.size() holds.
 */
#include "foundation/line_framing.h"

#include "foundation/secret_bytes.h"

#include <cstring>

namespace qor {

LineBuffer::~LineBuffer() { wipe(); }

void LineBuffer::wipe() noexcept {
    wipe_string(data_);
    start_ = 0;
    scanned_ = 0;
}

void LineBuffer::compact() {
    // Moving the tail down only once the returned part dominates keeps the
    // cost per received byte constant when one read holds many lines.
    if (start_ == 0) return;
    if (start_ == data_.size()) {
        secure_wipe(data_.data(), data_.size());
        data_.clear();
        scanned_ = 0;
        start_ = 0;
        return;
    }
    // With 10 bytes stored, start_ at 4 moves nothing, while 5 moves the last 5 bytes to the
    // front.
    if (start_ < data_.size() / 2) return;
    const std::size_t rest = data_.size() - start_;
    std::memmove(data_.data(), data_.data() + start_, rest);
    // The tail's old place still shows content past its new end, so it is overwritten before
    // resize hides it.
    secure_wipe(data_.data() + rest, start_);
    data_.resize(rest);
    scanned_ -= start_;
    start_ = 0;
}

void LineBuffer::append(const char* data, std::size_t size) {
    compact();
    data_.append(data, size);
}

LineBuffer::Next LineBuffer::next_line(std::string& line) {
    if (scanned_ < start_) scanned_ = start_;
    const char* base = data_.data();
    const void* lf = scanned_ < data_.size() ? std::memchr(base + scanned_, '\n', data_.size() - scanned_) : nullptr;
    if (lf == nullptr) {
        scanned_ = data_.size();
        // Exactly max_line_bytes still waits, since the next byte may be the line feed.
        return buffered() > max_line_bytes ? Next::too_large : Next::need_more;
    }
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lf) - base);
    const std::size_t length = end - start_;
    // Neither offset moves here, so calling again gives too_large again.
    if (length > max_line_bytes) return Next::too_large;
    std::size_t kept = length;
    if (kept > 0 && base[start_ + kept - 1] == '\r') --kept;
    line.assign(base + start_, kept);
    start_ = end + 1;
    scanned_ = start_;
    return Next::line;
}

bool LineBuffer::holds_line() const noexcept {
    const std::size_t from = scanned_ < start_ ? start_ : scanned_;
    if (from >= data_.size()) return false;
    const void* lf = std::memchr(data_.data() + from, '\n', data_.size() - from);
    return lf != nullptr &&
           static_cast<std::size_t>(static_cast<const char*>(lf) - data_.data()) - start_ <= max_line_bytes;
}

}  // namespace qor
