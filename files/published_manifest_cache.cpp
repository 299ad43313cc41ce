#include "files/published_manifest_cache.h"

namespace qor::direct::files::official229 {

FetchTicket::FetchTicket(FetchTicket&& other) noexcept
    : cache_(other.cache_), number_(other.number_), finished_(other.finished_) {
    other.finished_ = true;
}

FetchTicket::~FetchTicket() {
    if (!finished_) cache_->end_attempt(number_, nullptr, 0);
}

void FetchTicket::finish(const std::optional<std::string>& body, std::uint64_t now) {
    if (finished_) return;
    finished_ = true;
    cache_->end_attempt(number_, &body, now);
}

PublishedManifestCache::Answer PublishedManifestCache::begin(std::uint64_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    Answer answer;
    // A tick before the attempt or the stored text is a clock that went
    // back: nothing is trusted until it passes them again.
    if (attempt_started_ && now < attempt_started_at_) return answer;
    if (has_text_) {
        if (now < text_stored_at_) return answer;
        if (now - text_stored_at_ < published_cache_ms) {
            answer.text = text_;
            return answer;
        }
        text_.clear();
        has_text_ = false;
    }
    if (!in_flight_ && (!attempt_started_ || now - attempt_started_at_ >= published_cache_ms)) {
        attempt_started_ = true;
        attempt_started_at_ = now;
        in_flight_ = true;
        answer.ticket.emplace(FetchTicket(this, ++ticket_));
    }
    return answer;
}

void PublishedManifestCache::end_attempt(std::uint64_t number, const std::optional<std::string>* body,
                                         std::uint64_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!in_flight_ || number != ticket_) return;
    in_flight_ = false;
    if (body != nullptr && *body && !(*body)->empty() && (*body)->size() <= max_published_bytes &&
        now >= attempt_started_at_) {
        text_ = **body;
        has_text_ = true;
        text_stored_at_ = now;
    } else {
        text_.clear();
        has_text_ = false;
    }
}

PublishedManifestCache& PublishedManifestCache::process_wide() {
    // Never destroyed: attachment threads may still ask while the process ends.
    static PublishedManifestCache* const cache = new PublishedManifestCache();
    return *cache;
}

}  // namespace qor::direct::files::official229
