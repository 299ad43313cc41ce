#include "ui/operator_card.h"

#include <cstdlib>
#include <cstring>

#include "ui/operator_grades.h"

namespace {

// The band reaches 28 pixels to each side of its centre, which moves 15
// pixels per phase from 52 pixels before the picture's top-left corner.
constexpr int kBandHalfWidth = 28;
constexpr int kBandStep = 15;
constexpr int kBandStart = 52;
constexpr int kBandBrightenPercent = 70;
// One sweep of 16 phases of 80 ms every 5 s.
constexpr std::uint64_t kPulsePeriodMs = 5000;
constexpr std::uint64_t kPulseSweepMs = 1280;
constexpr std::uint64_t kPulseStepMs = 80;

}  // namespace

int scale_for_dpi(int value, unsigned dpi) {
    const std::int64_t product = static_cast<std::int64_t>(value) * static_cast<std::int64_t>(dpi);
    return static_cast<int>(product >= 0 ? (product + 48) / 96 : -((-product + 48) / 96));
}

CardLayout card_layout(const CardRect& card, unsigned dpi, bool has_operator, bool has_grade) {
    const auto s = [dpi](int v) { return scale_for_dpi(v, dpi); };
    const int l = card.left, t = card.top, r = card.right, b = card.bottom;
    CardLayout out;
    out.picture = {l + s(10), t + s(6), l + s(44), t + s(40)};
    out.grade_label = {has_grade ? l + s(50) : l + s(12), t + s(8), r - s(10), t + s(38)};
    out.name = {l + s(9), has_operator ? t + s(41) : t + s(28), r - s(9), has_operator ? t + s(75) : t + s(58)};
    out.state = {l + s(9), has_operator ? t + s(79) : t + s(61), r - s(9), b - s(5)};
    return out;
}

void premultiply_bgra(std::uint8_t* pixels, std::size_t pixel_count) {
    for (std::size_t i = 0; i < pixel_count; ++i) {
        std::uint8_t* p = pixels + i * 4;
        const unsigned alpha = p[3];
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(p[c] * alpha / 255);
    }
}

void apply_pulse_band(std::uint8_t* out, const std::uint8_t* base, int width, int height, unsigned phase) {
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    std::memcpy(out, base, bytes);
    if (phase == 0) return;
    const int centre = kBandStep * static_cast<int>(phase) - kBandStart;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int d = std::abs(x + y / 3 - centre);
            if (d >= kBandHalfWidth) continue;
            const int k = (kBandHalfWidth - d) * kBandBrightenPercent / kBandHalfWidth;
            const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 4;
            const int a = base[at + 3];
            for (int c = 0; c < 3; ++c) {
                const int v = base[at + c];
                out[at + c] = static_cast<std::uint8_t>(v + k * (a - v) / 100);
            }
        }
    }
}

unsigned pulse_phase_at(std::uint64_t tick_ms, bool animation) {
    const std::uint64_t t = tick_ms % kPulsePeriodMs;
    if (!animation || t >= kPulseSweepMs) return 0;
    return static_cast<unsigned>(t / kPulseStepMs + 1);
}

std::string_view card_state_text(std::string_view state, bool selected) {
    if (state == "available") return selected ? "선택됨 · 지원 가능" : "지원 가능";
    if (state == "busy") return "지원 중";
    if (state == "away") return "자리비움";
    return "오프라인";
}

std::string_view empty_card_name(std::uint64_t matched) { return matched > 0 ? "상담원 대기" : "검색 결과 없음"; }

std::string card_caption(const qor::Json* entry, int grade, std::uint64_t matched) {
    const std::string* id = entry ? entry->get("id").string_ptr() : nullptr;
    if (id == nullptr || id->empty()) {
        return matched > 0 ? "이 페이지의 빈 상담원 자리입니다." : "검색 조건에 맞는 온라인 상담원이 없습니다.";
    }
    const std::string state = entry->get("state").string_or("");
    std::string caption = entry->get("name").string_or("");
    caption += " (";
    caption += entry->get("username").string_or("");
    caption += ")\r\n";
    caption += grade_labels(grade);
    caption += " · ";
    caption += state == "available" ? "지원 가능" : state == "busy" ? "지원 중" : "자리비움";
    return caption;
}

bool is_pc_number(std::string_view text) {
    if (text.size() != 7 || text[3] != '-') return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i != 3 && (text[i] < '0' || text[i] > '9')) return false;
    }
    return true;
}

ListControlStates list_control_states(const ListControlInputs& in, const OperatorList& list) {
    ListControlStates out;
    const bool list_enabled = in.registered && !in.pending && !in.session_live && !in.shutting_down && !in.armed &&
                              !in.reboot && !in.resumed;
    out.copy = in.registered && is_pc_number(in.pc_number);
    out.refresh = list_enabled;
    out.search = list_enabled;
    out.cancel = !in.reboot_accepted && (in.reboot || (in.pending && !in.session_live && !in.armed));
    out.cancel_caption = in.reboot ? "재부팅 복귀 취소" : "요청 취소";
    out.chat = in.session_live && !in.shutting_down && in.chat_ready;
    out.previous = list_enabled && list.page() > 0;
    out.next = list_enabled && list.page() + 1 < list.page_count();
    out.hint = in.pending ? "상담원 수락 대기 중 · 요청 취소 가능"
               : in.armed ? "원격지원 요청 확인 중"
                          : "상담원 클릭 → 확인 → 지원 요청";
    out.heading = "상담원 선택 · 온라인 " + std::to_string(list.size()) + "명 · 지원 가능 " +
                  std::to_string(list.available_count()) + "명 · 동시 지원 최대 " +
                  std::to_string(list.max_sessions()) + "건";
    out.pager = "검색 결과 " + std::to_string(list.matched()) + "명 · " + std::to_string(list.page() + 1) + " / " +
                std::to_string(list.page_count()) + "페이지";
    for (std::size_t i = 0; i < OperatorList::max_cards; ++i) {
        out.card_shown[i] = i < static_cast<std::size_t>(list.slot_count());
        const qor::Json* entry = list.slot(i);
        out.card_enabled[i] = list_enabled && out.card_shown[i] && entry != nullptr &&
                              entry->get("state").string_or("") == "available";
    }
    return out;
}
