// The customer's first screen: the header at four DPI settings, the search
// box, the sample card grid, and the one request that a confirmed card click
// sends; with a snapshot path the window is then written as a bitmap.
#include <windows.h>

#include <mutex>

#include "host/host_app.h"
#include "selftest/hook_scope.h"
#include "selftest/layout_self_checks.h"
#include "selftest/window_self_tests.h"
#include "ui/operator_list_win.h"
#include "ui/window_geometry.h"

namespace selftest {
namespace {

constexpr int kHeaderIconResource = 2;

BOOL CALLBACK count_edit_children(HWND window, LPARAM counter) {
    wchar_t name[32] = {};
    if (GetClassNameW(window, name, 32) > 0 && lstrcmpiW(name, L"EDIT") == 0) ++*reinterpret_cast<int*>(counter);
    return TRUE;
}

bool same_rect(const RECT& r, const PixelRect& p) {
    return r.left == p.left && r.top == p.top && r.right == p.right && r.bottom == p.bottom;
}

// The icon box is square, shares the title's top and bottom and ends left
// of it; the title fits in the header font at that DPI; the header icon
// loads at the box's size.
bool header_fits(HDC dc, int dpi) {
    const HeaderLayout header = header_layout(dpi);
    const PixelRect& icon = header.icon;
    const PixelRect& title = header.title;
    if (icon.width() != icon.height() || icon.top != title.top || icon.bottom != title.bottom || icon.right > title.left) {
        return false;
    }
    qor::UniqueFont font(CreateFontW(-MulDiv(18, dpi, 72), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, HANGUL_CHARSET,
                                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, FF_SWISS,
                                     L"나눔스퀘어"));
    if (!font) return false;
    HGDIOBJ old = SelectObject(dc, font.get());
    const std::wstring_view text = L"벨노르 원격지원";
    SIZE extent{};
    TEXTMETRICW metrics{};
    const bool measured = GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &extent) &&
                          GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    if (!measured || extent.cx > title.width() || metrics.tmHeight > title.height()) return false;
    return LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kHeaderIconResource), IMAGE_ICON, icon.width(),
                      icon.width(), LR_SHARED) != nullptr;
}

bool has_exactly(const qor::Json& message, std::initializer_list<std::string_view> keys) {
    if (!message.is_object() || message.as_object().size() != keys.size()) return false;
    for (std::string_view key : keys) {
        if (!message.contains(key)) return false;
    }
    return true;
}

}  // namespace

bool is_host_request_for(const qor::Json& message, std::string_view operator_id) {
    return has_exactly(message, {"type", "operatorId", "consent"}) &&
           message.get("type").string_or("") == "host.request" &&
           message.get("operatorId").string_or("") == operator_id && message.get("consent").is_bool() &&
           message.get("consent").bool_or(false);
}

std::uint32_t pc_request_smoke_test(HostApp& app, std::wstring_view snapshot_path) {
    if (!app.self_test || app.server_connection() || app.session_live.load() || IsWindowVisible(app.main_window) ||
        !window_scale_self_check()) {
        return 440;
    }
    struct MemoryDc {
        HDC dc = CreateCompatibleDC(nullptr);
        ~MemoryDc() {
            if (dc) DeleteDC(dc);
        }
    } memory;
    if (!memory.dc) return 441;
    bool headers = true;
    for (const int dpi : {96, 120, 144, 192}) headers = header_fits(memory.dc, dpi) && headers;
    if (!headers) return 442;

    const HeaderLayout header = header_layout(static_cast<int>(app.dpi));
    if (!app.title_label || !same_rect(client_rect_of(app, app.title_label), header.title) ||
        !(GetWindowLongPtrW(app.title_label, GWL_STYLE) & SS_CENTERIMAGE)) {
        return 443;
    }
    int edits = 0;
    EnumChildWindows(app.main_window, &count_edit_children, reinterpret_cast<LPARAM>(&edits));
    if (edits != 1 || !app.search_box) return 444;

    load_operator_fixture(app);
    accept_registration_for_test(app);
    {
        std::lock_guard lock(app.registration_mutex);
        app.pc_number = "123-456";
        app.ticket.clear();
    }
    RECT client{};
    GetClientRect(app.main_window, &client);
    for (HWND card : app.card_windows) {
        const RECT r = client_rect_of(app, card);
        if (!shown_in_parent(card) || r.left < 0 || r.right > client.right || r.bottom > app.dpi_scale(478)) return 445;
    }
    const qor::Json* selected = app.operator_list.selected_entry();
    if (app.operator_list.slot_count() != 10 || !selected || operator_pending(app) || !app.workers_stop.load()) {
        return 446;
    }
    const std::string selected_id = selected->get("id").string_or("");

    qor::Json captured;
    {
        HookScope hooks(app.send_hook, app.prompt_hook);
        app.send_hook = [&captured](const qor::Json& message) {
            captured = message;
            return true;
        };
        app.prompt_hook = [](const qor::host::confirmation::Prompt&, const std::wstring&, unsigned) { return IDOK; };
        click_card(app, 0);
    }
    if (!is_host_request_for(captured, selected_id) || !operator_pending(app) || app.session_live.load() ||
        !app.workers_stop.load() || screen_worker_running(app)) {
        return 447;
    }
    {
        std::lock_guard lock(app.registration_mutex);
        if (app.pc_number != "123-456") return 448;
    }
    if (get_window_text(app.pc_number_label) != L"123-456") return 449;

    app.clear_support_binding();
    load_operator_fixture(app);
    if (!snapshot_path.empty() && !save_window_bitmap(app, snapshot_path)) return 450;
    return 0;
}

}  // namespace selftest
