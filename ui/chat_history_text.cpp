#include "ui/chat_history_text.h"

#include <algorithm>

#include "foundation/utf8.h"

namespace qor::chat211 {
namespace {

constexpr char16_t kZeroWidthSpace = 0x200B;
constexpr char16_t kReplacement = 0xFFFD;

bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The history holds checked UTF-8; a byte that does not fit (an overlong
// form too, which must never decode to the character it spells) still shows,
// as U+FFFD.
std::u16string utf16_of(const std::string& utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const Utf8CodePoint point = read_utf8(utf8, i);
        if (point.length == 0) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        append_utf16(out, point.value);
        i += point.length;
    }
    return out;
}

}  // namespace

std::u16string history_body_text(const std::string& utf8) {
    const std::u16string text = utf16_of(utf8);
    std::u16string out;
    out.reserve(text.size() + text.size() / 2 + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'\r') {
            out += u"\r\n";
            if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        } else if (c == u'\n') {
            out += u"\r\n";
        } else if (is_high_surrogate(c) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            out.push_back(c);
            out.push_back(text[++i]);
            if (i + 1 < text.size() && text[i + 1] != u'\r' && text[i + 1] != u'\n') out.push_back(kZeroWidthSpace);
        } else {
            out.push_back(c);
        }
    }
    return out;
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
    out += history_body_text(entry.text);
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

}  // namespace qor::chat211
