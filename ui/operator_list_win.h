// The main window's operator picker as HostApp runs it: applying server
// lists (deferred while a card or pager button is pressed), paging and
// search, the cards with their captions, pictures and shine, the list
// controls, the grades lookup and the confirmed support request.
//
// HostApp owns one OperatorPanel and forwards its operations of the same
// names to it; the panel keeps the state that belongs only to the picker
// (the confirmation Gate, the lookup's running flag, the shine phase, the
// prompt hook) and reads and writes the rest in HostApp's own members.
// Every operation runs on the UI thread except where said otherwise.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include "foundation/worker_thread.h"
#include <string>
#include <vector>

#include "foundation/json.h"
#include "host/session_binding.h"
#include "ui/operator_list.h"
#include "ui/support_request.h"

class HostApp;

namespace operator_picker {
// Timers of the picker on the main window.
inline constexpr UINT_PTR deferred_list_timer = 33;
inline constexpr UINT deferred_list_interval_ms = 80;
inline constexpr UINT_PTR card_pulse_timer = 23701;
inline constexpr UINT card_pulse_interval_ms = 80;
// Command ids of the picker's controls.
inline constexpr int refresh_command = 107;
inline constexpr int search_command = 110;
inline constexpr int previous_page_command = 111;
inline constexpr int next_page_command = 112;
inline constexpr int first_card_command = 300;
}  // namespace operator_picker

class OperatorPanel {
public:
    explicit OperatorPanel(HostApp& app) : app_(app) {}
    // Stops and joins the grades lookup thread, which refers to this panel.
    ~OperatorPanel();
    OperatorPanel(const OperatorPanel&) = delete;
    OperatorPanel& operator=(const OperatorPanel&) = delete;

    // --- Server lists, paging and search ---
    void apply_operator_list(const qor::Json& payload);
    void load_operator_list(const qor::Json& payload);
    void flush_pending_operator_list();
    bool list_interaction_pending();
    void step_operator_page(bool forward);
    OperatorSelection selected_operator();
    // EN_CHANGE of the search box (command 110).
    void on_search_changed();
    // WM_TIMER 33.
    void on_deferred_list_timer();

    // --- Cards and list controls ---
    void refresh_operator_cards();
    bool draw_operator_card(const DRAWITEMSTRUCT& item);
    // WM_TIMER 23701.
    void pulse_cards();
    void refresh_status_texts();

    // --- Grades ---
    void start_grades_lookup(const qor::Json& payload);

    // --- Support request ---
    // BN_CLICKED of cards 300..309.
    void on_operator_click(int card);
    void send_support_request(const OperatorSelection& selection, const RequestState& snapshot);
    // Command 107.
    void request_operator_list();

    qor::host::confirmation::Gate request_gate;
    // Set by the UI thread when it starts a lookup, cleared by the lookup
    // thread at its end.
    std::atomic<bool> grades_running{false};
    // 0..16; 0 means no shine.
    unsigned pulse_phase = 0;

private:
    RequestState request_state();
    bool is_list_control(HWND window) const;
    bool binding_holds_operator();

    HostApp& app_;
};

// The grades lookup thread: asks the web API and posts the answer to the
// main window as a grades_result event for `generation`. Clears `running`
// at its end in every case.
void grades_lookup_thread(HostApp& app, std::vector<std::string> ids, std::uint64_t generation, std::string lookup,
                          std::atomic<bool>& running, qor::StopToken stop);
