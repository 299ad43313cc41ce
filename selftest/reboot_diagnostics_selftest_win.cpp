// What the customer is shown about reboot and resume: resume failure boxes
// owned by the main window and without an owner, whose texts never repeat a
// private detail of an unknown code, and the status menu's two diagnostics
// actions, which never run during a shut-down or a local confirmation.
#include <windows.h>

#include <string>
#include <string_view>

#include "host/host_app.h"
#include "reboot/reboot_services.h"
#include "reboot/resume_failure.h"
#include "selftest/hook_scope.h"
#include "selftest/selftest_entries.h"
#include "selftest/window_self_tests.h"

namespace {

constexpr UINT kBoxStyle = MB_ICONWARNING | MB_SETFOREGROUND;

std::wstring box_title() { return std::wstring(L"벨노르 원격지원 ") + host_version_text; }

bool keeps_private_detail_out(std::wstring_view text) {
    return text.find(L"synthetic") == std::wstring_view::npos && text.find(L"C:\\") == std::wstring_view::npos;
}

// One box of `code` with `error`: owner, title, style and the text of the code.
bool is_failure_box(HWND owner, HWND expected_owner, const wchar_t* text, const wchar_t* title, UINT style,
                    std::string_view code, std::uint32_t error) {
    return owner == expected_owner && text && title && box_title() == title && style == kBoxStyle &&
           qor::host::reboot::resume_failure_text(code, error) == text && keeps_private_detail_out(text);
}

void open_status_menu(HostApp& app) {
    SendMessageW(app.main_window, WM_COMMAND, MAKEWPARAM(command_id::error_report, BN_CLICKED), 0);
}

}  // namespace

namespace selftest {

std::uint32_t reboot_diagnostics_ui_smoke_test(HostApp& app) {
    if (!app.self_test || IsWindowVisible(app.main_window) || app.server_connection() || app.reboot_resume_supported ||
        app.resume_mode.load()) {
        return 1000;
    }
    static constexpr std::string_view kCodes[] = {
        "resume_runtime_untrusted", "resume_user_unverified",   "resume_service_unavailable",
        "resume_service_untrusted", "resume_permit_invalid",    "resume_ack_failed",
        "resume_service_pin_failed", "resume_window_failed",
        "untrusted-private-value-C:\\synthetic\\account--argument",
    };
    int boxes = 0;
    bool boxes_right = true;
    for (const std::string_view code : kCodes) {
        const qor::host::reboot::MessageBoxHook hook = [&](HWND owner, const wchar_t* text, const wchar_t* title,
                                                           UINT style) {
            ++boxes;
            boxes_right = boxes_right && is_failure_box(owner, app.main_window, text, title, style, code, 5) &&
                          std::wstring_view(text).find(L"오류 번호(API 또는 검증 결과): 5") != std::wstring_view::npos;
            return IDOK;
        };
        if (qor::host::reboot::show_resume_failure(code, 5, app.main_window, &hook) != 5) return 1001;
    }
    if (!boxes_right || boxes != 9 || IsWindowVisible(app.main_window) || app.server_connection()) return 1002;

    HookScope hooks(app.diagnostics_menu_hook, app.diagnostics_open_hook);
    int menus = 0;
    int reports = 0;
    int viewers = 0;
    int choice = 0;
    bool opens_right = true;
    app.diagnostics_menu_hook = [&] {
        ++menus;
        return choice;
    };
    app.diagnostics_open_hook = [&](bool viewer) {
        opens_right = opens_right && app.status_menu_open && app.local_confirmation.load();
        ++(viewer ? viewers : reports);
        // A second command while the chosen action runs shows no menu.
        open_status_menu(app);
    };
    struct Step {
        int choice;
        int menus, reports, viewers;
        std::uint32_t code;
    };
    for (const Step& step : {Step{0, 1, 0, 0, 1004}, Step{4101, 2, 1, 0, 1005}, Step{4102, 3, 1, 1, 1006},
                             Step{-1, 4, 1, 1, 1007}}) {
        choice = step.choice;
        open_status_menu(app);
        if (menus != step.menus || reports != step.reports || viewers != step.viewers) return step.code;
    }
    app.shutting_down = true;
    open_status_menu(app);
    app.shutting_down = false;
    if (menus != 4) return 1008;
    app.local_confirmation = true;
    open_status_menu(app);
    app.local_confirmation = false;
    if (menus != 4) return 1009;
    if (!opens_right || app.status_menu_open || app.local_confirmation.load() || app.server_connection() ||
        IsWindowVisible(app.main_window)) {
        return 1010;
    }

    app.diagnostics_menu_hook = nullptr;
    app.diagnostics_open_hook = nullptr;
    wchar_t title[96] = {};
    GetWindowTextW(app.main_window, title, 96);
    if (std::wstring(L"벨노르 원격지원 v") + host_version_text != title) return 1003;
    return 0;
}

}  // namespace selftest

std::uint32_t resume_failure209_ui_test() {
    static constexpr std::string_view kCodes[] = {
        "resume_runtime_location", "resume_installation_protection", "resume_runtime_identifier",
        "resume_root_open",        "resume_root_protection",         "resume_origin_open",
        "resume_origin_size",      "resume_origin_read",             "resume_origin_protection",
        "resume_origin_record",    "resume_user_token",              "resume_service_process",
        "private-path-C:\\synthetic\\sid--nonce",
    };
    static constexpr std::uint32_t kErrors[] = {0, 2, 5, 6, 32, 1314};
    int boxes = 0;
    for (const std::string_view code : kCodes) {
        for (const std::uint32_t error : kErrors) {
            bool approved = false;
            const qor::host::reboot::MessageBoxHook hook = [&](HWND owner, const wchar_t* text, const wchar_t* title,
                                                               UINT style) {
                ++boxes;
                approved = is_failure_box(owner, nullptr, text, title, style, code, error);
                return IDOK;
            };
            const std::uint32_t shown = qor::host::reboot::show_resume_failure(code, error, nullptr, &hook);
            if (shown != (error == 0 ? 13u : error) || !approved) return 2091;
        }
    }
    return boxes == 78 ? 0 : 2092;
}
