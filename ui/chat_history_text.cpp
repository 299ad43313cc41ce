#include "ui/chat_history_text.h"

#include <algorithm>

#include "foundation/utf8.h"
#include "ui/chat_grapheme_breaks.h"

namespace qor::chat211 {
namespace {

constexpr char16_t kZeroWidthSpace = 0x200B;
constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kZeroWidthJoiner = 0x200D;

// The body's characters as the box shows them, with a zero-width space
// before each cluster that follows one holding a character outside the
// Basic Multilingual Plane, except at a line's end (every line feed here
// follows a carriage return, in its cluster) and after U+200D (a joiner
// that ends a cluster still reads as part of a sequence).
class BodyWriter {
public:
    void put(char32_t c) {
        if (breaker_.starts_cluster(c)) {
            if (cluster_wide_ && c != U'\r' && last_ != kZeroWidthJoiner) {
                body_.breaks.push_back(body_.text.size());
                body_.text.push_back(kZeroWidthSpace);
            }
            cluster_wide_ = false;
        }
        cluster_wide_ = cluster_wide_ || c >= 0x10000;
        append_utf16(body_.text, c);
        last_ = c;
    }
    HistoryBody take() { return std::move(body_); }

private:
    HistoryBody body_;
    GraphemeBreaker breaker_;
    bool cluster_wide_ = false;
    char32_t last_ = 0;
};

}  // namespace

// The history holds checked UTF-8; a byte that does not fit (an overlong
// form too, which must never decode to the character it spells) still shows,
// as U+FFFD.
HistoryBody history_body(const std::string& utf8) {
    BodyWriter out;
    for (std::size_t i = 0; i < utf8.size();) {
        const Utf8CodePoint point = read_utf8(utf8, i);
        if (point.length == 0) {
            out.put(kReplacement);
            ++i;
            continue;
        }
        i += point.length;
        if (point.value == U'\r' || point.value == U'\n') {
            out.put(U'\r');
            out.put(U'\n');
            if (point.value == U'\r' && i < utf8.size() && utf8[i] == '\n') ++i;
        } else {
            out.put(point.value);
        }
    }
    return out.take();
}

HistoryBlock render_history_block(const ChatHistoryEntry& entry, int role) {
    HistoryBlock block;
    block.id = entry.id;
    std::u16string& out = block.text;
    if (entry.own) {
        out += u"나";
        switch (entry.delivery) {
        case delivery_sending: out += u" · 전송 중"; break;
        case delivery_delivered: out += u" · 전달됨"; break;
        case delivery_not_confirmed: out += u" · 전달 확인 안 됨"; break;
        default: break;
        }
    } else {
        out += role == 0 ? u"상담원" : u"고객";
    }
    out += u"\r\n";
    HistoryBody body = history_body(entry.text);
    for (std::size_t at : body.breaks) block.breaks.push_back(out.size() + at);
    out += body.text;
    out += u"\r\n\r\n";
    return block;
}

std::optional<std::vector<HistoryEdit>> history_edits(const std::vector<HistoryBlock>& shown,
                                                       const std::vector<HistoryBlock>& wanted) {
    std::vector<HistoryEdit> edits;
    // The entries that left at the start.
    std::size_t dropped = 0;
    if (!wanted.empty()) {
        const auto first = std::find_if(shown.begin(), shown.end(),
                                        [&](const HistoryBlock& block) { return block.id == wanted.front().id; });
        dropped = static_cast<std::size_t>(first - shown.begin());
    } else {
        dropped = shown.size();
    }
    std::size_t dropped_length = 0;
    for (std::size_t i = 0; i < dropped; ++i) dropped_length += shown[i].text.size();
    if (dropped_length > 0) edits.push_back(HistoryEdit{0, dropped_length, {}});
    // The entries kept, in the same order; a changed one is replaced.
    std::size_t at = 0;
    std::size_t kept = 0;
    for (; dropped + kept < shown.size(); ++kept) {
        const HistoryBlock& old_block = shown[dropped + kept];
        if (kept >= wanted.size() || wanted[kept].id != old_block.id) return std::nullopt;
        if (wanted[kept].text != old_block.text) edits.push_back(HistoryEdit{at, old_block.text.size(), wanted[kept].text});
        at += wanted[kept].text.size();
    }
    // The entries new at the end.
    std::u16string appended;
    for (std::size_t i = kept; i < wanted.size(); ++i) appended += wanted[i].text;
    if (!appended.empty()) edits.push_back(HistoryEdit{at, 0, std::move(appended)});
    return edits;
}

std::u16string history_text(const std::vector<HistoryBlock>& blocks) {
    std::u16string out;
    for (const HistoryBlock& block : blocks) out += block.text;
    return out;
}

std::u16string history_copy_text(const std::vector<HistoryBlock>& blocks, std::size_t start, std::size_t end) {
    std::u16string out;
    std::size_t block_start = 0;
    for (const HistoryBlock& block : blocks) {
        const std::size_t block_end = block_start + block.text.size();
        const std::size_t from = std::max(start, block_start);
        const std::size_t to = std::min(end, block_end);
        auto next_break = std::lower_bound(block.breaks.begin(), block.breaks.end(), from - block_start);
        for (std::size_t at = from; at < to; ++at) {
            const std::size_t in_block = at - block_start;
            if (next_break != block.breaks.end() && *next_break == in_block) {
                ++next_break;
                continue;
            }
            out.push_back(block.text[in_block]);
        }
        block_start = block_end;
    }
    return out;
}

}  // namespace qor::chat211
