// The main window's controls, fonts, DPI helpers and painting.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "foundation/diagnostics_recorder.h"
#include "foundation/utilities.h"
#include "host/host_app.h"
#include "ui/host_window.h"
#include "ui/main_window_model.h"

namespace {

constexpr DWORD kMainWindowStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr wchar_t kFontFace[] = L"나눔스퀘어";
constexpr wchar_t kSearchCue[] = L"상담원 이름 또는 아이디 검색";
constexpr int kSearchLimit = 128;
constexpr int kTooltipWidth = 500;
// Icon resource 1 is the program icon, 2 the header mark.
constexpr int kProgramIcon = 1;
constexpr int kHeaderIcon = 2;

template <typename F>
F user32_function(const char* name) {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (!user32) return nullptr;
    // Through a generic function pointer: FARPROC's own type differs.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(user32, name)));
}

COLORREF colour(const Rgb& c) { return RGB(c.r, c.g, c.b); }

DWORD control_style(MainControl role) {
    switch (role) {
    case MainControl::title: return SS_CENTERIMAGE | SS_NOPREFIX;
    case MainControl::security_badge: return SS_RIGHT;
    case MainControl::pc_value:
    case MainControl::ticket_value: return SS_CENTER;
    case MainControl::list_heading: return SS_NOPREFIX;
    case MainControl::pager_text: return SS_CENTERIMAGE | SS_NOPREFIX | SS_CENTER;
    case MainControl::flow_hint: return SS_CENTERIMAGE | SS_NOPREFIX;
    case MainControl::search: return WS_TABSTOP | ES_AUTOHSCROLL;
    default: return 0;
    }
}

const wchar_t* class_name(ControlClass kind) {
    switch (kind) {
    case ControlClass::owner_button: return L"BUTTON";
    case ControlClass::edit: return L"EDIT";
    default: return L"STATIC";
    }
}

std::filesystem::path assets_folder() { return qor::executable_folder() / L"assets"; }

// Icons read from the fallback file live as long as the process: windows
// keep using them after WM_SETICON.
HICON fallback_icon(int size) {
    static qor::UniqueIcon small_icon, big_icon;
    qor::UniqueIcon& slot = size <= 16 ? small_icon : big_icon;
    if (!slot) {
        const std::wstring path = (assets_folder() / L"qorappicon.ico").wstring();
        slot.reset(static_cast<HICON>(LoadImageW(nullptr, path.c_str(), IMAGE_ICON, size, size, LR_LOADFROMFILE)));
    }
    return slot.get();
}

}  // namespace

const DpiFunctions& dpi_functions() {
    static const DpiFunctions functions = [] {
        DpiFunctions f;
        f.get_dpi_for_window = user32_function<decltype(f.get_dpi_for_window)>("GetDpiForWindow");
        f.get_dpi_for_system = user32_function<decltype(f.get_dpi_for_system)>("GetDpiForSystem");
        f.adjust_window_rect_ex_for_dpi =
            user32_function<decltype(f.adjust_window_rect_ex_for_dpi)>("AdjustWindowRectExForDpi");
        return f;
    }();
    return functions;
}

int system_dpi() {
    int dpi = 0;
    if (dpi_functions().get_dpi_for_system) {
        dpi = static_cast<int>(dpi_functions().get_dpi_for_system());
    } else {
        qor::WindowDc screen(nullptr);
        if (screen) dpi = GetDeviceCaps(screen.get(), LOGPIXELSX);
    }
    return dpi >= 1 ? dpi : 96;
}

int window_dpi(HWND window) {
    if (dpi_functions().get_dpi_for_window) {
        const int dpi = static_cast<int>(dpi_functions().get_dpi_for_window(window));
        return dpi >= 1 ? dpi : 96;
    }
    return system_dpi();
}

WindowFit main_window_size(const RECT& work, int dpi) {
    RECT frame{0, 0, 0, 0};
    const auto adjust = dpi_functions().adjust_window_rect_ex_for_dpi;
    const BOOL measured = adjust ? adjust(&frame, kMainWindowStyle, FALSE, 0, static_cast<UINT>(dpi))
                                 : AdjustWindowRectEx(&frame, kMainWindowStyle, FALSE, 0);
    if (!measured) throw std::runtime_error("원격지원 창 크기를 계산하지 못했습니다.");
    return fit_window_dpi(dpi, work.right - work.left, work.bottom - work.top, frame.right - frame.left,
                          frame.bottom - frame.top);
}

int load_private_fonts() {
    const std::filesystem::path folder = assets_folder() / L"fonts";
    int loaded = 0;
    for (const wchar_t* name : {L"NanumSquareR.ttf", L"NanumSquareB.ttf", L"NanumSquareEB.ttf"}) {
        const std::wstring path = (folder / name).wstring();
        if (AddFontResourceExW(path.c_str(), FR_PRIVATE, nullptr) > 0) ++loaded;
    }
    return loaded;
}

void set_window_icons(HWND window) {
    const HINSTANCE module = GetModuleHandleW(nullptr);
    for (const auto& [size, which] : {std::pair{32, ICON_BIG}, std::pair{16, ICON_SMALL}}) {
        HICON icon = static_cast<HICON>(
            LoadImageW(module, MAKEINTRESOURCEW(kProgramIcon), IMAGE_ICON, size, size, LR_SHARED));
        if (!icon) icon = fallback_icon(size);
        if (icon) SendMessageW(window, WM_SETICON, which, reinterpret_cast<LPARAM>(icon));
    }
}

void select_font_tree(HWND window, HFONT font) {
    if (!window) return;
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    EnumChildWindows(
        window,
        [](HWND child, LPARAM f) -> BOOL {
            SendMessageW(child, WM_SETFONT, static_cast<WPARAM>(f), TRUE);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(font));
}

std::wstring get_window_text(HWND window) {
    const int length = GetWindowTextLengthW(window);
    if (length <= 0) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::clamp(copied, 0, length)));
    return text;
}

int HostWindowThread::dpi_scale(int value) { return MulDiv(value, static_cast<int>(host().dpi), 96); }

qor::UniqueFont HostWindowThread::create_ui_font(int points, int weight) {
    const int height = -std::max(1, MulDiv(points, static_cast<int>(host().dpi), 72));
    return qor::UniqueFont(CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, HANGUL_CHARSET, OUT_DEFAULT_PRECIS,
                                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, FF_SWISS, kFontFace));
}

void HostWindowThread::create_main_controls(HINSTANCE instance) {
    HostApp& app = host();
    app.background_brush.reset(CreateSolidBrush(RGB(242, 246, 252)));
    app.white_brush.reset(CreateSolidBrush(RGB(255, 255, 255)));
    app.status_brush.reset(CreateSolidBrush(RGB(232, 241, 255)));
    app.ui_fonts.number = create_ui_font(20, FW_BOLD);

    const bool uploader = app.recorder && app.recorder->has_uploader();
    HWND* buttons_with_button_font[6] = {&app.copy_button,     &app.reconnect_button,     &app.end_support_button,
                                         &app.chat_button,     &app.file_transfer_button, &app.cancel_request_button};
    int card = 0;
    for (const ControlSpec& spec : main_window_controls(app.resume_mode.load(), uploader)) {
        DWORD style = WS_CHILD | control_style(spec.role);
        if (!spec.hidden) style |= WS_VISIBLE;
        if (spec.disabled) style |= WS_DISABLED;
        if (spec.kind == ControlClass::owner_button) style |= BS_OWNERDRAW | WS_TABSTOP;
        const DWORD ex_style = spec.kind == ControlClass::edit ? WS_EX_CLIENTEDGE : 0;
        HWND control = CreateWindowExW(ex_style, class_name(spec.kind), spec.text.c_str(), style,
                                       dpi_scale(spec.place.left), dpi_scale(spec.place.top),
                                       dpi_scale(spec.place.width()), dpi_scale(spec.place.height()), app.main_window,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(spec.id)), instance, nullptr);
        switch (spec.role) {
        case MainControl::title: app.title_label = control; break;
        case MainControl::security_badge: app.tls_note_caption = control; break;
        case MainControl::intro: app.intro_label = control; break;
        case MainControl::pc_caption: app.pc_number_caption = control; break;
        case MainControl::pc_value: app.pc_number_label = control; break;
        case MainControl::ticket_caption: app.ticket_caption = control; break;
        case MainControl::ticket_value: app.ticket_label = control; break;
        case MainControl::list_heading: app.operator_list_caption = control; break;
        case MainControl::refresh: app.refresh_button = control; break;
        case MainControl::search: app.search_box = control; break;
        case MainControl::pager_text: app.result_label = control; break;
        case MainControl::previous_page: app.previous_page_button = control; break;
        case MainControl::next_page: app.next_page_button = control; break;
        case MainControl::card:
            if (card < command_id::card_count) app.card_windows[static_cast<std::size_t>(card++)] = control;
            break;
        case MainControl::consent: app.consent_label = control; break;
        case MainControl::flow_hint: app.hint_caption = control; break;
        case MainControl::chat: app.chat_button = control; break;
        case MainControl::file_transfer: app.file_transfer_button = control; break;
        case MainControl::cancel_request: app.cancel_request_button = control; break;
        case MainControl::status_line: app.status_label = control; break;
        case MainControl::copy: app.copy_button = control; break;
        case MainControl::reconnect: app.reconnect_button = control; break;
        case MainControl::end_support: app.end_support_button = control; break;
        case MainControl::error_report: app.report_button = control; break;
        case MainControl::admin_setup: app.setup_button = control; break;
        }
        if (control && spec.role == MainControl::search) {
            SendMessageW(control, EM_LIMITTEXT, kSearchLimit, 0);
            SendMessageW(control, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(kSearchCue));
        }
        if (control && !spec.tooltip.empty()) {
            if (!app.tooltip_window) {
                app.tooltip_window = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                                     WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                                     CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, app.main_window,
                                                     nullptr, instance, nullptr);
                if (app.tooltip_window) {
                    SendMessageW(app.tooltip_window, TTM_SETMAXTIPWIDTH, 0, dpi_scale(kTooltipWidth));
                }
            }
            if (app.tooltip_window) {
                TTTOOLINFOW tool{};
                tool.cbSize = sizeof tool;
                tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
                tool.hwnd = app.main_window;
                tool.uId = reinterpret_cast<UINT_PTR>(control);
                tool.lpszText = const_cast<wchar_t*>(spec.tooltip.c_str());
                SendMessageW(app.tooltip_window, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
            }
            if (spec.role == MainControl::card) app.card_tooltips[static_cast<std::size_t>(card - 1)] = spec.tooltip;
        }
    }

    select_font_tree(app.main_window, app.ui_fonts.main.get());
    if (app.title_label) SendMessageW(app.title_label, WM_SETFONT, reinterpret_cast<WPARAM>(app.ui_fonts.bold.get()), TRUE);
    for (HWND value : {app.pc_number_label, app.ticket_label}) {
        if (value) SendMessageW(value, WM_SETFONT, reinterpret_cast<WPARAM>(app.ui_fonts.number.get()), TRUE);
    }
    for (HWND* button : buttons_with_button_font) {
        if (*button) SendMessageW(*button, WM_SETFONT, reinterpret_cast<WPARAM>(app.ui_fonts.button.get()), TRUE);
    }
}

void HostWindowThread::paint_main_window(HDC target) {
    HostApp& app = host();
    PAINTSTRUCT paint{};
    HDC dc = target;
    if (!dc) dc = BeginPaint(app.main_window, &paint);
    if (!dc) return;
    struct EndPaintGuard {
        HWND window;
        PAINTSTRUCT* paint;
        bool active;
        ~EndPaintGuard() {
            if (active) EndPaint(window, paint);
        }
    } end_paint{app.main_window, &paint, target == nullptr};

    RECT client{};
    GetClientRect(app.main_window, &client);
    const int width = std::max<int>(1, client.right - client.left);
    const int height = std::max<int>(1, client.bottom - client.top);
    qor::UniqueDc memory(CreateCompatibleDC(dc));
    qor::UniqueBitmap bitmap(CreateCompatibleBitmap(dc, width, height));
    if (!memory || !bitmap) return;
    qor::SelectedObject selected_bitmap(memory.get(), bitmap.get());
    HDC m = memory.get();
    const auto s = [this](int v) { return dpi_scale(v); };

    const RECT all{0, 0, width, height};
    if (app.background_brush) {
        FillRect(m, &all, app.background_brush.get());
    } else {
        qor::UniqueBrush fallback(CreateSolidBrush(RGB(242, 246, 252)));
        FillRect(m, &all, fallback.get());
    }
    {
        qor::UniqueBrush accent(CreateSolidBrush(RGB(35, 105, 220)));
        const RECT bar{0, 0, width, s(4)};
        FillRect(m, &bar, accent.get());
    }

    const HeaderLayout header = header_layout(static_cast<int>(app.dpi));
    const int icon_size = header.icon.width();
    if (HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kHeaderIcon), IMAGE_ICON,
                                                   icon_size, icon_size, LR_SHARED))) {
        DrawIconEx(m, header.icon.left, header.icon.top, icon, icon_size, header.icon.height(), 0, nullptr, DI_NORMAL);
    }

    {
        qor::UniqueGdiObject<HPEN> pen(CreatePen(PS_SOLID, 1, RGB(219, 227, 240)));
        qor::SelectedObject selected_pen(m, pen.get());
        MoveToEx(m, s(28), s(91), nullptr);
        LineTo(m, width - s(28), s(91));
    }
    {
        qor::UniqueGdiObject<HPEN> pen(CreatePen(PS_SOLID, 1, RGB(214, 224, 240)));
        qor::UniqueBrush white(CreateSolidBrush(RGB(255, 255, 255)));
        qor::UniqueBrush status(CreateSolidBrush(RGB(232, 241, 255)));
        qor::SelectedObject selected_pen(m, pen.get());
        {
            qor::SelectedObject selected_brush(m, white.get());
            RoundRect(m, s(28), s(102), s(456), s(174), s(18), s(18));
            RoundRect(m, s(466), s(102), s(892), s(174), s(18), s(18));
        }
        qor::SelectedObject selected_brush(m, status.get());
        RoundRect(m, s(28), s(574), s(892), s(623), s(16), s(16));
    }
    {
        qor::UniqueBrush dot(CreateSolidBrush(colour(status_dot_colour(app.session_live.load(), app.blink))));
        qor::SelectedObject selected_brush(m, dot.get());
        qor::SelectedObject no_outline(m, GetStockObject(NULL_PEN));
        Ellipse(m, s(42), s(594), s(52), s(604));
    }

    BitBlt(dc, 0, 0, width, height, m, 0, 0, SRCCOPY);
}

bool HostWindowThread::draw_item(const DRAWITEMSTRUCT& item) {
    if (item.CtlType != ODT_BUTTON) return false;
    HostApp& app = host();
    const int id = static_cast<int>(item.CtlID);
    if (id >= command_id::first_card && id < command_id::first_card + command_id::card_count) {
        return app.operator_panel().draw_operator_card(item);
    }

    const bool disabled = (item.itemState & ODS_DISABLED) != 0;
    const bool pressed = (item.itemState & ODS_SELECTED) != 0;
    const ButtonPalette palette = button_palette(id, disabled, pressed);
    wchar_t caption[longest_button_caption + 1] = {};
    GetWindowTextW(item.hwndItem, caption, static_cast<int>(longest_button_caption + 1));

    HDC dc = item.hDC;
    const int saved = SaveDC(dc);
    {
        qor::UniqueBrush fill(CreateSolidBrush(colour(palette.fill)));
        qor::UniqueGdiObject<HPEN> border(CreatePen(PS_SOLID, 1, colour(palette.border)));
        qor::SelectedObject selected_brush(dc, fill.get());
        qor::SelectedObject selected_pen(dc, border.get());
        const RECT& r = item.rcItem;
        RoundRect(dc, r.left, r.top, r.right, r.bottom, 12, 12);
    }
    if (HFONT font = app.ui_fonts.button.get()) SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, colour(palette.text));
    RECT text = item.rcItem;
    if (pressed && !disabled) OffsetRect(&text, 0, 1);
    DrawTextW(dc, caption, -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    if (item.itemState & ODS_FOCUS) {
        RECT focus = item.rcItem;
        InflateRect(&focus, -4, -4);
        DrawFocusRect(dc, &focus);
    }
    RestoreDC(dc, saved);
    return true;
}
