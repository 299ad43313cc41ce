/*
 * Turns plain values into the main window's layout, colours, command decisions, clipboard text and
 * self-test choice. The functions keep no state between calls and make no Windows calls, so the
 * same arguments give the same answer and tests can run them without a window. The control table
 * is built once per call through one helper, and its ids are the ones that the palette and the
 * command gate compare against. Where several conditions can hold together, the order of the
 * checks decides which one wins, so reordering them changes behaviour.
 */
#include "ui/main_window_model.h"

#include <algorithm>

namespace {

// Takes a width and height but stores right and bottom edges: the title's 74, 18, 560, 36 becomes
// left 74, top 18, right 634, bottom 54. Tooltip and hidden keep their defaults, and callers that
// need them set them afterwards.
ControlSpec make(MainControl role, int id, ControlClass kind, std::wstring text, int x, int y, int w, int h,
                 bool disabled = false) {
    ControlSpec c{role, id, kind, std::move(text), PixelRect{x, y, x + w, y + h}, {}, disabled, false};
    return c;
}

// An empty text passes, so callers must check the length themselves. The explicit range keeps the
// result independent of the locale.
bool all_digits(std::string_view text) noexcept {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Controls that depend on a connection, a session or a list start disabled. The error-report
// button starts enabled, so it can be used before the server answers.
std::vector<ControlSpec> main_window_controls(bool resume_mode, bool report_uploader) {
    using C = ControlClass;
    using M = MainControl;
    std::vector<ControlSpec> out;
    out.reserve(40);
    out.push_back(make(M::title, 0, C::static_text, L"벨노르 원격지원", 74, 18, 560, 36));
    out.push_back(make(M::security_badge, 0, C::static_text, L"TLS 1.3 보호", 666, 26, 226, 25));
    out.push_back(make(M::intro, 0, C::static_text,
                       L"이 PC의 영구 PC번호로 접수됩니다. 상담원을 클릭한 뒤 확인하면 바로 지원을 요청합니다.", 29, 64,
                       863, 23));
    out.push_back(make(M::pc_caption, 0, C::static_text, L"영구 PC번호", 44, 113, 155, 23));
    out.push_back(make(M::pc_value, 0, C::static_text, L"--- ---", 176, 120, 262, 44));
    out.push_back(make(M::ticket_caption, 0, C::static_text, L"이번 접수번호", 482, 113, 155, 23));
    out.push_back(make(M::ticket_value, 0, C::static_text, L"요청 전", 614, 120, 262, 44));
    out.push_back(make(M::list_heading, 0, C::static_text, L"상담원 선택", 29, 181, 715, 22));
    out.push_back(make(M::refresh, command_id::refresh, C::owner_button, L"새로고침", 754, 179, 138, 26, true));
    out.push_back(make(M::search, command_id::search, C::edit, L"", 28, 209, 405, 29, true));
    out.push_back(make(M::pager_text, 0, C::static_text, L"검색 결과 0명 · 1 / 1페이지", 440, 209, 255, 29));
    out.push_back(make(M::previous_page, command_id::previous_page, C::owner_button, L"이전", 705, 209, 87, 29, true));
    out.push_back(make(M::next_page, command_id::next_page, C::owner_button, L"다음", 805, 209, 87, 29, true));
    // Five cards to a row, with a step of 174 across and 110 down, which leaves gaps of 6 units.
    // Card 7 gets id 307, column 2 and row 1, so it starts at x 28 + 348 = 376 and y 248 + 110 =
    // 358.
    for (int i = 0; i < command_id::card_count; ++i) {
        ControlSpec card = make(M::card, command_id::first_card + i, C::owner_button, L"상담원 대기 · 오프라인",
                                28 + 174 * (i % 5), 248 + 110 * (i / 5), 168, 104, true);
        card.tooltip = L"아직 접속하지 않은 상담원 자리입니다.";
        out.push_back(std::move(card));
    }
    out.push_back(make(M::consent, 0, C::static_text,
                       L"확인 시 화면·입력 제어, 채팅과 직접 연결 파일 자동 수신에 동의합니다. 자동 실행은 하지 "
                       L"않습니다.\r\n즉시 재부팅·로그인 후 동일 상담원 복귀에도 동의합니다. 작업을 저장하세요. "
                       L"지원·전송은 취소할 수 있습니다.",
                       29, 478, 863, 40));
    out.push_back(make(M::flow_hint, 0, C::static_text, L"상담원 클릭 → 확인 → 지원 요청", 29, 526, 412, 36));
    ControlSpec chat = make(M::chat, command_id::chat, C::owner_button, L"채팅", 455, 526, 139, 36, true);
    chat.tooltip = L"상담원과 채팅 연결이 확인되면 사용할 수 있습니다. 대화는 지원 종료 시 삭제됩니다.";
    out.push_back(std::move(chat));
    ControlSpec files = make(M::file_transfer, command_id::file_transfer, C::owner_button, L"파일 전송", 604, 526, 139,
                             36, true);
    files.tooltip = resume_mode ? L"재부팅 복귀 세션에서는 파일 전송을 사용할 수 없습니다. 일반 Host를 다시 실행해 주세요."
                                : L"직접 연결은 무제한, 중계는 양방향 합계 256 KiB/s 이내입니다. 관리자 권한 창에는 "
                                  L"탐색기 끌어넣기가 제한되므로 파일 전송 버튼을 이용해 주세요.";
    out.push_back(std::move(files));
    out.push_back(
        make(M::cancel_request, command_id::cancel_request, C::owner_button, L"요청 취소", 753, 526, 139, 36, true));
    out.push_back(make(M::status_line, 0, C::static_text, L"보안 서버에 연결하는 중입니다…", 63, 583, 812, 34));
    out.push_back(make(M::copy, command_id::copy, C::owner_button, L"PC·접수번호 복사", 29, 636, 205, 34, true));
    out.push_back(make(M::reconnect, command_id::reconnect, C::owner_button, L"서버 다시 연결", 244, 636, 206, 34, true));
    out.push_back(
        make(M::end_support, command_id::end_support, C::owner_button, L"원격지원 종료", 460, 636, 206, 34, true));
    out.push_back(make(M::error_report, command_id::error_report, C::owner_button,
                       report_uploader ? L"오류 보고" : L"오류 보고 준비", 676, 636, 216, 34));
    ControlSpec setup =
        make(M::admin_setup, command_id::admin_setup, C::owner_button, L"관리자 화면 지원 설정", 29, 636, 337, 28);
    // Its rectangle, x 29 to 366 from y 636, overlaps the copy and reconnect buttons, so it must
    // not be shown together with them. It is not disabled, so showing it is enough to make it
    // usable.
    setup.hidden = true;
    out.push_back(std::move(setup));
    return out;
}

ButtonPalette button_palette(int id, bool disabled, bool pressed) noexcept {
    const Rgb white{255, 255, 255};
    // Tested first, so a disabled button looks the same whatever its id and even while pressed.
    if (disabled) return {{210, 217, 229}, {198, 207, 222}, {126, 139, 160}};
    if (id == command_id::end_support) {
        return pressed ? ButtonPalette{{176, 34, 48}, {226, 87, 99}, white}
                       : ButtonPalette{{196, 54, 68}, {226, 87, 99}, white};
    }
    return pressed ? ButtonPalette{{28, 45, 73}, {77, 94, 122}, white} : ButtonPalette{{48, 65, 93}, {77, 94, 122}, white};
}

// Returns a view into the caller's text, which must outlive the result. Starting at position 0,
// substr cannot throw even for an empty text, and 63 characters leave room for a terminator in the
// 64-character buffer.
std::wstring_view button_caption(std::wstring_view text) noexcept { return text.substr(0, longest_button_caption); }

StaticColours static_colours(MainControl role, bool remote_input_failed, bool session_live) noexcept {
    const Rgb muted{76, 92, 120};
    const Rgb ink{16, 31, 57};
    switch (role) {
    case MainControl::pc_caption:
    case MainControl::ticket_caption: return {muted, StaticBrush::white};
    case MainControl::intro:
    case MainControl::security_badge: return {muted, StaticBrush::background};
    case MainControl::pc_value:
    case MainControl::ticket_value: return {ink, StaticBrush::white};
    case MainControl::status_line:
        // A failed remote input outranks a live session, so the failure colour stays visible while
        // support is running.
        if (remote_input_failed) return {{168, 48, 56}, StaticBrush::status};
        if (session_live) return {{16, 128, 86}, StaticBrush::status};
        return {{37, 83, 151}, StaticBrush::status};
    default: return {ink, StaticBrush::background};
    }
}

Rgb status_dot_colour(bool session_live, bool blink) noexcept {
    // Without a session blink is ignored and the dot keeps one colour.
    if (!session_live) return {51, 118, 224};
    return blink ? Rgb{210, 56, 66} : Rgb{0, 151, 147};
}

Rgb indicator_dot_colour(bool blink) noexcept { return blink ? Rgb{255, 88, 97} : Rgb{33, 209, 187}; }

std::wstring indicator_caption(std::wstring_view operator_name) {
    std::wstring text = L"벨노르 원격지원 중 · ";
    text += operator_name;
    return text;
}

// The end prompt is checked first, so with both prompts open even a search edit is ignored. With
// neither open each command runs, whatever its notification code.
CommandGate main_command_gate(int id, int notification, bool end_prompt_open, bool request_prompt_armed) noexcept {
    constexpr int kClicked = 0;        // BN_CLICKED
    constexpr int kEditChange = 0x300;  // EN_CHANGE
    if (end_prompt_open) return CommandGate::ignore;
    if (!request_prompt_armed) return CommandGate::run;
    // Focus and other notifications of these controls say nothing about the
    // list: the question box itself moves the focus away from them.
    if (id == command_id::search) return notification == kEditChange ? CommandGate::count_list_change : CommandGate::ignore;
    if (id == command_id::previous_page || id == command_id::next_page) {
        return notification == kClicked ? CommandGate::count_list_change : CommandGate::ignore;
    }
    return CommandGate::ignore;
}

// The length test must come first: it keeps text[3] and substr(4) in range, and an exception from
// substr would end the program in a noexcept function. "123-456" passes, "12-3456" fails because
// its dash sits at index 2.
bool is_pc_number_text(std::string_view text) noexcept {
    return text.size() == 7 && text[3] == '-' && all_digits(text.substr(0, 3)) && all_digits(text.substr(4));
}

bool is_ticket_text(std::string_view text) noexcept { return text.size() == 4 && all_digits(text); }

// A bad PC number yields nothing, while a bad or outdated ticket merely changes the last line.
// Lines are joined with CR LF, the line ending of Windows clipboard text.
std::optional<std::string> pc_number_copy_text(bool registered, std::string_view pc_number, std::string_view ticket,
                                               bool ticket_current) {
    if (!registered || !is_pc_number_text(pc_number)) return std::nullopt;
    std::string text = "벨노르 원격지원\r\n영구 PC번호: ";
    text += pc_number;
    text += "\r\n이번 접수번호: ";
    if (ticket_current && is_ticket_text(ticket)) {
        text += ticket;
    } else {
        text += "요청 전";
    }
    return text;
}

SelfTestRunner choose_self_test(const SelfTestModes& m, const RunFlags& f) noexcept {
    using R = SelfTestRunner;
    if (m.direct_recovery223) return R::direct_recovery223;
    if (m.updater220) return R::updater220;
    if (m.cleanup219) return R::cleanup219;
    if (m.return218) return R::return218;
    // exit216_child only has effect together with exit216; set alone, it falls through to the
    // later checks.
    if (m.exit216) return m.exit216_child ? R::exit216_child_action : R::exit216;
    if (m.reboot215) return R::reboot215;
    if (m.samepc214_pipe) return R::samepc214_pair;
    // Stands ahead of request212, chat211 and shutdown213, so the fixture wins when it is set
    // along with them.
    if (m.shutdown213_fixture) return R::shutdown213_fixture;
    if (m.request212) return R::request212;
    if (m.chat211) return R::chat211;
    if (m.shutdown213) return R::shutdown213;
    if (m.shutdown211) return R::shutdown211;
    if (m.clarity210) return R::clarity210;
    // Run flag n sits at index n - 1; the highest flag is tried first.
    static constexpr R by_flag[14] = {R::pc_request,  R::connection_ux,      R::operator_search,
                                      R::operator_click_confirmation,        R::foreground,
                                      R::direct,      R::reboot,             R::rdp_pointer,
                                      R::reboot_start_consent,               R::reboot_diagnostics,
                                      R::wan,         R::screen205,          R::performance208,
                                      R::host_close208};
    // Counts down so that the highest set flag wins: with flags 0 and 4 set, index 4 is met first
    // and foreground is returned. The table's order must match RunFlags, because the index is the
    // sole link between them.
    for (int i = 13; i >= 0; --i) {
        if (f[static_cast<std::size_t>(i)]) return by_flag[i];
    }
    return R::layout;
}
