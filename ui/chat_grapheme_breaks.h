// Where one user-perceived character ends and the next begins: the extended
// grapheme clusters of Unicode's text segmentation rules. A flag is two
// regional indicators, a skin tone or U+FE0F belongs to the emoji before it,
// and a sequence joined by U+200D is one character; the chat's history box
// may wrap a line only between such characters.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qor::chat211 {

enum class GraphemeProperty : std::uint8_t {
    other,
    cr,
    lf,
    control,
    extend,
    zwj,
    regional_indicator,
    prepend,
    spacing_mark,
    l,
    v,
    t,
    lv,
    lvt,
};

GraphemeProperty grapheme_property(char32_t c);
bool is_extended_pictographic(char32_t c);

// Told the code points of a text in order, says for each whether a new
// cluster starts with it (always for the first).
class GraphemeBreaker {
public:
    bool starts_cluster(char32_t c);

private:
    bool started_ = false;
    GraphemeProperty last_ = GraphemeProperty::other;
    // The regional indicators just before form an odd count.
    bool odd_regional_ = false;
    // The text just before is a pictograph with extending marks after it,
    bool after_pictograph_ = false;
    // or such a run followed by U+200D.
    bool after_pictograph_joiner_ = false;
};

// The character tables (generated from the Unicode Character Database).
struct GraphemeRange {
    char32_t first;
    char32_t last;
    GraphemeProperty property;
};
struct CodePointRange {
    char32_t first;
    char32_t last;
};
extern const GraphemeRange kGraphemeRanges[];
extern const std::size_t kGraphemeRangeCount;
extern const CodePointRange kPictographicRanges[];
extern const std::size_t kPictographicRangeCount;
// The Unicode version of the data they were generated from ("15.0.0").
extern const char kGraphemeDataVersion[];

}  // namespace qor::chat211
