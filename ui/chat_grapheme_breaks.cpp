#include "ui/chat_grapheme_breaks.h"

#include <algorithm>

namespace qor::chat211 {
namespace {

using P = GraphemeProperty;

constexpr char32_t kFirstSyllable = 0xAC00;
constexpr char32_t kLastSyllable = 0xD7A3;
constexpr char32_t kTrailingConsonants = 28;  // per leading consonant and vowel

bool is_control(P p) { return p == P::control || p == P::cr || p == P::lf; }

}  // namespace

GraphemeProperty grapheme_property(char32_t c) {
    if (c >= 0x20 && c < 0x7F) return P::other;
    if (c >= kFirstSyllable && c <= kLastSyllable) {
        return (c - kFirstSyllable) % kTrailingConsonants == 0 ? P::lv : P::lvt;
    }
    const GraphemeRange* end = kGraphemeRanges + kGraphemeRangeCount;
    const GraphemeRange* at =
        std::upper_bound(kGraphemeRanges, end, c, [](char32_t v, const GraphemeRange& r) { return v < r.first; });
    if (at == kGraphemeRanges) return P::other;
    --at;
    return c <= at->last ? at->property : P::other;
}

bool is_extended_pictographic(char32_t c) {
    if (c < 0xA9) return false;
    const CodePointRange* end = kPictographicRanges + kPictographicRangeCount;
    const CodePointRange* at =
        std::upper_bound(kPictographicRanges, end, c, [](char32_t v, const CodePointRange& r) { return v < r.first; });
    return at != kPictographicRanges && c <= (at - 1)->last;
}

bool GraphemeBreaker::starts_cluster(char32_t c) {
    const P p = grapheme_property(c);
    const bool pictograph = is_extended_pictographic(c);
    const P before = last_;
    bool starts = true;
    if (!started_) {
        starts = true;
    } else if (before == P::cr && p == P::lf) {
        starts = false;
    } else if (is_control(before) || is_control(p)) {
        starts = true;
    } else if (before == P::l && (p == P::l || p == P::v || p == P::lv || p == P::lvt)) {
        starts = false;
    } else if ((before == P::lv || before == P::v) && (p == P::v || p == P::t)) {
        starts = false;
    } else if ((before == P::lvt || before == P::t) && p == P::t) {
        starts = false;
    } else if (p == P::extend || p == P::zwj || p == P::spacing_mark || before == P::prepend) {
        starts = false;
    } else if (after_pictograph_joiner_ && pictograph) {
        starts = false;
    } else if (before == P::regional_indicator && p == P::regional_indicator && odd_regional_) {
        starts = false;
    }
    after_pictograph_joiner_ = p == P::zwj && after_pictograph_;
    after_pictograph_ = pictograph || (p == P::extend && after_pictograph_);
    odd_regional_ = p == P::regional_indicator && !(before == P::regional_indicator && odd_regional_);
    last_ = p;
    started_ = true;
    return starts;
}

}  // namespace qor::chat211
