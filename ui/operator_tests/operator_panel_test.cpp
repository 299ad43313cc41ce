// The operator picker end to end under Wine: server lists through the
// development server, cards painted with the grade pictures, search and
// paging through real control messages, the click with the real message
// box, and what reaches the server.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>

#include "foundation/utilities.h"
#include "ui/card_bitmap.h"
#include "ui/operator_tests/operator_panel_harness.h"

namespace {

using operator_tests::DevControl;
using operator_tests::Harness;
using qor::Json;

// Builds one operator entry of a server list. The grade is written only when above 0, yet it does
// not reach the cards with the list: TheListStaysUsableWhenTheGradesApiFails sends Kim with 9 and
// still reads grade 0, because grades come from a separate lookup.
Json op(std::string id, std::string name, std::string username, std::string state, int grade = 0) {
    Json e{{"id", Json(std::move(id))},
           {"name", Json(std::move(name))},
           {"username", Json(std::move(username))},
           {"state", Json(std::move(state))}};
    if (grade > 0) e["grade"] = Json(grade);
    return e;
}

// maxSessions is fixed at 5, which the headings expect as "최대 5건". start() reads maxOperators back
// to work out how many entries the host will keep.
Json roster(std::vector<Json> operators, int max_operators = 10) {
    return Json{{"maxSessions", Json(5)},
                {"maxOperators", Json(max_operators)},
                {"operators", Json(Json::Elements(std::move(operators)))}};
}

const char* const kKimId = "3f2b8c1e-6a4d-4e2b-9c7a-1d5e8f0a2b31";
const char* const kLeeId = "7a9d0e4f-2b3c-4d5e-8f6a-0b1c2d3e4f52";
const char* const kParkId = "c1d2e3f4-a5b6-4c7d-8e9f-0a1b2c3d4e73";
const char* const kChoiId = "0b1c2d3e-4f50-4a1b-8c2d-3e4f5a6b7c84";

// The order counts: AListChangeWhileTheQuestionIsOpen renames element 3 and relies on that being
// Choi. Kim's grade of 9 is what wait_for_grades waits for, and Kim's name is a parameter so that
// a test can change it under the same id.
Json small_roster(const std::string& kim_name = "김민지") {
    return roster({op(kKimId, kim_name, "minji", "available", 9), op(kLeeId, "이준호", "junho", "busy", 7),
                   op(kParkId, "박서연", "seoyeon", "away", 2), op(kChoiId, "최유나", "yuna", "available")});
}

// The card that shows an operator, or -1.
int card_of(const Harness& h, const std::string& id) {
    // Only the ten card slots are searched, and an empty slot gives null. The -1 for an operator
    // not found must not go on to Harness::card, which casts its index to an unsigned type.
    for (int i = 0; i < 10; ++i) {
        const Json* e = h.app->operator_list.slot(static_cast<std::size_t>(i));
        if (e && e->get("id").string_or("") == id) return i;
    }
    return -1;
}

// From a thread other than the UI thread, while a modal loop there answers
// WM_GETTEXT: waits up to 2 s for the card's caption to hold `part`, and
// gives the last caption read.
std::wstring wait_for_caption(const Harness& h, int card, std::wstring_view part) {
    std::wstring caption = h.text_of(h.card(card));
    for (const ULONGLONG end = GetTickCount64() + 2000;
         caption.find(part) == std::wstring::npos && GetTickCount64() < end;) {
        Sleep(20);
        caption = h.text_of(h.card(card));
    }
    return caption;
}

// The tests share one NetworkRuntime, created before the first fixture and deleted after the last,
// while each test gets its own control connection. The test's thread is also the UI thread: it
// creates the windows and runs their message loop through the harness.
class OperatorPanelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
        InitCommonControlsEx(&controls);
        operator_tests::load_test_fonts();
        network_ = new qor::NetworkRuntime();
    }
    static void TearDownTestSuite() {
        delete network_;
        network_ = nullptr;
    }
    // The development server keeps its grades mode between tests, and some tests leave it at
    // "error" or "slow". Without this reset, a later wait for Kim's grade 9 would time out.
    void SetUp() override { control_.grades_mode("normal"); }

    // Registers a host with `r` as the server's roster and waits for its list.
    std::unique_ptr<Harness> start(const Json& r) {
        // The roster has to be in place before register_host, which asks for the list as part of
        // registering.
        control_.set_roster(r);
        auto h = std::make_unique<Harness>();
        h->register_host();
        // The host keeps no more than maxOperators entries: four operators with a maximum of 5
        // give 4, and seven would give 5.
        const std::size_t expected = std::min<std::size_t>(r.get("operators").as_array().size(),
                                                           static_cast<std::size_t>(r.get("maxOperators").int_or(5)));
        // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and
        // cannot be used in a function that returns the harness.
        EXPECT_TRUE(h->pump_until([&] { return h->app->operator_list.size() == expected; })) << "list never arrived";
        return h;
    }

    // Clicks a card through the button and answers the message box with
    // `answer` from a helper thread after `while_open` ran there; false when
    // no box appeared.
    bool click_and_answer(Harness& h, int card, const std::function<void(HWND box)>& answer,
                          const std::function<void()>& while_open = {}, int box_timeout_ms = 5000) {
        std::atomic<bool> done{false};
        std::atomic<bool> box_seen{false};
        // Taken here because the box belongs to the UI thread; inside the helper the call would
        // give the helper's own id.
        const DWORD ui = GetCurrentThreadId();
        // The message box runs its own modal loop on the UI thread, so the click does not return
        // until someone answers. Only another thread can do that. The helper uses this function's
        // locals by reference and must be joined before the return.
        std::thread helper([&] {
            const HWND box = operator_tests::wait_for_message_box(ui, box_timeout_ms);
            if (box) {
                box_seen = true;
                if (while_open) while_open();
                answer(box);
            }
            done = true;
        });
        // Posted, so that the click is dispatched by pump_until's loop below and the box's modal
        // loop nests inside it.
        PostMessageW(h.card(card), BM_CLICK, 0, 0);
        // The helper is done as soon as its answer is posted, which does not yet mean the window
        // has handled it, so the gate must be disarmed too. The 10 s leave room for the default 5
        // s wait for the box plus the 2 s that wait_for_caption may take in while_open.
        h.pump_until([&] { return done.load() && !h.panel->request_gate.armed(); }, 10000);
        helper.join();
        h.pump_for(50);
        return box_seen;
    }

    // Imitates the notification of a clicked button. BN_CLICKED is 0, so wParam equals the plain
    // id. Posting returns at once, which keeps the helper from waiting on the box it is closing.
    static void press(HWND box, int id) { PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

    // Where a key pressed now would go: the focus of the box's thread.
    static HWND focused_window(HWND box) {
        // GetFocus would see only the calling thread's windows, and this runs on the helper.
        // GetGUIThreadInfo needs cbSize set; if it fails, the zeroed structure leads to the box
        // itself as the answer.
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        GetGUIThreadInfo(GetWindowThreadProcessId(box, nullptr), &info);
        return info.hwndFocus ? info.hwndFocus : box;
    }

    // The first lookup's answer moves the operator-list version; tests that
    // hold a question open wait for it first.
    static void wait_for_grades(Harness& h) {
        // Needs the "normal" grades mode and a roster with Kim at grade 9. A time-out marks the
        // test as failed but returns only from this function, not from the test that called it.
        ASSERT_TRUE(h.pump_until([&] { return h.app->operator_list.grade_of(kKimId) == 9; }, 10000));
    }

    static qor::NetworkRuntime* network_;
    DevControl control_;
};

qor::NetworkRuntime* OperatorPanelTest::network_ = nullptr;

TEST_F(OperatorPanelTest, PaintsTheCardsWithGradePicturesAndLabels) {
    auto h = start(roster({op(kKimId, "김민지", "minji", "available", 9), op(kLeeId, "이준호", "junho", "busy", 7),
                           op(kParkId, "박서연", "seoyeon", "away", 2), op(kChoiId, "최유나", "yuna", "available")},
                          5));
    ASSERT_TRUE(h->pump_until([&] { return h->app->operator_list.grade_of(kKimId) == 9; }, 10000))
            << "the grades never arrived";
    HostApp& a = *h->app;
    // Highest grade first; the operator without a grade last.
    EXPECT_EQ(h->card_operator_name(0), "김민지");
    EXPECT_EQ(h->card_operator_name(1), "이준호");
    EXPECT_EQ(h->card_operator_name(2), "박서연");
    EXPECT_EQ(h->card_operator_name(3), "최유나");
    EXPECT_EQ(h->text_of(h->card(0)), L"김민지 (minji)\r\n서포트 마스터 · 지원 가능");
    EXPECT_EQ(h->text_of(h->card(3)), L"최유나 (yuna)\r\n등급 미지정 · 지원 가능");
    EXPECT_EQ(h->text_of(h->card(4)), L"이 페이지의 빈 상담원 자리입니다.");
    EXPECT_EQ(a.card_tooltips[1], L"이준호 (junho)\r\n스페셜 멤버 · 지원 중");
    // Online counts all four; available counts Kim and Choi, as Lee is busy and Park is away.
    EXPECT_EQ(h->text_of(a.operator_list_caption), L"상담원 선택 · 온라인 4명 · 지원 가능 2명 · 동시 지원 최대 5건");
    EXPECT_EQ(h->text_of(a.result_label), L"검색 결과 4명 · 1 / 1페이지");
    // Five cards for five operators allowed; the rest are hidden.
    EXPECT_TRUE(IsWindowVisible(h->card(4)));
    EXPECT_FALSE(IsWindowVisible(h->card(5)));
    EXPECT_TRUE(IsWindowEnabled(h->card(0)));
    EXPECT_FALSE(IsWindowEnabled(h->card(1)));  // busy
    EXPECT_FALSE(IsWindowEnabled(h->card(4)));  // empty

    h->pump_for(200);
    // The cards are child windows, so RDW_ALLCHILDREN is needed to reach them, and RDW_UPDATENOW
    // paints before the call returns. The checks below depend on that painting.
    RedrawWindow(h->window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    h->pump_for(100);
    // The pictures of the shown grades were decoded from the resources.
    for (int grade : {9, 7, 2}) EXPECT_TRUE(a.card_bitmaps[static_cast<std::size_t>(grade - 1)].usable) << grade;
    // The array is indexed by grade - 1, so entry 0 is grade 1, which nobody here has. Pictures
    // are loaded only when a card needs them.
    EXPECT_FALSE(a.card_bitmaps[0].load_attempted);

    // A picture really reached the screen: the centre of card 0's picture is
    // not the card's white background.
    RECT card_rect{};
    GetWindowRect(h->card(0), &card_rect);
    // A null window gives the DC of the whole screen, so GetPixel takes the same screen
    // coordinates that GetWindowRect returned.
    qor::WindowDc screen(nullptr);
    const COLORREF centre = GetPixel(screen.get(), card_rect.left + 27, card_rect.top + 23);
    EXPECT_NE(centre, RGB(255, 255, 255));

    const std::string artifacts = operator_tests::env("VLN_TEST_ARTIFACTS");
    EXPECT_TRUE(h->save_screenshot(qor::utf8_to_utf16(artifacts + "/operator-cards.bmp")));
}

TEST_F(OperatorPanelTest, SearchesAndPagesThroughTheControls) {
    control_.grades_mode("error");  // base order: agent001 first
    control_.call(Json{{"type", Json("dev.operators.generate")}, {"count", Json(100)}, {"maxOperators", Json(100)}});
    auto h = std::make_unique<Harness>();
    h->register_host();
    ASSERT_TRUE(h->pump_until([&] { return h->app->operator_list.size() == 100; }));
    HostApp& a = *h->app;
    EXPECT_EQ(h->text_of(a.result_label), L"검색 결과 100명 · 1 / 10페이지");
    EXPECT_FALSE(IsWindowEnabled(a.previous_page_button));
    ASSERT_TRUE(IsWindowEnabled(a.next_page_button));
    EXPECT_EQ(h->card_operator_name(0), "상담원 001");

    // page() counts from 0 and the label from 1: nine clicks lead from page 0 to page 9, shown as
    // "10 / 10". Its first card is operator 9 * 10 + 1 = 091.
    for (int i = 0; i < 9; ++i) {
        SendMessageW(a.next_page_button, BM_CLICK, 0, 0);
        h->pump_for(10);
    }
    EXPECT_EQ(a.operator_list.page(), 9u);
    EXPECT_EQ(h->card_operator_name(0), "상담원 091");
    EXPECT_EQ(h->text_of(a.result_label), L"검색 결과 100명 · 10 / 10페이지");
    EXPECT_FALSE(IsWindowEnabled(a.next_page_button));
    EXPECT_TRUE(IsWindowEnabled(a.previous_page_button));
    SendMessageW(a.previous_page_button, BM_CLICK, 0, 0);
    EXPECT_EQ(a.operator_list.page(), 8u);

    // A new filter counts as a change of the list, so the version must rise although the server
    // sent nothing.
    const std::uint64_t version = a.operator_list_version;
    SetWindowTextW(a.search_box, L"AGENT01");  // EN_CHANGE: agent010..agent019
    h->pump_for(20);
    EXPECT_GT(a.operator_list_version, version);
    EXPECT_EQ(a.operator_list.matched(), 10u);
    // The search began on page 8, which ten matches no longer have, so the list must go back to
    // the first page.
    EXPECT_EQ(a.operator_list.page(), 0u);
    EXPECT_EQ(h->text_of(a.result_label), L"검색 결과 10명 · 1 / 1페이지");
    EXPECT_EQ(h->card_operator_name(0), "상담원 010");
    EXPECT_FALSE(IsWindowEnabled(a.next_page_button));

    SetWindowTextW(a.search_box, L"상담원 1");  // Hangul matches byte for byte: 상담원 100
    h->pump_for(20);
    // The numbers are padded to three digits, so 001 to 099 have a 0 after the space and only 100
    // begins with 1.
    EXPECT_EQ(a.operator_list.matched(), 1u);

    SetWindowTextW(a.search_box, L"nobody");
    h->pump_for(20);
    EXPECT_EQ(a.operator_list.matched(), 0u);
    EXPECT_EQ(h->text_of(h->card(0)), L"검색 조건에 맞는 온라인 상담원이 없습니다.");
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(IsWindowEnabled(h->card(i))) << i;
    // The heading still counts the whole list.
    EXPECT_EQ(h->text_of(a.operator_list_caption), L"상담원 선택 · 온라인 100명 · 지원 가능 50명 · 동시 지원 최대 5건");
}

TEST_F(OperatorPanelTest, AConfirmedClickSendsExactlyOneRequest) {
    auto h = start(small_roster());
    wait_for_grades(*h);
    const int kim = card_of(*h, kKimId);
    ASSERT_GE(kim, 0);
    // The helper thread fills these three. Reading them below is free of races because
    // click_and_answer joins the helper before it returns.
    std::wstring caption;
    int focused_button = 0;
    std::vector<std::wstring> texts;
    ASSERT_TRUE(click_and_answer(*h, kim, [&](HWND box) {
        caption = h->text_of(box);
        focused_button = GetDlgCtrlID(focused_window(box));
        texts = operator_tests::child_texts(box);
        press(box, IDOK);
    }));
    EXPECT_EQ(caption, L"벨노르 원격지원 요청");
    // Cancel is the default button: it has the focus when the box opens.
    EXPECT_EQ(focused_button, IDCANCEL);
    // The expected text comes from support_request_prompt_text, so a new wording of the prompt
    // needs no change here, but the operator's name must be in place.
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                            [](const std::wstring& t) { return t == support_request_prompt_text(L"김민지"); }));

    HostApp& a = *h->app;
    EXPECT_EQ(h->text_of(a.status_label), L"지원 요청을 전송했습니다. 상담원의 수락을 기다립니다.");
    EXPECT_EQ(h->text_of(a.hint_caption), L"상담원 수락 대기 중 · 요청 취소 가능");
    EXPECT_TRUE(IsWindowEnabled(a.cancel_request_button));
    EXPECT_FALSE(IsWindowEnabled(h->card(kim)));
    EXPECT_FALSE(IsWindowEnabled(a.search_box));
    EXPECT_EQ(a.requested_operator_name, L"김민지");
    {
        // The binding is shared with other threads, so even a test reads it under its mutex.
        std::lock_guard lock(a.binding_mutex);
        EXPECT_EQ(a.binding.operatorId, kKimId);
    }

    // A second click while the request is pending does nothing: no box.
    EXPECT_FALSE(click_and_answer(*h, kim, [](HWND box) { press(box, IDOK); }, {}, 1000));

    // Gives a mistaken second request time to reach the server before the count is taken.
    h->pump_for(300);
    const std::vector<Json> requests = control_.host_requests(h->device_id);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].get("operatorId").string_or(""), kKimId);
    EXPECT_TRUE(requests[0].get("consent").bool_or(false));
}

TEST_F(OperatorPanelTest, CancelEscapeAndEnterSendNothing) {
    auto h = start(small_roster());
    const int kim = card_of(*h, kKimId);
    const std::wstring status = h->text_of(h->app->status_label);
    const std::function<void(HWND)> answers[] = {
            [](HWND box) { press(box, IDCANCEL); },
            // Esc reaches the box as IDCANCEL.
            [](HWND box) { PostMessageW(box, WM_COMMAND, IDCANCEL, 0); },
            // Enter right away picks the default button, which is Cancel.
            [](HWND box) {
                const HWND focus = focused_window(box);
                // Key messages go to the window with the focus, not to the box; the box's dialog
                // loop then turns Return into the default button.
                PostMessageW(focus, WM_KEYDOWN, VK_RETURN, 0);
                // The lParam of a real key release: repeat count 1 with the previous-state and
                // transition bits set.
                PostMessageW(focus, WM_KEYUP, VK_RETURN, 0xC0000001);
            },
    };
    for (const auto& answer : answers) {
        ASSERT_TRUE(click_and_answer(*h, kim, answer));
        EXPECT_FALSE(h->panel->request_gate.armed());
        EXPECT_EQ(h->text_of(h->app->status_label), status);
        EXPECT_TRUE(IsWindowEnabled(h->card(kim)));
        EXPECT_EQ(h->text_of(h->app->hint_caption), L"상담원 클릭 → 확인 → 지원 요청");
    }
    // The gate counts each question asked and cancelling takes nothing back, so three answers
    // leave it at 3.
    EXPECT_EQ(h->panel->request_gate.counter(), 3u);
    EXPECT_TRUE(control_.host_requests(h->device_id).empty());
}

TEST_F(OperatorPanelTest, AListChangeWhileTheQuestionIsOpen) {
    auto h = start(small_roster());
    wait_for_grades(*h);
    const int kim = card_of(*h, kKimId);
    const int choi = card_of(*h, kChoiId);

    // Another operator changes: the selection is the same, so OK still sends.
    std::wstring choi_while_open;
    ASSERT_TRUE(click_and_answer(
            *h, kim, [](HWND box) { press(box, IDOK); },
            [&] {
                // A connection of the helper's own, so that control_ stays with the test's thread.
                DevControl control;
                Json r = small_roster();
                r["operators"].make_array()[3]["name"] = Json("최유나2");
                control.set_roster(r);
                // The new caption can appear only if the box's modal loop dispatches the list
                // event. Waiting for it here ensures that OK is pressed after the change, not
                // before.
                choi_while_open = wait_for_caption(*h, choi, L"최유나2");
            }));
    EXPECT_NE(choi_while_open.find(L"최유나2"), std::wstring::npos) << "the list was not applied while open";
    EXPECT_EQ(h->card_operator_name(card_of(*h, kChoiId)), "최유나2");
    EXPECT_EQ(h->text_of(h->app->status_label), L"지원 요청을 전송했습니다. 상담원의 수락을 기다립니다.");
    EXPECT_EQ(control_.host_requests(h->device_id).size(), 1u);

    // The selected operator's name changes: OK sends nothing.
    auto second = start(small_roster());
    wait_for_grades(*second);
    const int kim2 = card_of(*second, kKimId);
    std::wstring caption_while_open;
    ASSERT_TRUE(click_and_answer(
            *second, kim2, [](HWND box) { press(box, IDOK); },
            [&] {
                DevControl control;
                // The id stays the same and only the name differs. That is enough to refuse, since
                // the customer agreed to a question that showed the old name.
                control.set_roster(small_roster("김민지 팀장"));
                caption_while_open = wait_for_caption(*second, kim2, L"팀장");
            }));
    EXPECT_NE(caption_while_open.find(L"김민지 팀장"), std::wstring::npos) << "the list was not applied while open";
    EXPECT_EQ(second->text_of(second->app->status_label),
              L"상담원 또는 연결 상태가 변경되어 요청하지 않았습니다. 상담원을 다시 클릭해 주세요.");
    EXPECT_TRUE(control_.host_requests(second->device_id).empty());
    // The customer can click again and request.
    ASSERT_TRUE(click_and_answer(*second, kim2, [](HWND box) { press(box, IDOK); }));
    EXPECT_EQ(control_.host_requests(second->device_id).size(), 1u);
}

TEST_F(OperatorPanelTest, AReconnectionWhileTheQuestionIsOpenSendsNothing) {
    auto h = start(small_roster());
    wait_for_grades(*h);
    HostApp& a = *h->app;
    ASSERT_TRUE(click_and_answer(
            *h, card_of(*h, kKimId), [](HWND box) { press(box, IDOK); },
            [&] {
                // What the network worker does when it registers again.
                const std::uint64_t g = a.connection_gate.begin_generation();
                a.connection_gate.record_register_sent(g, true);
                a.connection_gate.mark_registered(g);
                std::lock_guard lock(a.registration_mutex);
                a.registration_generation = g;
            }));
    EXPECT_EQ(h->text_of(a.status_label),
              L"상담원 또는 연결 상태가 변경되어 요청하지 않았습니다. 상담원을 다시 클릭해 주세요.");
    {
        std::lock_guard lock(a.binding_mutex);
        EXPECT_TRUE(a.binding.operatorId.empty());
    }
    EXPECT_TRUE(control_.host_requests(h->device_id).empty());
}

TEST_F(OperatorPanelTest, AListArrivingDuringAPressWaitsForTheRelease) {
    auto h = start(small_roster());
    const std::vector<std::string> before = h->base_ids();
    const HWND card = h->card(0);
    // Sent rather than posted, so the button has taken the mouse capture when the call returns.
    // The capture is what marks a press in progress.
    SendMessageW(card, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    ASSERT_EQ(GetCapture(), card);

    DevControl control;
    // Two lists arrive during one press. The deferred list is a single slot, so the second
    // replaces this one and Lee must never appear.
    control.set_roster(roster({op(kLeeId, "이준호", "junho", "busy", 7)}));
    control.set_roster(roster({op(kParkId, "박서연 (new)", "seoyeon", "away"), op(kKimId, "김민지", "minji", "busy")}));
    h->pump_for(400);
    EXPECT_EQ(h->base_ids(), before) << "applied under the press";
    ASSERT_TRUE(h->app->deferred_operator_list.has_value());

    // Ends the press without a button-up message, so no click follows and no question opens.
    ReleaseCapture();
    ASSERT_TRUE(h->pump_until([&] { return !h->app->deferred_operator_list.has_value(); }, 2000));
    // Only the newest list, with the staying operator first.
    EXPECT_EQ(h->base_ids(), (std::vector<std::string>{kKimId, kParkId}));
    EXPECT_EQ(h->text_of(h->app->result_label), L"검색 결과 2명 · 1 / 1페이지");
}

TEST_F(OperatorPanelTest, TheListStaysUsableWhenTheGradesApiFails) {
    for (const char* mode : {"error", "malformed", "invalid", "slow"}) {
        // The 30 s delay is far longer than the waits below, so in "slow" mode the lookup is still
        // unanswered when the card is clicked.
        control_.grades_mode(mode, 30000);
        // The server's count runs on across the loop, so it is read before start() and compared
        // afterwards. Waiting for it to rise proves that a lookup was made; otherwise grade 0
        // would say nothing about the failure.
        const int calls = control_.grade_calls();
        auto h = start(small_roster());
        EXPECT_TRUE(h->pump_until([&] { return control_.grade_calls() > calls; })) << mode;
        h->pump_for(300);
        EXPECT_EQ(h->app->operator_list.grade_of(kKimId), 0) << mode;
        const int kim = card_of(*h, kKimId);
        EXPECT_EQ(h->text_of(h->card(kim)), L"김민지 (minji)\r\n등급 미지정 · 지원 가능") << mode;
        ASSERT_TRUE(click_and_answer(*h, kim, [](HWND box) { press(box, IDOK); })) << mode;
        EXPECT_EQ(control_.host_requests(h->device_id).size(), 1u) << mode;
    }
}

TEST_F(OperatorPanelTest, ABrokenListEmptiesTheCardsWithANotice) {
    auto h = start(small_roster());
    DevControl control;
    // Two entries share the id "a". A duplicate id makes the whole list invalid, unlike a single
    // bad entry, so the four operators shown before are dropped as well.
    control.call(Json{{"type", Json("dev.operators.push")},
                      {"payload", Json{{"operators", Json(Json::Elements{op("a", "A", "", "available"),
                                                                         op("a", "A2", "", "available")})}}}});
    ASSERT_TRUE(h->pump_until([&] { return h->app->operator_list.size() == 0; }));
    EXPECT_EQ(h->text_of(h->app->status_label), L"상담원 목록 정보를 확인하지 못했습니다. 새로고침해 주세요.");
    EXPECT_EQ(h->text_of(h->card(0)), L"검색 조건에 맞는 온라인 상담원이 없습니다.");

    // Single bad entries are skipped without a notice; the refresh button
    // asks the server again.
    control.call(Json{{"type", Json("dev.operators.push")},
                      {"payload", Json{{"operators", Json(Json::Elements{op("b", "B", "", "offline"),
                                                                         op("c", std::string(513, 'n'), "", "busy"),
                                                                         op("d", "D", "", "available")})}}}});
    ASSERT_TRUE(h->pump_until([&] { return h->app->operator_list.size() == 1; }));
    // A push does not replace the roster stored by start(), so asking again brings back its four
    // operators.
    SendMessageW(h->app->refresh_button, BM_CLICK, 0, 0);
    EXPECT_TRUE(h->pump_until([&] { return h->app->operator_list.size() == 4; }));
}

}  // namespace
