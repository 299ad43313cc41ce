#include "ui/support_request.h"

namespace qor::host::confirmation {

std::optional<Prompt> Gate::arm(const RequestState& state, const OperatorSelection& selection) {
    if (armed_ || state.registration_generation == 0 || !state.can_request || !selection.available ||
        selection.id.empty() || selection.name.empty()) {
        return std::nullopt;
    }
    ++counter_;
    prompt_ = Prompt{counter_, state, selection};
    armed_ = true;
    return prompt_;
}

std::optional<OperatorSelection> Gate::take(std::uint64_t ticket, const RequestState& state_now,
                                            const OperatorSelection& operator_now, bool accepted) {
    if (!armed_ || ticket != prompt_.ticket) return std::nullopt;
    armed_ = false;
    Prompt taken = std::move(prompt_);
    prompt_ = Prompt{};
    if (!accepted || !(state_now == taken.state) || !(operator_now == taken.selection)) return std::nullopt;
    return std::move(taken.selection);
}

}  // namespace qor::host::confirmation

std::wstring support_request_prompt_text(std::wstring_view operator_name) {
    std::wstring text(operator_name);
    text += L" 상담원에게 지원을 요청할까요?\n\n"
            L"화면 공유·키보드/마우스 제어·채팅·직접 파일 자동 수신을 허용합니다.\n"
            L"작업을 저장하세요. 요청 시 즉시 재부팅하며, 15분 내 같은 계정 로그인 후 같은 상담원에게 1회 재연결됩니다.\n"
            L"언제든 지원 종료·전송 취소가 가능합니다.";
    return text;
}

qor::Json build_host_request(std::string_view operator_id) {
    return qor::Json{{"type", qor::Json("host.request")},
                     {"operatorId", qor::Json(std::string(operator_id))},
                     {"consent", qor::Json(true)}};
}

qor::Json build_operator_list_request() { return qor::Json{{"type", qor::Json("host.operators.list")}}; }
