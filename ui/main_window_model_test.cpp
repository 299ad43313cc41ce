/*
 * Checks the window model by calling its functions with fixed inputs and comparing the results,
 * without creating a window. The layout tests build the whole control table and look controls up
 * by role, while the colour, gate and clipboard tests mostly walk tables of cases. Expected
 * numbers and texts are written out here, so a deliberate change of layout, colour or wording has
 * to be made in both places. Several cases set two conditions at once to pin down which one wins.
 */
#include "ui/main_window_model.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

// Returns the first match, so for the cards it would give card 0. The pointer refers into the
// caller's vector, which must stay alive and unchanged; a missing role gives null, which the tests
// below do not check before use.
const ControlSpec* find_role(const std::vector<ControlSpec>& controls, MainControl role) {
    for (const ControlSpec& c : controls) {
        if (c.role == role) return &c;
    }
    return nullptr;
}

TEST(MainWindowControls, EveryControlHasItsIdAndFitsTheLayout) {
    const std::vector<ControlSpec> controls = main_window_controls(false, false);
    // 24 single controls and 10 cards. Adding or removing a control means changing this number.
    EXPECT_EQ(controls.size(), 34u);
    std::set<int> ids;
    for (const ControlSpec& c : controls) {
        EXPECT_GE(c.place.left, 0);
        EXPECT_GE(c.place.top, 0);
        EXPECT_LE(c.place.right, main_layout_width);
        EXPECT_LE(c.place.bottom, main_layout_height);
        // Statics share id 0, so they are left out of the uniqueness check. For the others insert
        // reports false in second when the id was already taken.
        if (c.id != 0) {
            EXPECT_TRUE(ids.insert(c.id).second) << c.id;
        }
        // Holds in both directions: a static must have id 0, and a button or edit field must not.
        EXPECT_EQ(c.kind == ControlClass::static_text, c.id == 0);
    }
    // The cards: two rows of five, ids 300..309.
    int card = 0;
    for (const ControlSpec& c : controls) {
        // card counts cards, not table positions, so controls placed before or between them do not
        // shift the expected ids and places.
        if (c.role != MainControl::card) continue;
        EXPECT_EQ(c.id, 300 + card);
        EXPECT_EQ(c.place, (PixelRect{28 + 174 * (card % 5), 248 + 110 * (card / 5), 28 + 174 * (card % 5) + 168,
                                      248 + 110 * (card / 5) + 104}));
        EXPECT_TRUE(c.disabled);
        EXPECT_EQ(c.tooltip, L"아직 접속하지 않은 상담원 자리입니다.");
        ++card;
    }
    EXPECT_EQ(card, 10);
    // The visible cards end above the consent text.
    EXPECT_LE(248 + 110 + 104, find_role(controls, MainControl::consent)->place.top);
}

TEST(MainWindowControls, TextsFollowTheRunKind) {
    // Kept in named variables because find_role returns pointers into them; a temporary vector
    // would be gone before the pointer is read.
    const auto plain = main_window_controls(false, false);
    // Both arguments change together here; the caption depends on the uploader and the tooltip on
    // the resume mode, so the two effects stay separate.
    const auto resumed = main_window_controls(true, true);
    EXPECT_EQ(find_role(plain, MainControl::error_report)->text, L"오류 보고 준비");
    EXPECT_EQ(find_role(resumed, MainControl::error_report)->text, L"오류 보고");
    EXPECT_NE(find_role(plain, MainControl::file_transfer)->tooltip.find(L"256 KiB/s"), std::wstring::npos);
    EXPECT_EQ(find_role(resumed, MainControl::file_transfer)->tooltip,
              L"재부팅 복귀 세션에서는 파일 전송을 사용할 수 없습니다. 일반 Host를 다시 실행해 주세요.");
    const ControlSpec* setup = find_role(plain, MainControl::admin_setup);
    EXPECT_TRUE(setup->hidden);
    EXPECT_FALSE(setup->disabled);
    EXPECT_EQ(find_role(plain, MainControl::status_line)->text, L"보안 서버에 연결하는 중입니다…");
}

// The case with end_support both disabled and pressed shows that the disabled colours win over the
// red and over the pressed shade.
TEST(ButtonPalette, EndSupportIsRedAndDisabledIgnoresPressed) {
    struct Case {
        int id;
        bool disabled, pressed;
        Rgb fill, border, text;
    };
    const Rgb white{255, 255, 255};
    const std::vector<Case> cases = {
        {command_id::end_support, false, false, {196, 54, 68}, {226, 87, 99}, white},
        {command_id::end_support, false, true, {176, 34, 48}, {226, 87, 99}, white},
        {command_id::end_support, true, true, {210, 217, 229}, {198, 207, 222}, {126, 139, 160}},
        {command_id::copy, false, false, {48, 65, 93}, {77, 94, 122}, white},
        {command_id::copy, false, true, {28, 45, 73}, {77, 94, 122}, white},
        {command_id::chat, true, false, {210, 217, 229}, {198, 207, 222}, {126, 139, 160}},
    };
    for (const Case& c : cases) {
        const ButtonPalette p = button_palette(c.id, c.disabled, c.pressed);
        EXPECT_EQ(p.fill, c.fill) << c.id << c.disabled << c.pressed;
        EXPECT_EQ(p.border, c.border);
        EXPECT_EQ(p.text, c.text);
    }
    // Pressed is darker than released.
    EXPECT_LT(button_palette(command_id::end_support, false, true).fill.r,
              button_palette(command_id::end_support, false, false).fill.r);
}

TEST(ButtonCaption, KeepsSixtyThreeCharacters) {
    const std::wstring exact(63, L'가');
    EXPECT_EQ(button_caption(exact), exact);
    // 65 characters go in and the last two are cut off, while the text of exactly 63 above comes
    // back whole.
    EXPECT_EQ(button_caption(exact + L"나다"), exact);
    EXPECT_EQ(button_caption(L""), L"");
}

TEST(StaticColours, StatusLineShowsFailureThenSessionThenIdle) {
    // Failure and session are both true here, so this line proves the order of the two checks; the
    // next two remove one condition at a time.
    EXPECT_EQ(static_colours(MainControl::status_line, true, true).text, (Rgb{168, 48, 56}));
    EXPECT_EQ(static_colours(MainControl::status_line, false, true).text, (Rgb{16, 128, 86}));
    EXPECT_EQ(static_colours(MainControl::status_line, false, false).text, (Rgb{37, 83, 151}));
    EXPECT_EQ(static_colours(MainControl::status_line, false, false).brush, StaticBrush::status);
    EXPECT_EQ(static_colours(MainControl::pc_caption, false, false).brush, StaticBrush::white);
    EXPECT_EQ(static_colours(MainControl::intro, false, false).brush, StaticBrush::background);
    EXPECT_EQ(static_colours(MainControl::intro, false, false).text, (Rgb{76, 92, 120}));
    EXPECT_EQ(static_colours(MainControl::ticket_value, false, false).brush, StaticBrush::white);
    EXPECT_EQ(static_colours(MainControl::consent, false, false).text, (Rgb{16, 31, 57}));
    // blink is true but there is no session, so the idle colour must still be returned.
    EXPECT_EQ(status_dot_colour(false, true), (Rgb{51, 118, 224}));
    EXPECT_EQ(status_dot_colour(true, true), (Rgb{210, 56, 66}));
    EXPECT_EQ(status_dot_colour(true, false), (Rgb{0, 151, 147}));
}

TEST(MainCommandGate, PromptsHoldBackCommands) {
    // kill_focus stands for a notification that is neither a click nor an edit; with the request
    // prompt armed it must not count as a list change.
    constexpr int clicked = 0, edit_change = 0x300, kill_focus = 0x200;
    struct Case {
        int id, notification;
        bool end_open, armed;
        CommandGate expected;
    };
    // The third case arms both prompts with a real search edit: the end prompt wins, and the same
    // edit counts once that prompt is closed.
    const std::vector<Case> cases = {
        {command_id::end_support, clicked, false, false, CommandGate::run},
        {command_id::end_support, clicked, true, false, CommandGate::ignore},
        {command_id::search, edit_change, true, true, CommandGate::ignore},
        {command_id::search, edit_change, false, true, CommandGate::count_list_change},
        {command_id::search, kill_focus, false, true, CommandGate::ignore},
        {command_id::next_page, clicked, false, true, CommandGate::count_list_change},
        {command_id::previous_page, clicked, false, true, CommandGate::count_list_change},
        {command_id::copy, clicked, false, true, CommandGate::ignore},
        {command_id::first_card, clicked, false, true, CommandGate::ignore},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(main_command_gate(c.id, c.notification, c.end_open, c.armed), c.expected) << c.id;
    }
}

// The two kinds of bad input end differently: the five-digit ticket "00421" is replaced by the
// placeholder text, not shortened, whereas a malformed PC number or a missing registration gives
// no text at all.
TEST(PcNumberCopyText, CopiesOnlyARegisteredNumberOfTheRightForm) {
    struct Case {
        bool registered;
        const char* pc;
        const char* ticket;
        bool current;
        std::optional<std::string> expected;
    };
    const std::string head = "벨노르 원격지원\r\n영구 PC번호: ";
    const std::vector<Case> cases = {
        {true, "123-456", "0042", true, head + "123-456\r\n이번 접수번호: 0042"},
        {true, "123-456", "0042", false, head + "123-456\r\n이번 접수번호: 요청 전"},
        {true, "123-456", "00421", true, head + "123-456\r\n이번 접수번호: 요청 전"},
        {true, "123-456", "", true, head + "123-456\r\n이번 접수번호: 요청 전"},
        {false, "123-456", "0042", true, std::nullopt},
        {true, "12-3456", "0042", true, std::nullopt},
        {true, "123456", "0042", true, std::nullopt},
        {true, "123-45a", "0042", true, std::nullopt},
        {true, "", "", false, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pc_number_copy_text(c.registered, c.pc, c.ticket, c.current), c.expected) << c.pc << " " << c.ticket;
    }
}

TEST(ChooseSelfTest, FirstModeWinsAndLaterRunFlagsGoFirst) {
    RunFlags none{};
    EXPECT_EQ(choose_self_test({}, none), SelfTestRunner::layout);

    SelfTestModes both;
    // Set in the opposite order to the checks, to show that the result follows the function's
    // order and not the order of assignment.
    both.updater220 = true;
    both.direct_recovery223 = true;
    EXPECT_EQ(choose_self_test(both, none), SelfTestRunner::direct_recovery223);

    SelfTestModes exit216;
    exit216.exit216 = true;
    EXPECT_EQ(choose_self_test(exit216, none), SelfTestRunner::exit216);
    // The child flag is added to exit216, not set alone, because it is read only inside that mode.
    exit216.exit216_child = true;
    EXPECT_EQ(choose_self_test(exit216, none), SelfTestRunner::exit216_child_action);

    SelfTestModes pair;
    pair.samepc214_pipe = true;
    pair.chat211 = true;
    EXPECT_EQ(choose_self_test(pair, none), SelfTestRunner::samepc214_pair);

    // The flags add up from here on: index 0, then 4, then 13, and each newly set higher index
    // takes over the result.
    RunFlags flags{};
    flags[0] = true;  // pc_request
    EXPECT_EQ(choose_self_test({}, flags), SelfTestRunner::pc_request);
    flags[4] = true;  // foreground
    EXPECT_EQ(choose_self_test({}, flags), SelfTestRunner::foreground);
    flags[13] = true;  // host_close208
    EXPECT_EQ(choose_self_test({}, flags), SelfTestRunner::host_close208);
    // Flags 0, 4 and 13 are still set, so this shows that even the last mode checked goes before
    // the run flags.
    SelfTestModes clarity;
    clarity.clarity210 = true;
    EXPECT_EQ(choose_self_test(clarity, flags), SelfTestRunner::clarity210);
}

}  // namespace
