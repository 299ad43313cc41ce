/*
 * Turns a progress state into the texts and bar position the update window shows. progress_view
 * picks the stage line, then lets a download with a known total replace the posted detail with
 * amounts, and fills in a standard sentence where the detail is empty. The size functions convert
 * 96-dpi lengths and keep the window inside the work area.
 */
#include "update/progress_view.h"

#include <algorithm>
#include <cstdio>

namespace vlupdate::core220 {

std::wstring_view stage_text(std::uint32_t stage) noexcept {
    static constexpr std::wstring_view texts[] = {
        L"새 버전 확인 중",
        L"업데이트 다운로드 중",
        L"서명·파일 무결성 확인 중",
        L"안전한 업데이트 준비 중",
        L"업데이트 도구 시작 · 필요한 경우 Windows 관리자 승인을 진행해 주세요",
        L"업데이트 도구 연결 중",
        L"프로그램 업데이트 적용 중",
        L"새 프로그램의 정상 시작을 확인 중",
        L"업데이트 완료",
        L"업데이트를 완료하지 못했습니다",
    };
    // The table has ten texts, so 9 is the last valid index; stage 42 gives the failure text.
    return texts[std::min<std::uint32_t>(stage, 9)];
}

ProgressView progress_view(std::wstring_view current_version, const ProgressState& state) {
    ProgressView view;
    view.versions = L"현재 v" + std::wstring(current_version);
    if (!state.target_version.empty()) view.versions += L"  →  v" + state.target_version;
    view.stage = std::wstring(stage_text(state.stage));
    // Without a total there is nothing to divide by, so such a download keeps the moving bar and
    // the posted detail.
    const bool downloading = state.stage == 1 && state.total > 0;
    view.marquee = !(downloading || state.stage >= 8);
    if (state.stage == 8) view.position = kProgressRange;
    if (downloading) {
        // Capped at the total, which keeps the position within 0..1000 and the percentage within
        // 100.
        const std::uint64_t shown = std::min(state.received, state.total);
        // received <= total <= 64 MiB in practice; the division goes first
        // where the product could overflow.
        view.position = static_cast<int>(shown <= UINT64_MAX / kProgressRange ? shown * kProgressRange / state.total
                                                                              : shown / (state.total / kProgressRange));
        wchar_t text[128];
        std::swprintf(text, 128, L"%.1f MB / %.1f MB  (%llu%%)", static_cast<double>(shown) / 1048576.0,
                      static_cast<double>(state.total) / 1048576.0,
                      static_cast<unsigned long long>(shown <= UINT64_MAX / 100 ? shown * 100 / state.total
                                                                                : shown / (state.total / 100)));
        view.detail = text;
    } else {
        view.detail = state.detail;
    }
    if (view.detail.empty()) {
        view.detail = state.stage == 8 ? L"새 프로그램의 정상 시작을 확인했습니다."
                                       : L"완료하면 프로그램이 자동으로 실행됩니다. 작업 자료는 보존됩니다.";
    }
    return view;
}

int scale_length(int length, int dpi) noexcept {
    // Widened before the product so it cannot overflow. Adding 48, half of 96, rounds a
    // non-negative length: 15 at 144 dpi is 22.5 and gives 23.
    const long long scaled = static_cast<long long>(length) * dpi;
    return static_cast<int>((scaled + 48) / 96);
}

WindowSize progress_window_size(int dpi, int work_width, int work_height) noexcept {
    dpi = std::clamp(dpi, 96, 192);
    return WindowSize{std::min(scale_length(620, dpi), work_width - 24),
                      std::min(scale_length(380, dpi), work_height - 24)};
}

}  // namespace vlupdate::core220
