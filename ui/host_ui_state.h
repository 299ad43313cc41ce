// HostApp members of the host window: handles, prompts, drawing objects and
// the operator list. The UI thread is their only writer.
#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json.h"
#include "ui/card_bitmap.h"
#include "ui/operator_list.h"

// The open end-support prompt's stamp: request, session, session serial and
// the connection generation, so it also survives connection cycles.
struct EndPromptSnapshot {
    std::string requestId;
    std::string sessionId;
    std::uint64_t session_serial = 0;
    std::uint64_t generation = 0;
};

// A control message held for the screen loop's next round, with the session
// serial and connection generation it was made for.
struct PendingControlMessage {
    std::string requestId;
    std::string sessionId;
    std::uint64_t session_serial = 0;
    std::uint64_t generation = 0;
    qor::Json payload;
};

struct HostMainWindowState {
    HWND main_window = nullptr;
    HWND pc_number_label = nullptr;
    HWND ticket_label = nullptr;
    HWND status_label = nullptr;
    // The thread that built HostApp; HostApp::join_worker compares with it.
    std::uint32_t ui_thread_id = 0;
};

struct HostPromptState {
    HWND report_button = nullptr;
    bool status_menu_open = false;
    bool end_prompt_open = false;
    std::optional<EndPromptSnapshot> open_prompt_snapshot;
    std::string end_prompt_id;
    std::atomic<bool> pending_end_decision{false};
    std::atomic<bool> pending_close211{false};
    std::mutex pending_control_mutex;
    std::optional<PendingControlMessage> pending_control;
    HWND end_prompt_window = nullptr;
    std::function<int(void*)> task_dialog_hook;
    std::function<void()> close_hook;
    std::function<void()> diagnostics_menu_hook;
    std::function<void()> diagnostics_open_hook;
    HWND request_button = nullptr;
    bool clarity210_test = false;
    bool shutdown211_test = false;
    bool chat211_test = false;
    bool request212_test = false;
    HWND title_caption = nullptr;
    HWND tls_note_caption = nullptr;
    HWND hint_caption = nullptr;
    HWND pc_number_caption = nullptr;
    HWND ticket_caption = nullptr;
    HWND copy_button = nullptr;
    HWND reconnect_button = nullptr;
    HWND end_support_button = nullptr;
    HWND file_transfer_button = nullptr;
    HWND chat_button = nullptr;
};

struct HostUiFonts {
    HFONT main = nullptr;
    HFONT bold = nullptr;
};

struct HostDrawingState {
    HostUiFonts ui_fonts;
    HFONT title_font = nullptr;
    HFONT small_font = nullptr;
    HFONT card_font = nullptr;
    HFONT card_bold_font = nullptr;
    HBRUSH background_brush = nullptr;
    HBRUSH panel_brush = nullptr;
    HGDIOBJ status_icon = nullptr;
    HGDIOBJ logo_bitmap = nullptr;
};

struct HostOperatorListState {
    HWND operator_list_caption = nullptr;
    HWND tooltip_window = nullptr;
    HWND search_box = nullptr;
    HWND result_label = nullptr;
    HWND previous_page_button = nullptr;
    HWND next_page_button = nullptr;
    HWND refresh_button = nullptr;
    HWND cancel_request_button = nullptr;
    HWND support_indicator = nullptr;
    std::uint32_t indicator_dpi = 96;
    std::function<void(RECT&)> overlay_area_hook;
    OperatorList operator_list;
    std::array<CardBitmap, 10> card_bitmaps;
    std::vector<std::string> known_grade_ids;
    std::int64_t grades_refresh_due = 0;  // steady-clock nanoseconds
    std::int64_t grades_earliest = 0;     // steady-clock nanoseconds
    std::jthread grades_thread;
    std::uint64_t grades_serial = 0;
    std::array<HWND, 10> card_windows{};
    std::array<std::wstring, 10> card_tooltips;
    std::optional<qor::Json> deferred_operator_list;
    std::optional<std::string> click_confirmation_operator;
    std::uint64_t operator_list_version = 0;
    std::function<int(HWND, const wchar_t*)> prompt_hook;
    std::function<bool(const qor::Json&)> send_hook;
    std::function<void(const qor::Json&)> path_report_hook;
    std::function<void(const std::wstring&)> clipboard_hook;
    std::wstring requested_operator_name;
    bool indicator_visible = false;
};
