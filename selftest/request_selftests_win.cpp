// The support request from the operator list: the confirmation text and box,
// search and paging with 100 operators, the click confirmation against
// every change that may happen while the question is open, and what the
// customer sees around registration, the PC number and the ticket.
#include <windows.h>

#include <mutex>
#include <vector>

#include "host/credential_rule.h"
#include "host/host_app.h"
#include "selftest/hook_scope.h"
#include "selftest/window_self_tests.h"
#include "ui/operator_list_win.h"
#include "ui/support_request.h"

namespace selftest {
namespace {

using qor::Json;
using qor::host::confirmation::Prompt;
using PromptHook = std::function<int(const Prompt&, const std::wstring&, unsigned)>;

bool has_member_count(const Json& message, std::size_t n) {
    return message.is_object() && message.as_object().size() == n;
}

std::string slot_id(HostApp& app, std::size_t slot) {
    const Json* entry = app.operator_list.slot(slot);
    return entry ? entry->get("id").string_or("") : std::string();
}

std::string selected_id(HostApp& app) {
    const Json* entry = app.operator_list.selected_entry();
    return entry ? entry->get("id").string_or("") : std::string();
}

bool confirmed_customer_request(HostApp& app) {
    std::lock_guard lock(app.binding_mutex);
    return app.binding.bound && app.binding.customer_request;
}

void set_search_text(HostApp& app, const wchar_t* text) {
    SendMessageW(app.search_box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

bool contains(std::wstring_view text, std::wstring_view part) { return text.find(part) != std::wstring_view::npos; }

bool enabled(HWND window) { return window && IsWindowEnabled(window); }

// The request question's wording for operator `name`.
bool prompt_text_follows_rules(const std::wstring& text, const std::wstring& name) {
    if (text != support_request_prompt_text(name)) return false;
    if (text.rfind(name + L" 상담원에게 지원을 요청할까요?", 0) != 0) return false;
    if (text.size() > name.size() + 180) return false;
    std::size_t line_feeds = 0;
    for (wchar_t c : text) line_feeds += c == L'\n';
    if (line_feeds != 4) return false;
    for (const wchar_t* part : {L"화면 공유·키보드/마우스 제어·채팅·직접 파일 자동 수신", L"요청 시 즉시 재부팅",
                                L"15분 내 같은 계정 로그인", L"같은 상담원에게 1회 재연결", L"작업을 저장",
                                L"언제든 지원 종료·전송 취소"}) {
        if (!contains(text, part)) return false;
    }
    return !contains(text, L"30초");
}

bool is_ok_cancel_with_cancel_default(unsigned style) {
    return (style & 0xF) == MB_OKCANCEL && ((style >> 8) & 0xF) == 1;
}

PromptHook answer_always(int answer) {
    return [answer](const Prompt&, const std::wstring&, unsigned) { return answer; };
}

PromptHook answer_ok_only_for(std::string id) {
    return [id = std::move(id)](const Prompt& prompt, const std::wstring&, unsigned) {
        return prompt.selection.id == id ? IDOK : IDCANCEL;
    };
}

// A recording server send: every message handed to it, answered by send_ok.
struct SentMessages {
    std::vector<Json> messages;
    bool send_ok = false;

    std::function<bool(const Json&)> hook() {
        return [this](const Json& message) {
            messages.push_back(message);
            return send_ok;
        };
    }
    bool nothing(HostApp& app) const { return messages.empty() && !operator_pending(app); }
    // Nothing was sent and the customer was told why: the confirmation gate
    // itself refused the answered OK, not a later check of the send.
    bool refused_after_ok(HostApp& app) const {
        return nothing(app) &&
               get_window_text(app.status_label) ==
                   L"상담원 또는 연결 상태가 변경되어 요청하지 않았습니다. 상담원을 다시 클릭해 주세요.";
    }
    bool one_request_for(std::string_view id) const {
        return messages.size() == 1 && messages[0].get("operatorId").string_or("") == id;
    }
};

}  // namespace

std::uint32_t request212_ui_smoke_test(HostApp& app) {
    if (!app.self_test || IsWindowVisible(app.main_window) || !no_network_machinery(app) ||
        app.reboot_resume_supported || app.resume_mode.load()) {
        return 2600;
    }
    SentMessages sent;
    std::vector<std::wstring> prompt_texts;
    bool text_ok = true;
    bool box_ok = true;
    HookScope hooks(app.send_hook, app.prompt_hook);
    ScopeExit clean_up([&app] {
        {
            std::lock_guard lock(app.binding_mutex);
            app.binding.clear();
        }
        app.session_live = false;
        app.session_serial = 0;
    });

    if (accept_registration_for_test(app) == 0) return 2601;
    std::string long_name;
    for (int i = 0; i < 30; ++i) long_name += "\xED\x95\x9C";  // U+D55C
    long_name += "상담";
    app.apply_operator_list(fixture_operator_list({fixture_operator("request212-a", sample_name(0), "request212-user", "available"),
                                                   fixture_operator("request212-b", sample_name(1), "request212-user", "available"),
                                                   fixture_operator("request212-long", long_name, "request212-user", "available")}));
    sent.send_ok = true;
    app.send_hook = sent.hook();
    app.prompt_hook = [&](const Prompt& prompt, const std::wstring& text, unsigned style) {
        prompt_texts.push_back(text);
        if (text_ok) text_ok = prompt_text_follows_rules(text, qor::utf8_to_utf16(prompt.selection.name));
        if (box_ok) {
            box_ok = app.operator_panel().request_gate.armed() && !enabled(app.search_box) &&
                     is_ok_cancel_with_cancel_default(style);
        }
        return IDCANCEL;
    };
    for (int card = 0; card < 3; ++card) app.operator_panel().on_operator_click(card);
    if (!text_ok || !box_ok || prompt_texts.size() != 3 || !sent.nothing(app) || confirmed_customer_request(app) ||
        app.operator_panel().request_gate.armed()) {
        return 2602;
    }

    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = 504;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0)) return 2603;
    struct MemoryDc {
        HDC dc = CreateCompatibleDC(nullptr);
        ~MemoryDc() {
            if (dc) DeleteDC(dc);
        }
    } memory;
    if (!memory.dc) return 2604;
    const int system = std::max(1, system_dpi());
    for (const int dpi : {96, 144, 192}) {
        LOGFONTW face = metrics.lfMessageFont;
        face.lfHeight = face.lfHeight == 0 ? -MulDiv(9, dpi, 72) : MulDiv(face.lfHeight, dpi, system);
        qor::UniqueFont font(CreateFontIndirectW(&face));
        if (!font) return 2605;
        HGDIOBJ old = SelectObject(memory.dc, font.get());
        TEXTMETRICW text_metrics{};
        if (!old || !GetTextMetricsW(memory.dc, &text_metrics)) {
            if (old) SelectObject(memory.dc, old);
            return 2606;
        }
        const int box_width = MulDiv(600, dpi, 96);
        const int line_limit = 16 * (text_metrics.tmHeight + text_metrics.tmExternalLeading);
        bool fits = true;
        for (const std::wstring& text : prompt_texts) {
            RECT r{0, 0, box_width, 0};
            const int height = DrawTextW(memory.dc, text.c_str(), static_cast<int>(text.size()), &r,
                                         DT_WORDBREAK | DT_CALCRECT | DT_NOPREFIX);
            fits = fits && height > 0 && r.right >= 1 && r.right <= box_width && r.bottom >= 1 &&
                   r.bottom <= line_limit;
        }
        SelectObject(memory.dc, old);
        if (!fits) return 2607;
    }

    app.prompt_hook = answer_ok_only_for("request212-b");
    app.operator_panel().on_operator_click(1);
    if (!sent.one_request_for("request212-b") || !is_host_request_for(sent.messages[0], "request212-b") ||
        !operator_pending(app) || confirmed_customer_request(app) || app.session_live.load() ||
        !app.workers_stop.load() || !no_network_machinery(app) || IsWindowVisible(app.main_window)) {
        return 2608;
    }
    return 0;
}

std::uint32_t operator_search_smoke_test(HostApp& app) {
    if (!app.self_test || app.server_connection() || IsWindowVisible(app.main_window) || app.session_live.load()) {
        return 480;
    }
    std::string captured_id;
    HookScope hooks(app.send_hook, app.prompt_hook);

    Json::Elements operators;
    for (int n = 0; n < 100; ++n) {
        operators.push_back(fixture_operator("ui-" + std::to_string(n), std::string(sample_name(n)) + std::to_string(n),
                                             "Agent" + std::to_string(n), "available"));
    }
    accept_registration_for_test(app);
    app.apply_operator_list(fixture_operator_list(operators, 100));
    if (app.operator_list.page_count() != 10 || !enabled(app.search_box) || enabled(app.previous_page_button) ||
        !enabled(app.next_page_button) || operator_pending(app)) {
        return 481;
    }
    app.operator_panel().on_operator_click(0);
    if (selected_id(app).empty() || operator_pending(app)) return 482;

    set_search_text(app, L"aGeNt21");
    if (app.operator_list.matched() != 1 || !selected_id(app).empty() || operator_pending(app) ||
        enabled(app.next_page_button) || slot_id(app, 0) != "ui-21") {
        return 483;
    }
    set_search_text(app, L"");
    SendMessageW(app.main_window, WM_COMMAND, MAKEWPARAM(command_id::next_page, BN_CLICKED),
                 reinterpret_cast<LPARAM>(app.next_page_button));
    if (app.operator_list.page() != 1 || !enabled(app.previous_page_button) || !selected_id(app).empty() ||
        slot_id(app, 0) != "ui-10") {
        return 484;
    }
    SendMessageW(app.main_window, WM_COMMAND, MAKEWPARAM(command_id::first_card, BN_CLICKED), 0);
    if (selected_id(app).empty() || operator_pending(app)) return 485;

    Json::Elements reversed(operators.rbegin(), operators.rend());
    app.apply_operator_list(fixture_operator_list(reversed, 100));
    if (selected_id(app) != "ui-10" || slot_id(app, 0) != "ui-10") return 486;

    app.send_hook = [&captured_id](const Json& message) {
        captured_id = message.get("operatorId").string_or("");
        return true;
    };
    app.prompt_hook = answer_always(IDOK);
    SendMessageW(app.main_window, WM_COMMAND, MAKEWPARAM(command_id::first_card, BN_CLICKED), 0);
    app.send_hook = nullptr;
    app.prompt_hook = nullptr;
    if (captured_id != "ui-10" || !operator_pending(app) || enabled(app.search_box) ||
        enabled(app.previous_page_button) || enabled(app.next_page_button) || !app.workers_stop.load() ||
        screen_worker_running(app)) {
        return 487;
    }

    app.clear_support_binding();
    for (Json& entry : reversed) {
        if (entry.get("id").string_or("") == "ui-10") entry["state"] = "busy";
    }
    app.apply_operator_list(fixture_operator_list(reversed, 100));
    if (!selected_id(app).empty() || slot_id(app, 0) != "ui-10" || enabled(app.card_windows[0])) return 488;

    set_search_text(app, L"없는상담원");
    if (app.operator_list.matched() != 0 || operator_pending(app) || enabled(app.next_page_button) ||
        !contains(get_window_text(app.result_label), L"검색 결과 0명")) {
        return 489;
    }

    RECT client{};
    GetClientRect(app.main_window, &client);
    const auto inside_band = [&](HWND control, int top, int bottom) {
        const RECT r = client_rect_of(app, control);
        return control && r.left >= 0 && r.right <= client.right && r.top >= app.dpi_scale(top) &&
               r.bottom < app.dpi_scale(bottom);
    };
    for (HWND control : {app.search_box, app.result_label, app.previous_page_button, app.next_page_button}) {
        if (!inside_band(control, 205, 248)) return 490;
    }
    for (HWND card : app.card_windows) {
        if (!inside_band(card, 248, 478)) return 491;
    }
    return 0;
}

namespace {

Json click_operator(const char* id, std::string name, const char* state) {
    return fixture_operator(id, std::move(name), "fixture", state);
}

Json click_list(Json::Elements operators) { return fixture_operator_list(std::move(operators), 100); }

// What every step of the click confirmation starts from: the recording send,
// four operators (the first two available, then busy and away), the six
// changes of the first operator that must refuse an answered OK, and 41
// operators for search and paging.
struct ClickFixture {
    ClickFixture(HostApp& host, SentMessages& recorder) : app(host), sent(recorder) {
        for (int n = 0; n < 41; ++n) {
            paging.push_back(fixture_operator("page-" + std::to_string(n), "상담" + std::to_string(n),
                                              "agent" + std::to_string(n), "available"));
        }
        paging_list = click_list(paging);
    }

    Json a_with(const char* key, const char* value) const {
        Json changed = a;
        changed[key] = value;
        return changed;
    }

    // No binding, registered, the list l0 on its first page, nothing sent
    // and no prompt hook.
    void reset() {
        app.clear_support_binding();
        app.session_live = false;
        app.registered = true;
        app.shutting_down = false;
        app.prompt_hook = nullptr;
        sent.messages.clear();
        sent.send_ok = false;
        app.operator_list.set_search("");
        app.operator_list.set_page(0);
        app.operator_list.rebuild_view();
        app.deferred_operator_list.reset();
        app.operator_panel().load_operator_list(click_list({}));
        app.operator_panel().load_operator_list(l0);
        set_window_text(app.status_label, L"");
    }

    // A prompt hook that does `during` while the question is open, then
    // answers OK with sending allowed.
    void ok_after(std::function<void()> during) {
        app.prompt_hook = [this, during = std::move(during)](const Prompt&, const std::wstring&, unsigned) {
            during();
            sent.send_ok = true;
            return IDOK;
        };
    }

    HostApp& app;
    SentMessages& sent;
    const std::string name_a = sample_name(0);
    const Json a = click_operator("click-a", name_a, "available");
    const Json b = click_operator("click-b", sample_name(1), "available");
    const Json busy = click_operator("click-busy", "바쁜상담", "busy");
    const Json away = click_operator("click-away", "자리비움", "away");
    const Json l0 = click_list({a, b, busy, away});
    const Json changes[6] = {click_list({a_with("state", "busy"), b}),
                             click_list({a_with("state", "away"), b}),
                             click_list({b}),
                             click_list({a_with("name", "다른이름"), b}),
                             click_list({a_with("username", "changed-user"), b}),
                             click_list({click_operator("replacement", name_a, "available"), b})};
    Json::Elements paging;
    Json paging_list;
};

// The hint "상담원 클릭 → 확인 → 지원 요청" beside the cancel button, on its
// row, inside the window; no old request button; a registration accepted.
std::uint32_t check_click_hint(HostApp& app) {
    if (GetDlgItem(app.main_window, 106) || !app.hint_caption ||
        get_window_text(app.hint_caption) != L"상담원 클릭 → 확인 → 지원 요청" || accept_registration_for_test(app) == 0) {
        return 501;
    }
    const RECT label = client_rect_of(app, app.hint_caption);
    const RECT button = client_rect_of(app, app.cancel_request_button);
    RECT client{};
    GetClientRect(app.main_window, &client);
    if (!app.cancel_request_button || label.left < 0 || label.right >= button.left || label.top != button.top ||
        label.bottom != button.bottom || button.right > client.right || button.bottom >= app.dpi_scale(574)) {
        return 502;
    }
    return 0;
}

// The question names the clicked operator and locks the list while it is
// open; Cancel or no answer sends nothing; OK sends one request.
std::uint32_t check_question_and_answers(ClickFixture& f) {
    HostApp& app = f.app;
    bool verdict = false;
    app.prompt_hook = [&](const Prompt& prompt, const std::wstring& text, unsigned style) {
        verdict = prompt.selection.id == "click-a" && prompt.selection.name == f.name_a &&
                  contains(text, qor::utf8_to_utf16(f.name_a) + L" 상담원에게 지원을 요청할까요?") &&
                  contains(text, L"화면 공유·키보드/마우스 제어") && (style & 0xF) == MB_OKCANCEL &&
                  (style & 0xF00) == MB_DEFBUTTON2 && app.operator_panel().request_gate.armed() &&
                  !enabled(app.search_box) && !enabled(app.card_windows[0]);
        click_card(app, 1);
        SendMessageW(app.main_window, WM_COMMAND, MAKEWPARAM(106, BN_CLICKED), 0);
        f.sent.send_ok = true;
        return IDCANCEL;
    };
    app.apply_operator_list(f.l0);
    click_card(app, 0);
    if (!verdict || !f.sent.nothing(app) || app.operator_panel().request_gate.armed() ||
        !enabled(app.card_windows[0])) {
        return 503;
    }

    f.reset();
    app.prompt_hook = [&f](const Prompt&, const std::wstring&, unsigned) {
        f.sent.send_ok = true;
        return 0;
    };
    click_card(app, 0);
    if (!f.sent.nothing(app)) return 504;

    f.reset();
    f.ok_after([] {});
    click_card(app, 0);
    click_card(app, 1);
    if (f.sent.messages.size() != 1 || !is_host_request_for(f.sent.messages[0], "click-a") || !operator_pending(app) ||
        enabled(app.card_windows[0]) || enabled(app.search_box) || app.session_live.load() ||
        !app.workers_stop.load() || screen_worker_running(app)) {
        return 505;
    }
    return 0;
}

// While the question is open: a reordered list keeps the request; a change
// of the operator, a change undone, the search and page controls and a
// change of registration, binding or session refuse the answered OK.
std::uint32_t check_changes_while_open(ClickFixture& f) {
    HostApp& app = f.app;
    f.reset();
    f.ok_after([&] { app.apply_operator_list(click_list({f.b, f.a, f.away, f.busy})); });
    click_card(app, 0);
    if (!f.sent.one_request_for("click-a")) return 506;

    for (std::uint32_t k = 0; k < 6; ++k) {
        f.reset();
        f.ok_after([&, k] { app.apply_operator_list(f.changes[k]); });
        click_card(app, 0);
        if (!f.sent.refused_after_ok(app)) return 507 + k;
    }

    f.reset();
    f.ok_after([&] {
        app.apply_operator_list(f.changes[0]);
        app.apply_operator_list(f.l0);
    });
    click_card(app, 0);
    if (!f.sent.refused_after_ok(app)) return 513;

    for (const int control : {command_id::search, command_id::previous_page, command_id::next_page}) {
        f.reset();
        f.ok_after([&app, control] {
            const int notification = control == command_id::search ? EN_CHANGE : BN_CLICKED;
            SendMessageW(app.main_window, WM_COMMAND, MAKEWPARAM(control, notification),
                         reinterpret_cast<LPARAM>(GetDlgItem(app.main_window, control)));
        });
        click_card(app, 0);
        if (!f.sent.refused_after_ok(app)) return 514;
    }

    const std::pair<std::uint32_t, std::function<void()>> state_changes[] = {
        {515, [&app] { accept_registration_for_test(app); }},
        {516, [&app] { app.clear_support_binding(); }},
        {517, [&app] { app.session_live = true; }},
        {518, [&app] { app.registered = false; }},
    };
    for (const auto& [code, change] : state_changes) {
        f.reset();
        f.ok_after(change);
        click_card(app, 0);
        if (!f.sent.refused_after_ok(app)) return code;
    }
    return 0;
}

// Busy and away cards ask nothing; a deferred list that replaces the
// operator asks nothing; one that changes it while open refuses the OK.
std::uint32_t check_cards_that_ask_nothing(ClickFixture& f) {
    HostApp& app = f.app;
    f.reset();
    int prompts = 0;
    f.ok_after([&prompts] { ++prompts; });
    click_card(app, 2);
    click_card(app, 3);
    if (prompts != 0 || !f.sent.nothing(app)) return 519;

    f.reset();
    app.deferred_operator_list = click_list({click_operator("replacement", "대체상담원", "available"), f.b});
    click_card(app, 0);
    if (prompts != 0 || !f.sent.nothing(app)) return 520;

    f.reset();
    f.ok_after([&] { app.deferred_operator_list = f.changes[0]; });
    click_card(app, 0);
    if (!f.sent.refused_after_ok(app)) return 521;
    return 0;
}

// A card found by search (case ignored) and a card on the second page ask
// for their own operator.
std::uint32_t check_search_and_page_cards(ClickFixture& f) {
    HostApp& app = f.app;
    f.reset();
    app.operator_panel().load_operator_list(f.paging_list);
    set_search_text(app, L"AGENT21");
    if (app.operator_list.matched() != 1 || slot_id(app, 0) != "page-21") return 522;
    app.prompt_hook = [&f](const Prompt& prompt, const std::wstring&, unsigned) {
        f.sent.send_ok = true;
        return prompt.selection.id == "page-21" ? IDOK : IDCANCEL;
    };
    click_card(app, 0);
    if (!f.sent.one_request_for("page-21")) return 523;

    f.reset();
    set_search_text(app, L"");
    app.operator_panel().load_operator_list(f.paging_list);
    app.operator_panel().step_operator_page(true);
    if (app.operator_list.page() != 1 || slot_id(app, 0) != "page-10") return 524;
    app.prompt_hook = [&f](const Prompt& prompt, const std::wstring&, unsigned) {
        f.sent.send_ok = true;
        return prompt.selection.id == "page-10" ? IDOK : IDCANCEL;
    };
    click_card(app, 0);
    if (!f.sent.one_request_for("page-10")) return 525;
    return 0;
}

// The window closed while the question is open: nothing is sent and the
// host shuts down.
std::uint32_t check_close_while_open(ClickFixture& f) {
    HostApp& app = f.app;
    f.reset();
    f.ok_after([&app] { SendMessageW(app.main_window, WM_CLOSE, 0, 0); });
    click_card(app, 0);
    if (!f.sent.nothing(app) || (app.main_window && IsWindow(app.main_window)) || !app.shutting_down.load()) return 526;
    return 0;
}

}  // namespace

std::uint32_t operator_click_confirmation_smoke_test(HostApp& app) {
    if (!app.self_test || IsWindowVisible(app.main_window) || app.server_connection() || app.session_live.load()) {
        return 500;
    }
    SentMessages sent;
    HookScope hooks(app.send_hook, app.prompt_hook);
    ClickFixture fixture(app, sent);
    if (const std::uint32_t code = check_click_hint(app)) return code;
    app.send_hook = sent.hook();
    for (const auto step : {check_question_and_answers, check_changes_while_open, check_cards_that_ask_nothing,
                            check_search_and_page_cards, check_close_while_open}) {
        if (const std::uint32_t code = step(fixture)) return code;
    }
    return 0;
}

std::uint32_t connection_ux_smoke_test(HostApp& app) {
    int copies = 0;
    std::string copied;
    std::string captured_id;
    HookScope hooks(app.clipboard_hook, app.send_hook, app.prompt_hook);
    const auto keep_copies = [&](bool result) {
        app.clipboard_hook = [&copies, &copied, result](const std::string& text) {
            ++copies;
            copied = text;
            return result;
        };
    };

    keep_copies(true);
    app.copy_pc_number();
    if (copies != 0 || enabled(app.copy_button)) return 461;

    // A damaged stored value is reported and left as it is.
    {
        std::string cache;
        int generated = 0;
        int written = 0;
        const DeviceCredential result = check_credential_rule(
            cache, [] { return CredentialFileRead{CredentialFileRead::Status::read, std::string(64, 'Q')}; },
            [&generated] {
                ++generated;
                return std::string(64, 'a');
            },
            [&written](const std::string&) {
                ++written;
                return true;
            });
        if (result.status != DeviceCredentialStatus::unreadable || !result.value.empty() || generated != 0 ||
            written != 0) {
            return 462;
        }
    }

    const auto play_registration = [&app](std::uint64_t& generation) {
        generation = app.connection_gate.begin_generation();
        {
            std::lock_guard lock(app.binding_mutex);
            if (!app.connection_gate.reset_registration_and_binding(generation, app.binding) ||
                !app.connection_gate.record_register_sent(generation, true) ||
                !app.connection_gate.mark_registered(generation)) {
                return false;
            }
        }
        {
            std::lock_guard lock(app.registration_mutex);
            app.pc_number = "123-456";
            app.registration_generation = generation;
        }
        app.registered = true;
        return true;
    };
    const auto hand_event = [&app](UiEventKind kind, const wchar_t* text, std::uint64_t generation,
                                   std::uint64_t serial) {
        auto event = std::make_unique<UiEvent>();
        event->kind = static_cast<std::uint32_t>(kind);
        event->text = text;
        event->generation = generation;
        event->session_serial = serial;
        app.on_ui_event(std::move(event));
    };

    std::uint64_t g = 0;
    if (!play_registration(g)) return 463;
    hand_event(UiEventKind::registered, L"obsolete-payload", g, app.session_serial.load());
    if (get_window_text(app.pc_number_label) != L"123-456" || !enabled(app.copy_button)) return 464;

    const auto list_of = [](std::initializer_list<std::pair<const char*, const char*>> entries) {
        Json::Elements operators;
        for (const auto& [id, name] : entries) operators.push_back(fixture_operator(id, name, id, "available"));
        return fixture_operator_list(std::move(operators));
    };
    app.apply_operator_list(list_of({{"a", "A"}, {"b", "B"}}));
    app.operator_panel().on_operator_click(0);
    app.apply_operator_list(list_of({{"b", "B"}, {"a", "A-new"}}));
    if (selected_id(app) != "a" || operator_pending(app)) return 465;

    app.send_hook = [&captured_id](const Json& message) {
        captured_id = message.get("operatorId").string_or("");
        return has_member_count(message, 3) && message.get("consent").is_bool() && message.get("consent").bool_or(false);
    };
    app.prompt_hook = answer_always(IDOK);
    app.operator_panel().on_operator_click(0);
    if (captured_id != "a" || !operator_pending(app) || app.session_live.load() || !app.workers_stop.load()) return 466;

    const std::uint64_t n = app.session_serial.load();
    {
        std::lock_guard lock(app.binding_mutex);
        if (!app.connection_gate.bind_request(g, app.binding, "a", "old-request")) return 467;
    }
    {
        std::lock_guard lock(app.registration_mutex);
        app.ticket = "1042";
        app.ticket_serial = n;
    }
    app.copy_pc_number();
    if (copies != 1 || copied.size() < 7 || copied.find("123-456") == std::string::npos ||
        copied.find("1042") == std::string::npos) {
        return 468;
    }
    keep_copies(false);
    app.copy_pc_number();
    if (copies != 2 || !contains(get_window_text(app.status_label), L"복사하지 못했습니다")) return 469;

    app.cancel_support();
    if (app.registered.load() || operator_pending(app) || app.connection_gate.is_current(g)) return 470;
    {
        std::lock_guard lock(app.binding_mutex);
        if (app.connection_gate.bind_request(g, app.binding, "a", "old-request") ||
            app.connection_gate.bind_session(g, app.binding, "a", "old-request", "old-session")) {
            return 471;
        }
    }
    app.copy_pc_number();
    if (copies != 2) return 472;
    hand_event(UiEventKind::request_accepted, L"1042", g, n);
    if (get_window_text(app.ticket_label) == L"1042") return 473;

    std::uint64_t h = 0;
    if (!play_registration(h)) return 474;
    hand_event(UiEventKind::registered, L"ignored", h, app.session_serial.load());
    if (!selected_id(app).empty() || operator_pending(app)) return 475;

    app.apply_operator_list(list_of({{"a", "A"}}));
    app.operator_panel().on_operator_click(0);
    if (!operator_pending(app) || app.session_live.load() || !app.workers_stop.load()) return 476;
    // The old generation's acceptance once more, now that an operator is
    // pending and its serial is current: only its generation keeps it out.
    hand_event(UiEventKind::request_accepted, L"1042", g, app.session_serial.load());
    if (get_window_text(app.ticket_label) == L"1042") return 473;

    keep_copies(true);
    app.copy_pc_number();
    if (copies != 3 || copied.find("1042") != std::string::npos || copied.find("요청 전") == std::string::npos) {
        return 477;
    }

    app.clear_support_binding();
    app.registered = false;
    app.connection_gate.end_generation(h);
    return 0;
}

}  // namespace selftest
