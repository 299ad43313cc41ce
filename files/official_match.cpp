#include "files/official_match.h"

#include <exception>

namespace qor::direct::files::official229 {

OfficialMatch make_official_match(const OpenedManifest& opened, const ManifestFamily& family) {
    OfficialMatch match;
    match.download_address.assign(family.download_origin);
    // The path is ASCII by construction (prefix, hex digits, ".exe").
    for (char c : opened.path) match.download_address.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    match.sha256 = opened.sha256;
    match.version = opened.version;
    match.bytes = opened.bytes;
    match.sequence = opened.sequence;
    match.expires_at = opened.expires_at;
    return match;
}

std::optional<OfficialMatch> keep_if_current(std::optional<OfficialMatch> match, std::uint64_t now,
                                             const std::atomic<bool>& cancelled) {
    if (!match || cancelled.load() || now >= match->expires_at) return std::nullopt;
    return match;
}

std::optional<OfficialMatch> match_builtin(const FileIdentity& identity, const std::atomic<bool>& cancelled,
                                           const ManifestFamily& own_programs, const OfficialClock& clock) {
    try {
        for (std::string_view text : own_programs.texts) {
            if (cancelled.load()) return std::nullopt;
            const auto opened = open_signed_manifest(identity, text, clock.unix_now(), cancelled,
                                                     ManifestSet::own_programs, own_programs.trust);
            if (!opened) continue;
            return keep_if_current(make_official_match(*opened, own_programs), clock.unix_now(), cancelled);
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<OfficialMatch> match_published(const FileIdentity& identity, const std::atomic<bool>& cancelled,
                                             const ManifestFamily& sibling, const OfficialClock& clock,
                                             const PublishedSource& published) {
    try {
        const std::uint64_t start = clock.tick_ms();
        const auto budget_used = [&] { return clock.tick_ms() - start >= published_budget_ms; };
        if (cancelled.load()) return std::nullopt;
        const std::uint64_t now = clock.unix_now();
        for (std::string_view text : sibling.texts) {
            if (cancelled.load()) break;
            const auto opened = open_signed_manifest(identity, text, now, cancelled, ManifestSet::sibling, sibling.trust);
            if (!opened) continue;
            // The first text that opens decides the built-in step.
            const auto built_in = keep_if_current(make_official_match(*opened, sibling), now, cancelled);
            if (!built_in) break;
            if (budget_used()) return std::nullopt;
            return keep_if_current(built_in, clock.unix_now(), cancelled);
        }
        if (cancelled.load() || budget_used() || published.cache == nullptr) return std::nullopt;
        PublishedManifestCache::Answer answer = published.cache->begin(clock.tick_ms());
        std::optional<std::string> text = std::move(answer.text);
        if (answer.ticket) {
            if (cancelled.load() || !published.fetch) return std::nullopt;  // the ticket goes back unfinished
            std::optional<std::string> body = published.fetch(cancelled);
            answer.ticket->finish(body, clock.tick_ms());
            text = std::move(body);
        }
        if (!text || cancelled.load() || budget_used()) return std::nullopt;
        const auto opened =
            open_signed_manifest(identity, *text, clock.unix_now(), cancelled, ManifestSet::sibling, sibling.trust);
        if (!opened || budget_used()) return std::nullopt;
        return keep_if_current(make_official_match(*opened, sibling), clock.unix_now(), cancelled);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace qor::direct::files::official229
