// The process-wide cache of the manifest the sibling product's update server
// publishes: the last good body is reused for 30 s after it arrived, and a
// fetch starts at most once per 30 s; only the holder of the current ticket
// fetches, every other asker gets nothing instead of waiting.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace qor::direct::files::official229 {

inline constexpr std::uint64_t published_cache_ms = 30000;
inline constexpr std::size_t max_published_bytes = 16384;

class PublishedManifestCache;

// The right to fetch now. Dropped without finish (cancel, exception), it
// clears the attempt's text as a failed fetch does.
class FetchTicket {
public:
    FetchTicket(FetchTicket&& other) noexcept;
    FetchTicket& operator=(FetchTicket&&) = delete;
    ~FetchTicket();
    // The fetch's body (none for a failed fetch) at the tick `now`.
    void finish(const std::optional<std::string>& body, std::uint64_t now);

private:
    friend class PublishedManifestCache;
    FetchTicket(PublishedManifestCache* cache, std::uint64_t number) : cache_(cache), number_(number) {}
    PublishedManifestCache* cache_;
    std::uint64_t number_;
    bool finished_ = false;
};

class PublishedManifestCache {
public:
    struct Answer {
        std::optional<std::string> text;    // a cached body
        std::optional<FetchTicket> ticket;  // this caller fetches
    };
    // At the millisecond tick `now`: a cached body, a ticket, or neither.
    Answer begin(std::uint64_t now);

    // The one cache of the process, made on first use and never destroyed.
    static PublishedManifestCache& process_wide();

private:
    friend class FetchTicket;
    void end_attempt(std::uint64_t number, const std::optional<std::string>* body, std::uint64_t now);

    std::mutex mutex_;
    std::string text_;
    bool has_text_ = false;
    std::uint64_t text_stored_at_ = 0;
    bool attempt_started_ = false;
    std::uint64_t attempt_started_at_ = 0;
    std::uint64_t ticket_ = 0;
    bool in_flight_ = false;
};

}  // namespace qor::direct::files::official229
