// The customer's end-support confirmation of a live session: the task
// dialog's configuration and placement, that only "지원 종료" ends support,
// that requests during an open prompt open no second one, and that an end
// answered after the session changed underneath ends nothing.
#include <windows.h>
#include <commctrl.h>

#include <mutex>
#include <string>

#include "host/host_app.h"
#include "selftest/hook_scope.h"
#include "selftest/window_self_tests.h"

namespace selftest {
namespace {

constexpr int kContinue = 7;
constexpr int kEnd = 6;
const PixelRect kFixtureArea{-1920, -1080, 0, 0};
constexpr int kFixtureDpi = 144;

bool same_area(const PixelRect& a, const PixelRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool is_prompt_id(const std::string& id) {
    if (id.size() != 32) return false;
    for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool wide_equals(const wchar_t* text, std::wstring_view expected) { return text && expected == text; }

void clear_binding(HostApp& app) {
    std::lock_guard lock(app.binding_mutex);
    app.binding.clear();
}

bool session_live_and_bound(HostApp& app) {
    std::lock_guard lock(app.binding_mutex);
    return app.session_live.load() && app.binding.bound;
}

class EndSupportFixture {
public:
    explicit EndSupportFixture(HostApp& app) : app_(app) {}

    // A fresh live session "close208-session-n" of serial 208 + n.
    bool arm() {
        clear_binding(app_);
        app_.session_live = false;
        ++arms_;
        const std::string n = std::to_string(arms_);
        const std::string request = "close208-request-" + n;
        const std::string session = "close208-session-" + n;
        bool bound = false;
        {
            std::lock_guard lock(app_.binding_mutex);
            bound = app_.binding.begin_request("close208-operator", false) &&
                    app_.binding.bind_request("close208-operator", request) &&
                    app_.binding.bind_session("close208-operator", request, session) &&
                    app_.binding.confirm_session(session, request);
        }
        app_.session_serial = 208 + arms_;
        app_.connection_generation = 208;
        app_.session_live = bound;
        return bound;
    }

    // What every prompt of this test must look like.
    void check_prompt(const TASKDIALOGCONFIG& config, const HostWindowThread::OverlayArea& area) {
        ++prompts;
        if (!verdict) return;
        bool ok = app_.end_prompt_open && !app_.local_confirmation.load() && !IsWindowEnabled(app_.main_window) &&
                  app_.open_prompt_snapshot.has_value() && is_prompt_id(app_.end_prompt_id);
        ok = ok && config.cbSize == 160 && config.hwndParent == app_.support_indicator &&
             (config.dwFlags & TDF_ALLOW_DIALOG_CANCELLATION) && config.cButtons == 2 && config.pButtons &&
             config.pButtons[0].nButtonID == kContinue && wide_equals(config.pButtons[0].pszButtonText, L"계속 지원") &&
             config.pButtons[1].nButtonID == kEnd && wide_equals(config.pButtons[1].pszButtonText, L"지원 종료") &&
             config.nDefaultButton == kContinue &&
             wide_equals(config.pszMainInstruction, L"원격지원을 종료하시겠습니까?") &&
             wide_equals(config.pszContent,
                         L"종료하면 현재 상담원과의 연결이 끊어집니다. 확인하는 동안에는 상담원도 선택할 수 있으며 "
                         L"원격제어가 계속됩니다.") &&
             config.pfCallback == &end_prompt_callback;
        ok = ok && same_area(area.work, kFixtureArea) && area.dpi == kFixtureDpi;
        verdict = ok;
    }

    // Support ends from inside the prompt, before its state is cleared.
    void check_close() {
        ++closes;
        std::lock_guard lock(app_.binding_mutex);
        verdict = verdict && !app_.session_live.load() && app_.binding.operatorId.empty() && app_.end_prompt_open &&
                  !app_.local_confirmation.load();
    }

    int prompts = 0;
    int closes = 0;
    bool verdict = true;

private:
    HostApp& app_;
    std::uint64_t arms_ = 0;
};

void end_from_main_window(HostApp& app) {
    SendMessageW(app.main_window, WM_COMMAND, MAKEWPARAM(command_id::end_support, BN_CLICKED), 0);
}

void end_from_indicator(HostApp& app) {
    SendMessageW(app.support_indicator, WM_COMMAND, MAKEWPARAM(command_id::indicator_end, BN_CLICKED), 0);
}

bool prompt_closed(HostApp& app) { return !app.end_prompt_open && !app.local_confirmation.load(); }

}  // namespace

std::uint32_t host_close208_ui_smoke_test(HostApp& app) {
    if (!app.self_test || IsWindowVisible(app.main_window) || !app.support_indicator ||
        IsWindowVisible(app.support_indicator) || app.server_connection() || app.current_peer() ||
        screen_worker_running(app)) {
        return 1800;
    }
    EndSupportFixture fixture(app);
    HookScope hooks(app.task_dialog_hook, app.close_hook, app.overlay_area_hook);
    ScopeExit clean_up([&app] {
        clear_binding(app);
        app.session_live = false;
        app.local_confirmation = false;
        app.end_prompt_open = false;
        app.shutting_down = false;
        app.ending_for_reboot = false;
        app.session_serial = 0;
        app.connection_generation = 0;
        if (app.main_window) EnableWindow(app.main_window, TRUE);
    });

    app.overlay_area_hook = [](bool on_shared_monitor, int) {
        return HostWindowThread::OverlayArea{on_shared_monitor ? kFixtureArea : PixelRect{}, kFixtureDpi};
    };
    for (const int dpi : {96, 144, 192, 768}) {
        const RECT area{kFixtureArea.left, kFixtureArea.top, kFixtureArea.right, kFixtureArea.bottom};
        const std::optional<RECT> place = HostWindowThread::place_end_prompt(area, 640, 320, dpi);
        if (!place || place->left != -1280 || place->top != -700 || place->right != -640 || place->bottom != -380) {
            return 1801;
        }
    }

    app.close_hook = [&fixture] { fixture.check_close(); };
    const auto answer_with = [&](int answer) {
        app.task_dialog_hook = [&fixture, answer](const TASKDIALOGCONFIG& config,
                                                  const HostWindowThread::OverlayArea& area) {
            fixture.check_prompt(config, area);
            return answer;
        };
    };

    answer_with(kEnd);
    end_from_main_window(app);
    end_from_indicator(app);
    if (fixture.prompts != 0 || fixture.closes != 0 || app.local_confirmation.load()) return 1803;

    for (const int answer : {2, kContinue, 0, 1}) {
        if (!fixture.arm()) return 1804;
        answer_with(answer);
        const int before = fixture.prompts;
        if (answer == kContinue) {
            end_from_indicator(app);
        } else {
            end_from_main_window(app);
        }
        if (fixture.prompts != before + 1 || fixture.closes != 0 || !session_live_and_bound(app) ||
            !prompt_closed(app) || !IsWindowEnabled(app.main_window)) {
            return 1805;
        }
    }

    if (!fixture.arm()) return 1806;
    app.task_dialog_hook = [&](const TASKDIALOGCONFIG& config, const HostWindowThread::OverlayArea& area) {
        fixture.check_prompt(config, area);
        end_from_main_window(app);
        end_from_indicator(app);
        end_from_main_window(app);
        return kContinue;
    };
    int before = fixture.prompts;
    end_from_indicator(app);
    if (fixture.prompts != before + 1 || fixture.closes != 0 || !session_live_and_bound(app) || !prompt_closed(app)) {
        return 1807;
    }

    if (!fixture.arm()) return 1808;
    app.task_dialog_hook = [&](const TASKDIALOGCONFIG& config, const HostWindowThread::OverlayArea& area) {
        fixture.check_prompt(config, area);
        end_from_main_window(app);
        return kEnd;
    };
    before = fixture.prompts;
    end_from_main_window(app);
    end_from_main_window(app);
    end_from_indicator(app);
    bool operator_left = false;
    {
        std::lock_guard lock(app.binding_mutex);
        operator_left = app.binding.operatorId.empty();
    }
    if (fixture.prompts != before + 1 || fixture.closes != 1 || app.session_live.load() || !operator_left ||
        !prompt_closed(app)) {
        return 1809;
    }

    for (const int change : {0, 1, 2}) {
        if (!fixture.arm()) return 1810;
        app.task_dialog_hook = [&, change](const TASKDIALOGCONFIG& config, const HostWindowThread::OverlayArea& area) {
            fixture.check_prompt(config, area);
            if (change == 0) app.session_serial.fetch_add(1);
            if (change == 1) app.connection_generation.fetch_add(1);
            if (change == 2) {
                clear_binding(app);
                app.session_live = false;
            }
            return kEnd;
        };
        if (change == 1) {
            end_from_indicator(app);
        } else {
            end_from_main_window(app);
        }
        if (fixture.closes != 1 || !prompt_closed(app)) return 1811;
    }

    if (!fixture.verdict || app.server_connection() || app.current_peer() || screen_worker_running(app) ||
        IsWindowVisible(app.main_window) || IsWindowVisible(app.support_indicator)) {
        return 1812;
    }
    return 0;
}

}  // namespace selftest
