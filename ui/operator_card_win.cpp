#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstring>

#include "foundation/utilities.h"
#include "host/host_app.h"
#include "screen/still_image_win.h"
#include "ui/card_bitmap.h"
#include "ui/operator_card.h"
#include "ui/operator_grades.h"
#include "ui/operator_list_win.h"

namespace {

// A grade picture is a small PNG; anything larger is not ours.
constexpr DWORD kMaxPictureResourceBytes = 262144;
constexpr DWORD kPictureStride = card_picture_size * 4;

RECT to_rect(const CardRect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }

// A solid brush and pen for one card, deleted when the card is painted.
struct CardFrame {
    qor::UniqueBrush brush;
    qor::UniqueGdiObject<HPEN> pen;
};

HFONT font_or_default(HFONT font) {
    return font ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

void draw_line(HDC dc, HFONT font, COLORREF colour, const std::wstring& text, const CardRect& where, UINT align) {
    SelectObject(dc, font);
    SetTextColor(dc, colour);
    RECT r = to_rect(where);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
              align | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
}

std::wstring wide(std::string_view utf8) { return qor::utf8_to_utf16(utf8); }

}  // namespace

void CardBitmap::apply_pulse(unsigned new_phase) {
    if (!usable || new_phase == phase) return;
    // GDI may still be reading the DIB from an earlier AlphaBlend.
    GdiFlush();
    apply_pulse_band(pixels, base.data(), width, height, new_phase);
    phase = new_phase;
}

bool card_picture(CardBitmap& picture, int grade) {
    if (picture.load_attempted) return picture.usable;
    picture.load_attempted = true;
    if (grade < 1 || grade > 10) return false;

    const HMODULE module = GetModuleHandleW(nullptr);
    const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(grade_picture_resource_base + grade), RT_RCDATA);
    if (!found) return false;
    const DWORD size = SizeofResource(module, found);
    if (size < 1 || size > kMaxPictureResourceBytes) return false;
    const HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) return false;
    const std::vector<std::uint8_t> bytes(static_cast<const std::uint8_t*>(data),
                                          static_cast<const std::uint8_t*>(data) + size);

    int width = 0;
    int height = 0;
    qor::UniqueBitmap bitmap;
    try {
        bitmap = qor::decode_image_bitmap(bytes.data(), bytes.size(), width, height);
    } catch (...) {
        return false;
    }
    if (!bitmap || width != card_picture_size || height != card_picture_size) return false;
    DIBSECTION section{};
    if (GetObjectW(bitmap.get(), sizeof section, &section) != sizeof section || section.dsBm.bmBits == nullptr ||
        section.dsBm.bmWidthBytes != static_cast<LONG>(kPictureStride) || section.dsBm.bmBitsPixel != 32) {
        return false;
    }
    qor::UniqueDc dc(CreateCompatibleDC(nullptr));
    if (!dc) return false;
    const HGDIOBJ previous = SelectObject(dc.get(), bitmap.get());
    if (!previous || previous == HGDI_ERROR) return false;

    auto* pixels = static_cast<std::uint8_t*>(section.dsBm.bmBits);
    GdiFlush();
    premultiply_bgra(pixels, static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    picture.base.assign(pixels, pixels + card_picture_bytes);
    picture.pixels = pixels;
    picture.width = width;
    picture.height = height;
    picture.phase = 0;
    picture.dc = std::move(dc);
    picture.bitmap = std::move(bitmap);
    picture.previous = previous;
    picture.usable = true;
    return true;
}

void OperatorPanel::refresh_operator_cards() {
    if (app_.tooltip_window) SendMessageW(app_.tooltip_window, TTM_POP, 0, 0);
    const OperatorList& list = app_.operator_list;
    bool graded_shown = false;
    for (std::size_t i = 0; i < OperatorList::max_cards; ++i) {
        const qor::Json* entry = list.slot(i);
        const std::string* id = entry ? entry->get("id").string_ptr() : nullptr;
        const bool has_operator = id != nullptr && !id->empty();
        const int grade = has_operator ? list.grade_of(*id) : 0;
        if (grade > 0) graded_shown = true;
        std::wstring& caption = app_.card_tooltips[i];
        caption = wide(card_caption(has_operator ? entry : nullptr, grade, list.matched()));
        const HWND card = app_.card_windows[i];
        if (!card) continue;
        set_window_text(card, caption);
        if (app_.tooltip_window) {
            TOOLINFOW tool{};
            tool.cbSize = sizeof tool;
            tool.uFlags = TTF_IDISHWND;
            tool.hwnd = app_.main_window;
            tool.uId = reinterpret_cast<UINT_PTR>(card);
            tool.lpszText = caption.data();
            SendMessageW(app_.tooltip_window, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
        }
    }
    if (app_.main_window) {
        if (graded_shown && !app_.self_test) {
            SetTimer(app_.main_window, operator_picker::card_pulse_timer, operator_picker::card_pulse_interval_ms,
                     nullptr);
        } else {
            KillTimer(app_.main_window, operator_picker::card_pulse_timer);
            pulse_phase = 0;
        }
    }
    refresh_status_texts();
}

bool OperatorPanel::draw_operator_card(const DRAWITEMSTRUCT& item) {
    const int slot_index = static_cast<int>(item.CtlID) - operator_picker::first_card_command;
    if (item.CtlType != ODT_BUTTON || slot_index < 0 || slot_index >= static_cast<int>(OperatorList::max_cards)) {
        return false;
    }
    const OperatorList& list = app_.operator_list;
    const auto slot = static_cast<std::size_t>(slot_index);
    const qor::Json* entry = list.slot(slot);
    const std::string* id = entry ? entry->get("id").string_ptr() : nullptr;
    const bool has_operator = id != nullptr && !id->empty();
    const std::string state = has_operator ? entry->get("state").string_or("") : "offline";
    const bool selected = has_operator && list.is_selected(slot);
    const int grade = has_operator ? list.grade_of(*id) : 0;
    const unsigned dpi = app_.dpi ? app_.dpi : 96;
    const auto s = [dpi](int v) { return scale_for_dpi(v, dpi); };

    const HDC dc = item.hDC;
    const int saved = SaveDC(dc);
    {
        CardFrame frame;
        frame.brush.reset(CreateSolidBrush(selected       ? RGB(229, 239, 255)
                                           : has_operator ? RGB(255, 255, 255)
                                                          : RGB(235, 240, 248)));
        frame.pen.reset(selected ? CreatePen(PS_SOLID, s(2), RGB(35, 105, 220))
                                 : CreatePen(PS_SOLID, s(1), RGB(210, 220, 235)));
        SelectObject(dc, frame.brush.get());
        SelectObject(dc, frame.pen.get());
        const RECT& r = item.rcItem;
        RoundRect(dc, r.left, r.top, r.right, r.bottom, s(12), s(12));
        SetBkMode(dc, TRANSPARENT);

        const CardLayout layout = card_layout(CardRect{r.left, r.top, r.right, r.bottom}, dpi, has_operator, grade > 0);
        if (grade >= 1 && grade <= 10) {
            CardBitmap& picture = app_.card_bitmaps[static_cast<std::size_t>(grade - 1)];
            if (card_picture(picture, grade)) {
                picture.apply_pulse(pulse_phase);
                const RECT p = to_rect(layout.picture);
                const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
                AlphaBlend(dc, p.left, p.top, p.right - p.left, p.bottom - p.top, picture.dc.get(), 0, 0,
                           picture.width, picture.height, blend);
            }
        }
        const HFONT small = font_or_default(app_.small_font);
        if (has_operator) {
            draw_line(dc, small, RGB(70, 89, 117), wide(grade_labels(grade)), layout.grade_label, DT_LEFT);
            draw_line(dc, font_or_default(app_.card_bold_font), RGB(28, 48, 77), wide(entry->get("name").string_or("")),
                      layout.name, DT_CENTER);
        } else {
            draw_line(dc, font_or_default(app_.card_font), RGB(116, 132, 154), wide(empty_card_name(list.matched())),
                      layout.name, DT_CENTER);
        }
        const COLORREF state_colour = state == "available" ? RGB(15, 108, 83)
                                      : state == "busy"    ? RGB(149, 80, 15)
                                                           : RGB(104, 121, 143);
        draw_line(dc, small, state_colour, wide(card_state_text(state, selected)), layout.state, DT_CENTER);

        if ((item.itemState & ODS_FOCUS) && !(item.itemState & ODS_DISABLED)) {
            RECT focus = item.rcItem;
            InflateRect(&focus, -s(4), -s(4));
            DrawFocusRect(dc, &focus);
        }
        // The brush and pen leave the DC before they are deleted.
        RestoreDC(dc, saved);
    }
    return true;
}

void OperatorPanel::pulse_cards() {
    const HWND window = app_.main_window;
    if (app_.session_live.load() || !window || !IsWindowVisible(window) || IsIconic(window)) return;
    BOOL animation = TRUE;
    if (!SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animation, 0)) animation = TRUE;
    const unsigned phase = pulse_phase_at(GetTickCount64(), animation != FALSE);
    if (phase == pulse_phase) return;
    pulse_phase = phase;
    const OperatorList& list = app_.operator_list;
    for (std::size_t i = 0; i < OperatorList::max_cards; ++i) {
        const qor::Json* entry = list.slot(i);
        const std::string* id = entry ? entry->get("id").string_ptr() : nullptr;
        if (id && !id->empty() && list.grade_of(*id) > 0 && app_.card_windows[i]) {
            InvalidateRect(app_.card_windows[i], nullptr, FALSE);
        }
    }
}

void OperatorPanel::refresh_status_texts() {
    ListControlInputs in;
    in.registered = app_.registered.load();
    in.pending = binding_holds_operator();
    in.session_live = app_.session_live.load();
    in.shutting_down = app_.shutting_down.load();
    in.armed = request_gate.armed();
    in.reboot = app_.reboot_in_progress();
    in.reboot_accepted = app_.restart_accepted.load();
    in.resumed = app_.resume_mode.load();
    in.chat_ready = app_.chat.ready();
    {
        std::lock_guard lock(app_.registration_mutex);
        in.pc_number = app_.pc_number;
    }
    const ListControlStates states = list_control_states(in, app_.operator_list);

    const auto enable = [](HWND control, bool on) {
        if (control) EnableWindow(control, on ? TRUE : FALSE);
    };
    enable(app_.copy_button, states.copy);
    enable(app_.refresh_button, states.refresh);
    enable(app_.search_box, states.search);
    enable(app_.cancel_request_button, states.cancel);
    if (app_.cancel_request_button) set_window_text(app_.cancel_request_button, wide(states.cancel_caption));
    enable(app_.chat_button, states.chat);
    enable(app_.previous_page_button, states.previous);
    enable(app_.next_page_button, states.next);
    if (app_.hint_caption) set_window_text(app_.hint_caption, wide(states.hint));
    if (app_.operator_list_caption) set_window_text(app_.operator_list_caption, wide(states.heading));
    if (app_.result_label) set_window_text(app_.result_label, wide(states.pager));
    for (std::size_t i = 0; i < OperatorList::max_cards; ++i) {
        const HWND card = app_.card_windows[i];
        if (!card) continue;
        ShowWindow(card, states.card_shown[i] ? SW_SHOWNA : SW_HIDE);
        EnableWindow(card, states.card_enabled[i] ? TRUE : FALSE);
        InvalidateRect(card, nullptr, FALSE);
    }
}
