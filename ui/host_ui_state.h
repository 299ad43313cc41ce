// HostApp members of the host window: handles, prompts, drawing objects and
// the operator list. The UI thread is their only writer.
#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json.h"
#include "ui/card_bitmap.h"
#include "ui/host_window.h"
#include "ui/operator_list.h"
#include "ui/operator_list_win.h"

// The open end-support prompt's stamp: request, session, session serial and
// the connection generation, so it also survives connection cycles.
struct EndPromptSnapshot {
    std::string requestId;
    std::string sessionId;
    std::uint64_t session_serial = 0;
    std::uint64_t generation = 0;
    bool valid = false;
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

struct HostMainWindowState : HostWindowThread {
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
    // Self-test hooks: the pressed button of the end-support prompt, the
    // close that ending support would do, the chosen status-menu item and
    // the diagnostics screen that item opens (true: the reboot diagnostics).
    std::function<int(const TASKDIALOGCONFIG&, const HostWindowThread::OverlayArea&)> task_dialog_hook;
    std::function<void()> close_hook;
    std::function<int()> diagnostics_menu_hook;
    std::function<void(bool)> diagnostics_open_hook;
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

// The main window's fonts at its DPI: made by HostApp::run (the number font
// by HostApp::create_main_controls) and deleted in its teardown.
struct HostUiFonts {
    qor::UniqueFont main;    // body, 10 pt
    qor::UniqueFont bold;    // title, 18 pt bold
    qor::UniqueFont button;  // 10 pt semi-bold
    qor::UniqueFont large;   // 15 pt bold
    qor::UniqueFont small_text;  // 9 pt
    qor::UniqueFont number;  // 20 pt bold, the PC and ticket numbers
};

struct HostDrawingState {
    HostUiFonts ui_fonts;
    // Views of ui_fonts for the operator cards: small, body and large.
    HFONT small_font = nullptr;
    HFONT card_font = nullptr;
    HFONT card_bold_font = nullptr;
    qor::UniqueFont indicator_font;  // 10 pt at the indicator's DPI
    qor::UniqueBrush background_brush;  // (242, 246, 252)
    qor::UniqueBrush white_brush;
    qor::UniqueBrush status_brush;      // (232, 241, 255)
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
    // Self-tests: where the indicator and the end prompt go, for
    // (on_shared_monitor, shared monitor index).
    std::function<HostWindowThread::OverlayArea(bool, int)> overlay_area_hook;
    OperatorList operator_list;
    std::array<CardBitmap, 10> card_bitmaps;
    std::vector<std::string> known_grade_ids;
    std::int64_t grades_refresh_due = 0;  // steady-clock nanoseconds
    std::int64_t grades_earliest = 0;     // steady-clock nanoseconds
    qor::WorkerThread grades_thread;
    std::uint64_t grades_serial = 0;
    std::array<HWND, 10> card_windows{};
    std::array<std::wstring, 10> card_tooltips;
    std::optional<qor::Json> deferred_operator_list;
    std::optional<std::string> click_confirmation_operator;
    std::uint64_t operator_list_version = 0;
    // Self-tests: answers the support-request question (prompt, its text,
    // the box style) instead of the message box; IDCANCEL when empty.
    std::function<int(const qor::host::confirmation::Prompt&, const std::wstring&, unsigned)> prompt_hook;
    std::function<bool(const qor::Json&)> send_hook;
    std::function<void(const qor::Json&)> path_report_hook;
    // Self-tests: receives the PC-number text instead of the clipboard.
    std::function<bool(const std::string&)> clipboard_hook;
    std::wstring requested_operator_name;
    bool indicator_visible = false;
    // The picker behind HostApp's operator-list operations. Declared after
    // grades_thread: it is destroyed first, while the lookup thread it
    // would join still exists as an object.
    std::unique_ptr<OperatorPanel> operator_panel_owner;
};
