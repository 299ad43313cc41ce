#include "ui/operator_card.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using qor::Json;

Json entry(std::string id, std::string name, std::string username, std::string state) {
    return Json{{"id", Json(std::move(id))},
                {"name", Json(std::move(name))},
                {"username", Json(std::move(username))},
                {"state", Json(std::move(state))}};
}

Json payload(std::vector<Json> operators, int max_operators) {
    return Json{{"maxOperators", Json(max_operators)}, {"operators", Json(Json::Elements(std::move(operators)))}};
}

TEST(OperatorCard, ScalesLikeMulDiv) {
    struct Case {
        int value;
        unsigned dpi;
        int scaled;
    };
    const Case cases[] = {{10, 96, 10}, {10, 144, 15}, {9, 120, 11}, {1, 144, 2}, {5, 120, 6}, {-5, 144, -8}, {0, 192, 0}};
    for (const Case& c : cases) EXPECT_EQ(scale_for_dpi(c.value, c.dpi), c.scaled) << c.value << "@" << c.dpi;
}

TEST(OperatorCard, PlacesTheCardParts) {
    const CardRect card{28, 248, 196, 352};
    const CardLayout graded = card_layout(card, 96, true, true);
    EXPECT_EQ(graded.picture, (CardRect{38, 254, 72, 288}));
    EXPECT_EQ(graded.grade_label, (CardRect{78, 256, 186, 286}));
    EXPECT_EQ(graded.name, (CardRect{37, 289, 187, 323}));
    EXPECT_EQ(graded.state, (CardRect{37, 327, 187, 347}));
    const CardLayout ungraded = card_layout(card, 96, true, false);
    EXPECT_EQ(ungraded.grade_label.left, 40);
    const CardLayout empty = card_layout(card, 96, false, false);
    EXPECT_EQ(empty.name, (CardRect{37, 276, 187, 306}));
    EXPECT_EQ(empty.state, (CardRect{37, 309, 187, 347}));
    const CardLayout large = card_layout(CardRect{0, 0, 252, 156}, 144, true, true);
    EXPECT_EQ(large.picture, (CardRect{15, 9, 66, 60}));
}

TEST(OperatorCard, ShinesADiagonalBandOverTheBase) {
    const int w = 128, h = 128;
    std::vector<std::uint8_t> base(card_picture_bytes);
    for (std::size_t i = 0; i < base.size(); i += 4) {
        base[i] = 20;       // blue
        base[i + 1] = 100;  // green
        base[i + 2] = 200;  // red
        base[i + 3] = 200;  // alpha (premultiplied: channels never exceed it)
    }
    std::vector<std::uint8_t> out(card_picture_bytes, 0);
    auto at = [&](int x, int y, int c) { return out[(static_cast<std::size_t>(y) * w + x) * 4 + c]; };

    apply_pulse_band(out.data(), base.data(), w, h, 0);
    EXPECT_EQ(out, base);

    // Phase 4: centre at x + y/3 = 8.
    apply_pulse_band(out.data(), base.data(), w, h, 4);
    EXPECT_EQ(at(8, 0, 0), 20 + 70 * 180 / 100);   // d 0: k 70
    EXPECT_EQ(at(8, 0, 1), 100 + 70 * 100 / 100);
    EXPECT_EQ(at(8, 0, 2), 200);                    // already at alpha
    EXPECT_EQ(at(8, 0, 3), 200);                    // alpha stays
    EXPECT_EQ(at(22, 0, 0), 20 + 35 * 180 / 100);  // d 14: k 35
    EXPECT_EQ(at(35, 0, 0), 20 + 2 * 180 / 100);   // d 27: k 2
    EXPECT_EQ(at(36, 0, 0), 20);                    // d 28: outside
    EXPECT_EQ(at(0, 24, 0), 20 + 70 * 180 / 100);  // y/3 = 8 as well
    EXPECT_EQ(at(127, 127, 0), 20);

    // Going back to the base restores every pixel.
    apply_pulse_band(out.data(), base.data(), w, h, 0);
    EXPECT_EQ(out, base);
    // The last phase still touches the far corner area.
    apply_pulse_band(out.data(), base.data(), w, h, 16);
    EXPECT_GT(at(127, 127, 0), 20);
    EXPECT_EQ(at(127, 100, 0), 20);
}

TEST(OperatorCard, PremultipliesByAlpha) {
    std::uint8_t px[8] = {255, 128, 10, 128, 200, 200, 200, 0};
    premultiply_bgra(px, 2);
    EXPECT_EQ(px[0], 128);
    EXPECT_EQ(px[1], 64);
    EXPECT_EQ(px[2], 5);
    EXPECT_EQ(px[3], 128);
    EXPECT_EQ(px[4], 0);
    EXPECT_EQ(px[7], 0);
}

TEST(OperatorCard, SweepsOnceEveryFiveSeconds) {
    struct Case {
        std::uint64_t tick;
        bool animation;
        unsigned phase;
    };
    const Case cases[] = {{0, true, 1},     {79, true, 1},     {80, true, 2},     {1279, true, 16},
                          {1280, true, 0},  {4999, true, 0},   {5000, true, 1},   {5000 + 640, true, 9},
                          {0, false, 0},    {640, false, 0}};
    for (const Case& c : cases) EXPECT_EQ(pulse_phase_at(c.tick, c.animation), c.phase) << c.tick;
}

TEST(OperatorCard, CaptionsEveryKindOfSlot) {
    const Json kim = entry("a", "김민지", "minji", "available");
    EXPECT_EQ(card_caption(&kim, 9, 1), "김민지 (minji)\r\n서포트 마스터 · 지원 가능");
    const Json busy = entry("b", "Lee", "", "busy");
    EXPECT_EQ(card_caption(&busy, 0, 1), "Lee ()\r\n등급 미지정 · 지원 중");
    const Json away = entry("c", "Park", "p", "away");
    EXPECT_EQ(card_caption(&away, 1, 1), "Park (p)\r\n베이직 멤버 · 자리비움");
    EXPECT_EQ(card_caption(nullptr, 0, 3), "이 페이지의 빈 상담원 자리입니다.");
    EXPECT_EQ(card_caption(nullptr, 0, 0), "검색 조건에 맞는 온라인 상담원이 없습니다.");
    EXPECT_EQ(card_state_text("available", true), "선택됨 · 지원 가능");
    EXPECT_EQ(card_state_text("offline", false), "오프라인");
    EXPECT_EQ(empty_card_name(0), "검색 결과 없음");
    EXPECT_EQ(empty_card_name(2), "상담원 대기");
}

TEST(OperatorCard, EnablesTheListControlsByState) {
    OperatorList list;
    std::vector<Json> entries;
    for (int i = 0; i < 23; ++i) entries.push_back(entry("o" + std::to_string(i), "N", "", i == 1 ? "busy" : "available"));
    ASSERT_TRUE(list.load(payload(entries, 30)));

    ListControlInputs idle;
    idle.registered = true;
    idle.pc_number = "123-456";

    struct Case {
        const char* name;
        ListControlInputs in;
        bool list;  // refresh, search, next, available cards
        bool cancel;
        const char* hint;
    };
    auto with = [&](auto change) {
        ListControlInputs in = idle;
        change(in);
        return in;
    };
    const Case cases[] = {
            {"idle", idle, true, false, "상담원 클릭 → 확인 → 지원 요청"},
            {"not registered", with([](auto& in) { in.registered = false; }), false, false, "상담원 클릭 → 확인 → 지원 요청"},
            {"pending", with([](auto& in) { in.pending = true; }), false, true, "상담원 수락 대기 중 · 요청 취소 가능"},
            {"armed", with([](auto& in) { in.armed = true; }), false, false, "원격지원 요청 확인 중"},
            {"pending and armed", with([](auto& in) { in.pending = in.armed = true; }), false, false,
             "상담원 수락 대기 중 · 요청 취소 가능"},
            {"live", with([](auto& in) { in.pending = in.session_live = true; }), false, false,
             "상담원 수락 대기 중 · 요청 취소 가능"},
            {"reboot", with([](auto& in) { in.reboot = true; }), false, true, "상담원 클릭 → 확인 → 지원 요청"},
            {"reboot accepted", with([](auto& in) { in.reboot = in.reboot_accepted = true; }), false, false,
             "상담원 클릭 → 확인 → 지원 요청"},
            {"resumed", with([](auto& in) { in.resumed = true; }), false, false, "상담원 클릭 → 확인 → 지원 요청"},
            {"shutting down", with([](auto& in) { in.shutting_down = true; }), false, false, "상담원 클릭 → 확인 → 지원 요청"},
    };
    for (const Case& c : cases) {
        const ListControlStates s = list_control_states(c.in, list);
        EXPECT_EQ(s.refresh, c.list) << c.name;
        EXPECT_EQ(s.search, c.list) << c.name;
        EXPECT_EQ(s.next, c.list) << c.name;
        EXPECT_FALSE(s.previous) << c.name;  // page 0
        EXPECT_EQ(s.card_enabled[0], c.list) << c.name;
        EXPECT_FALSE(s.card_enabled[1]) << c.name;  // busy
        EXPECT_EQ(s.cancel, c.cancel) << c.name;
        EXPECT_EQ(s.hint, c.hint) << c.name;
    }
    EXPECT_EQ(list_control_states(with([](auto& in) { in.reboot = true; }), list).cancel_caption, "재부팅 복귀 취소");
    EXPECT_EQ(list_control_states(idle, list).cancel_caption, "요청 취소");

    const ListControlStates s = list_control_states(idle, list);
    EXPECT_TRUE(s.copy);
    EXPECT_EQ(s.heading, "상담원 선택 · 온라인 23명 · 지원 가능 22명 · 동시 지원 최대 5건");
    EXPECT_EQ(s.pager, "검색 결과 23명 · 1 / 3페이지");
    ASSERT_TRUE(list.set_page(2));
    const ListControlStates last = list_control_states(idle, list);
    EXPECT_TRUE(last.previous);
    EXPECT_FALSE(last.next);
    EXPECT_TRUE(last.card_enabled[2]);
    EXPECT_FALSE(last.card_enabled[3]);  // empty slot
    EXPECT_EQ(last.pager, "검색 결과 23명 · 3 / 3페이지");

    // The heading counts the whole list, whatever the search.
    ASSERT_TRUE(list.set_search("nobody"));
    const ListControlStates none = list_control_states(idle, list);
    EXPECT_EQ(none.heading, "상담원 선택 · 온라인 23명 · 지원 가능 22명 · 동시 지원 최대 5건");
    EXPECT_EQ(none.pager, "검색 결과 0명 · 1 / 1페이지");
    EXPECT_FALSE(none.next);

    // Copy needs exactly ddd-ddd.
    for (const char* bad : {"123456", "12-3456", "abc-def", "123-4567", ""}) {
        EXPECT_FALSE(list_control_states(with([&](auto& in) { in.pc_number = bad; }), list).copy) << bad;
    }

    // Fewer than ten slots hide the other cards.
    OperatorList small;
    ASSERT_TRUE(small.load(payload({entry("a", "A", "", "available")}, 3)));
    const ListControlStates few = list_control_states(idle, small);
    EXPECT_TRUE(few.card_shown[2]);
    EXPECT_FALSE(few.card_shown[3]);
    EXPECT_TRUE(few.card_enabled[0]);
    EXPECT_FALSE(few.card_enabled[1]);

    ListControlInputs chat = idle;
    chat.session_live = chat.chat_ready = true;
    EXPECT_TRUE(list_control_states(chat, list).chat);
    chat.chat_ready = false;
    EXPECT_FALSE(list_control_states(chat, list).chat);
}

}  // namespace
